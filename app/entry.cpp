// SPDX-License-Identifier: MIT
#include "app/entry.h"

#include <X11/Xlib.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/common_options.h"
#include "app/dispatch.h"
#include "app/identity.h"
#include "app/main_window.h"
#include "app/record_loop.h"
#include "app/replay.h"
#include "app/watch_loop.h"
#include "sampler/csv_log.h"
#include "sampler/logic_driver.h"
#include "sampler/logic_output.h"
#include "toolkit/draw/palette.h"
#include "toolkit/fs/checked_stdout.h"

namespace {

// What a shell shows for a filter ended by SIGPIPE.
constexpr int kClosedPipeStatus = 128 + SIGPIPE;

// The end of every run that printed to the terminal. The console log's
// shutdown row is written here, before the status is chosen, so that its
// failure is reported like any other (once: a sample row that failed the
// same way has said it already); the exit hook then finds the log closed.
// A failure the driver reported keeps its status; a closed pipe is no
// error message, only the status.
int finish_console_run(int rc, const std::vector<std::string>& reported) {
    std::string log_error;
    const bool log_ok = write_console_shutdown_row(log_error);
    stdout_flush();
    const int out_error = stdout_error();
    if (out_error != 0 && out_error != EPIPE)
        std::fprintf(stderr, "iotally: error: cannot write standard output: %s\n", std::strerror(out_error));
    if (!log_ok && std::find(reported.begin(), reported.end(), log_error) == reported.end())
        std::fprintf(stderr, "%s\n", log_error.c_str());
    std::fflush(stderr);
    if (rc != 0) return rc;
    if (!log_ok) return 2;
    if (out_error == EPIPE) return kClosedPipeStatus;
    return out_error != 0 ? 1 : 0;
}

int print_and_finish(const LogicOutput& output) {
    print_output(output);
    return finish_console_run(output.rc, output.err);
}

int run_window() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("iotally: cannot open display\n", stderr);
        return 1;
    }
    return run_main_window(display);
}

// An empty DISPLAY names no server: the run is a console run, as without one.
bool display_named() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// A console run: a recording or its replay, a watch run, or one report.
LogicOutput run_console(const std::vector<std::string>& args) {
    switch (recording_mode_of(args)) {
        case RecordingMode::record: return run_record(args);
        case RecordingMode::replay: return run_replay(args);
        case RecordingMode::none: break;
    }
    return asks_for_watch(args) ? run_watch(args) : run_logic(args);
}

int dispatch(const DispatchPlan& plan) {
    switch (plan.kind) {
        case DispatchKind::unknown_logic:
            std::fputs("iotally: unknown logic command\n", stderr);
            return 2;
        case DispatchKind::example:
            return print_and_finish(make_example_output());
        case DispatchKind::console:
            return print_and_finish(run_console(plan.args));
        case DispatchKind::refused:
            std::fprintf(stderr, "%s\n", plan.args.empty() ? "" : plan.args[0].c_str());
            return 2;
        case DispatchKind::window:
            break;
    }
    return run_window();
}

}  // namespace

int iotally_main(int argc, char** argv) {
    // Before any other X call: the monitor thread shares the connection.
    XInitThreads();
    // A reader that went away is a write error to judge, not a signal that
    // ends the process: a console run ends quietly with status 141, and the
    // window's terminal copy of a report is only best effort.
    signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> raw(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const int parsed = parse_common_options(argc, argv, kAppName, kAppVersion, kAppHelp, kAppOptions,
                                            kLogFields, common_options, kAppHelpTail);
    if (parsed == 1) {
        return finish_console_run(0, {});
    }
    if (parsed == 2) {
        return 2;
    }
    window_theme = common_options.theme;
    return dispatch(plan_dispatch(raw, common_options, display_named()));
}
