// SPDX-License-Identifier: MIT
#include "tests/support/synthetic_recording.h"

#include "sampler/recorder.h"

// Makes recordings whose content follows from the window number and process index alone, so a test
// can compute an expected row with the same function the writer uses. The writer opens a recorder,
// builds each window from these rows, adds their bytes to the window's disk totals and appends it.
// Once the open has succeeded, the recorder is closed on success and on a failed append alike.
RecordedRow synthetic_row(const SyntheticRecording& synthetic, int64_t window, int i) {
    RecordedRow row;
    row.serial = static_cast<uint64_t>(i) + 1;
    row.pid = 1000 + i;
    row.start_time = 5000 + static_cast<uint64_t>(i);
    row.uid = i % 2 == 0 ? 0u : 65534u;
    row.comm = "worker-" + std::to_string(i);
    row.cmdline = "/usr/lib/worker --queue=" + std::to_string(i) + " --threads 8";
    row.read_bytes = synthetic.read_bytes(window, i);
    row.write_bytes = synthetic.write_bytes(window, i);
    return row;
}

bool write_synthetic_recording(const std::string& path, const SyntheticRecording& synthetic, std::string& error) {
    Recorder recorder;
    RecorderLimits limits;
    limits.keep_ms = INT64_MAX / 2;
    limits.max_bytes = UINT64_MAX / 2;
    RecorderRun run{synthetic.boot_id, synthetic.first_end_ms, synthetic.window_seconds, "synthetic"};
    if (!recorder_open(recorder, path, limits, run, error)) return false;
    const auto window_ms = static_cast<int64_t>(synthetic.window_seconds * 1000);
    for (int64_t w = 0; w < synthetic.windows; ++w) {
        RecordedWindow window;
        // With 10-second windows, window 2 runs from first_end_ms + 10000 to first_end_ms + 20000,
        // so it starts where window 1 ended.
        window.end_ms = synthetic.first_end_ms + w * window_ms;
        window.start_ms = window.end_ms - window_ms;
        window.seconds = synthetic.window_seconds;
        window.disk_known = true;
        // The counts exceed the rows by 200: 3 busy processes give 203 listed and sampled.
        window.processes_listed = window.processes_sampled = 200 + synthetic.processes;
        for (int i = 0; i < synthetic.processes; ++i) {
            window.rows.push_back(synthetic_row(synthetic, w, i));
            window.disk_read_bytes += window.rows.back().read_bytes;
            window.disk_write_bytes += window.rows.back().write_bytes;
        }
        if (!recorder_append(recorder, window, error)) {
            recorder_close(recorder);
            return false;
        }
    }
    recorder_close(recorder);
    return true;
}
