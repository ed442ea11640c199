// SPDX-License-Identifier: MIT
#pragma once
// The report and recording options' lines, the same at the end of the
// driver's help and of the program's.

inline constexpr const char* kReportAndRecordingHelp =
    "report options (console, with or without a display):\n"
    "  --sort KEY             rank by total (default), read or write bytes, or wait (implies --wait)\n"
    "  --accumulate           watch: each report totals the bytes since the first reading\n"
    "  --all                  every process, also those that moved no bytes\n"
    "  --filter TEXT          only processes whose name or command line holds TEXT\n"
    "  --user NAME|UID        only processes of that user\n"
    "  --pid PID[,PID...]     only these processes\n"
    "  --group KIND           rows by process (default), cgroup, unit, container or user\n"
    "  --wait                 each process's I/O wait as a share of the window, summed over its threads (can pass "
    "100 %)\n"
    "recording options (console, with or without a display):\n"
    "  --record FILE          append every window to the SQLite recording FILE (window 10 s)\n"
    "  --keep DURATION        record: delete windows older than that (s, m, h, d, w; default 7d)\n"
    "  --max-size SIZE        record: keep the file within SIZE (K, M, G; default 1G)\n"
    "  --detail-above PERCENT record: 1 s windows while I/O pressure is above it (default 10)\n"
    "  --replay FILE          the windows of a recording: the view in a terminal, else every report\n"
    "  --from TIME            replay from TIME: HH:MM, or ISO 8601 with Z or an offset\n"
    "  --to TIME              replay up to TIME; with --from, one report for the whole range\n"
    "  --info                 replay: first and last window, their count, gaps, the file's size\n";
