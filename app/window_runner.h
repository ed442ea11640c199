// SPDX-License-Identifier: MIT
#pragma once
// What the sampling worker runs for the window: one sample through the logic
// driver, or one live window. Runs on the worker thread only.

#include <string>

#include "app/sample_worker.h"

WorkerRunner make_window_runner(const std::string& proc_root = "/proc");
