// SPDX-License-Identifier: MIT
#include "app/dispatch.h"

#include <string_view>

namespace {

bool is_window_option(std::string_view arg) {
    return arg.starts_with("--theme") || arg.starts_with("--geometry") || arg == "--fullscreen" ||
           arg.starts_with("--screenshot") || arg.starts_with("--logging") || arg == "--live";
}

struct RawScan {
    bool logic_seen = false;
    bool window_option_seen = false;
    std::vector<std::string> interval_pairs;  // "--interval" and its value, in order
};

RawScan scan_raw(const std::vector<std::string>& raw) {
    RawScan scan;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string& arg = raw[i];
        scan.logic_seen = scan.logic_seen || arg == "--logic";
        scan.window_option_seen = scan.window_option_seen || is_window_option(arg);
        if (arg == "--interval") {
            if (i + 1 >= raw.size()) break;
            scan.interval_pairs.push_back(arg);
            scan.interval_pairs.push_back(raw[++i]);
        }
    }
    return scan;
}

// The common parser eats "--interval SECONDS" as the logging interval; in a
// plain console run the pair is meant as the sampling window, so it goes
// back to the driver. The attached "--interval=" form stays a logging
// setting, and a pair is never handed past "--logic".
bool pairs_join_the_list(const RawScan& scan) {
    return !scan.logic_seen && !scan.window_option_seen && !scan.interval_pairs.empty();
}

// A console run gets back what the common parser took for the window: the
// log, the pairs a window option held back, and "--quiet", which the
// driver needs to leave its notes out. The log comes first.
std::vector<std::string> console_handback(const RawScan& scan, const CommonOptions& options) {
    std::vector<std::string> words;
    if (!options.logging_path.empty()) {
        words.push_back("--logging");
        words.push_back(options.logging_path);
    }
    if (scan.window_option_seen && !scan.logic_seen)
        words.insert(words.end(), scan.interval_pairs.begin(), scan.interval_pairs.end());
    if (options.verbosity == -1) words.push_back("--quiet");
    return words;
}

DispatchPlan console(std::vector<std::string> args) { return {DispatchKind::console, std::move(args)}; }

// L[1] is "--logic": the word after it names the command, and what follows
// "run" reaches the driver exactly as given.
DispatchPlan logic_command(const std::vector<std::string>& list) {
    if (list.size() == 1) return {DispatchKind::unknown_logic, {}};
    const std::string& command = list[1];
    if (command == "mock") return {DispatchKind::example, {}};
    if (command == "selftest") return console({"--selftest"});
    if (command == "run") return console(std::vector<std::string>(list.begin() + 2, list.end()));
    return {DispatchKind::unknown_logic, {}};
}

DispatchPlan window_only_refusal(const char* option, bool display_set) {
    if (!display_set) return {DispatchKind::refused, {std::string("iotally: error: ") + option + " needs a display"}};
    return {DispatchKind::refused,
            {std::string("iotally: error: console-only app: GUI option ") + option + " is not supported"}};
}

}  // namespace

DispatchPlan plan_dispatch(const std::vector<std::string>& raw, const CommonOptions& options, bool display_set) {
    const RawScan scan = scan_raw(raw);
    // The list after the program path: what the parser left, plus the pairs.
    std::vector<std::string> list = options.rest;
    if (pairs_join_the_list(scan)) list.insert(list.end(), scan.interval_pairs.begin(), scan.interval_pairs.end());
    if (!list.empty() && list[0] == "--logic") return logic_command(list);
    if (list.empty() && display_set) return {DispatchKind::window, {}};
    // "--live" and "--screenshot" ask for the window, so they never turn
    // into a console sample that ends well with no window and no picture.
    if (options.live) return window_only_refusal("--live", display_set);
    if (!options.screenshot_path.empty()) return window_only_refusal("--screenshot", display_set);
    const std::vector<std::string> handback = console_handback(scan, options);
    list.insert(list.end(), handback.begin(), handback.end());
    return console(std::move(list));
}
