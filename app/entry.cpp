// SPDX-License-Identifier: MIT
#include "app/entry.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common_options.h"
#include "app/identity.h"
#include "app/main_window.h"
#include "sampler/logic_driver.h"
#include "sampler/logic_output.h"
#include "toolkit/draw/palette.h"

namespace {

bool is_window_option(std::string_view arg) {
    return arg.starts_with("--theme") || arg.starts_with("--geometry") || arg == "--fullscreen" ||
           arg.starts_with("--screenshot") || arg.starts_with("--logging");
}

// The common parser eats "--interval SECONDS" as the logging interval; in a
// plain console run the pair is meant as the sampling window, so it is handed
// back. The attached "--interval=" form stays a logging setting.
std::vector<std::string> interval_pairs_to_readd(const std::vector<std::string>& raw) {
    bool logic_seen = false;
    bool window_option_seen = false;
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string& arg = raw[i];
        logic_seen = logic_seen || arg == "--logic";
        window_option_seen = window_option_seen || is_window_option(arg);
        if (arg == "--interval") {
            if (i + 1 >= raw.size()) {
                break;
            }
            pairs.push_back(arg);
            pairs.push_back(raw[++i]);
        }
    }
    if (logic_seen || window_option_seen) {
        pairs.clear();
    }
    return pairs;
}

int print_and_return(const LogicOutput& output) {
    print_output(output);
    return output.rc;
}

int unknown_logic_command() {
    std::fputs("iotally: unknown logic command\n", stderr);
    return 2;
}

// L[1] is "--logic": the word after it names the command.
int dispatch_logic(const std::vector<std::string>& list) {
    if (list.size() == 2) {
        return unknown_logic_command();
    }
    const std::string& command = list[2];
    if (command == "mock") {
        return print_and_return(make_example_output());
    }
    if (command == "selftest") {
        return print_and_return(run_logic({"--selftest"}));
    }
    if (command == "run") {
        return print_and_return(run_logic(std::vector<std::string>(list.begin() + 3, list.end())));
    }
    return unknown_logic_command();
}

// Nothing left on the command line: the window when there is a display.
int dispatch_bare() {
    if (std::getenv("DISPLAY") == nullptr) {
        return print_and_return(run_logic({}));
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("iotally: cannot open display\n", stderr);
        return 1;
    }
    return run_main_window(display);
}

int dispatch(const std::vector<std::string>& list) {
    if (list.size() > 1 && list[1] == "--logic") {
        return dispatch_logic(list);
    }
    if (list.size() > 1) {
        return print_and_return(run_logic(std::vector<std::string>(list.begin() + 1, list.end())));
    }
    return dispatch_bare();
}

}  // namespace

int iotally_main(int argc, char** argv) {
    // Before any other X call: the monitor thread shares the connection.
    XInitThreads();
    const std::vector<std::string> raw(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const int parsed = parse_common_options(argc, argv, kAppName, kAppVersion, kAppHelp, kAppOptions,
                                            kLogFields, common_options);
    if (parsed == 1) {
        return 0;
    }
    if (parsed == 2) {
        return 2;
    }
    window_theme = common_options.theme;
    std::vector<std::string> list;
    list.push_back(argc > 0 ? argv[0] : kAppName);
    list.insert(list.end(), common_options.rest.begin(), common_options.rest.end());
    for (std::string& word : interval_pairs_to_readd(raw)) {
        list.push_back(std::move(word));
    }
    return dispatch(list);
}
