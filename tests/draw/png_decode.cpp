// SPDX-License-Identifier: MIT
#include "tests/draw/png_decode.h"

#include <cstdio>

#include "tests/support/process_runner.h"

DecodedPng decode_png(const std::string& path) {
    DecodedPng out;
    const std::string raw = path + ".rgb";
    const ProcessResult r = run_process(
        {"/usr/bin/env", "python3", std::string(IOTALLY_SOURCE_DIR) + "/tests/draw/png_decode.py", path, raw});
    // Set before the check below, so a failed run still returns what the script said.
    out.message = r.out + r.err;
    // The script must exit with 0 and print width and height on stdout; otherwise ok stays false.
    if (r.exit_code != 0 || std::sscanf(r.out.c_str(), "%d %d", &out.width, &out.height) != 2) {
        return out;
    }
    const std::string bytes = read_file(raw);
    out.rgb.assign(bytes.begin(), bytes.end());
    std::remove(raw.c_str());
    out.ok = true;
    return out;
}
