// SPDX-License-Identifier: MIT
#pragma once
// Recordings made up window by window through the recorder itself, for the
// tests and benchmarks that need a day of windows, old windows to retire
// or exactly known rows: busy processes with fixed bytes in every window.

#include <cstdint>
#include <functional>
#include <string>

#include "sampler/recorded_window.h"

struct SyntheticRecording {
    int64_t first_end_ms = 0;    // UTC end of the first window
    double window_seconds = 10;  // each window's length; windows follow back to back
    int64_t windows = 10;
    int processes = 3;           // busy in every window: pids 1000, 1001, ...
    std::string boot_id = "00000000-0000-4000-8000-000000000001";
    // Bytes of process i in window w, read and written.
    std::function<uint64_t(int64_t w, int i)> read_bytes = [](int64_t, int i) { return uint64_t(i + 1) * 4096; };
    std::function<uint64_t(int64_t w, int i)> write_bytes = [](int64_t, int i) { return uint64_t(i + 1) * 65536; };
};

// The row of process i as a synthetic recording writes it.
RecordedRow synthetic_row(const SyntheticRecording& synthetic, int64_t window, int i);

// Appends the windows to path (made when missing); false with the reason.
bool write_synthetic_recording(const std::string& path, const SyntheticRecording& synthetic, std::string& error);
