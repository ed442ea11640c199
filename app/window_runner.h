// SPDX-License-Identifier: MIT
#pragma once
// What the sampling worker runs for the window: one sample through the logic
// driver into a table of the worker's own, or one live window of a sampler
// that keeps its descriptors from one window to the next. Runs on the
// worker thread only; the shared sample table is never touched.

#include <string>

#include "app/sample_worker.h"

WorkerRunner make_window_runner(const std::string& proc_root = "/proc", const std::string& sys_root = "/sys");
