// SPDX-License-Identifier: MIT
// The common option parser on arbitrary command lines: the input is split at
// NUL bytes into arguments. What the parser prints is thrown away so that
// help texts do not flood the fuzzer's own output.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/common_options.h"
#include "app/identity.h"
#include "toolkit/draw/palette.h"
#include "toolkit/draw/rounded_style.h"

namespace {

std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"iotally"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) {
        words.push_back(current);
    }
    return words;
}

// Points stdout and stderr at /dev/null for one call and back afterwards,
// so the fuzzer's own reports still reach the terminal.
struct Silence {
    int saved_out = dup(1);
    int saved_err = dup(2);
    Silence() {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        close(null_fd);
    }
    ~Silence() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
    }
};

// What a successful parse promises the window and the monitor.
bool parse_kept_promises() {
    const CommonOptions& o = common_options;
    const bool size_ok = (o.width == 0 && o.height == 0) ||
                         (o.width >= 200 && o.width <= 7680 && o.height >= 150 && o.height <= 4320);
    const int mode = process_render_mode();
    return current_theme == o.theme && size_ok && o.interval > 0.0 &&
           mode >= 0 && mode <= 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words = split_arguments(data, size);
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    argv.push_back(nullptr);

    // Every call starts from the state a fresh process has.
    common_options = CommonOptions{};
    current_theme = nullptr;
    window_theme = nullptr;
    rounded_style() = RoundedStyle{};
    process_render_mode() = 2;

    int rc = 0;
    {
        Silence silence;
        rc = parse_common_options(static_cast<int>(words.size()), argv.data(), kAppName, kAppVersion, kAppHelp,
                                  kAppOptions, kLogFields, common_options);
    }
    if (rc < 0 || rc > 2 || (rc == 0 && !parse_kept_promises())) {
        __builtin_trap();
    }
    return 0;
}
