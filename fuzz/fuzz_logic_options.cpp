// SPDX-License-Identifier: MIT
// The driver's two option passes on arbitrary argument lists (NUL
// separated). Sampling and logging are never reached: only the pure passes
// run, and their results must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sampler/logic_driver.h"

namespace {

bool is_error_line(const LogicOutput& output) {
    return output.rc == 2 && output.err.size() == 1 && output.err[0].rfind("iotally: ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() <= 64; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back() += static_cast<char>(data[i]);
    }
    DriverOptions options;
    LogicOutput output;
    if (!parse_first_pass(args, options, output)) {
        if (!is_error_line(output) || !output.out.empty()) std::abort();
        return 0;
    }
    if (output.rc != 0 || !output.err.empty()) std::abort();
    if (!(options.logging_interval > 0) || options.logging_interval > 1e308) std::abort();
    if (options.forwarded.size() > args.size()) std::abort();
    if (answer_help(options, output)) {
        if (output.out.empty() || output.rc != 0 || !options.help_requested) std::abort();
        return 0;
    }
    if (!output.out.empty()) std::abort();
    if (!parse_second_pass(options, output)) {
        if (!is_error_line(output)) std::abort();
        return 0;
    }
    // A window and a count only ever come from values the first pass accepted.
    if (!(options.sample_window > 0) || options.sample_window > 1e308) std::abort();
    if (options.top_n < 0 || options.top_n > max_top_n) std::abort();
    return 0;
}
