// SPDX-License-Identifier: MIT
#pragma once
// Runs the real readers of our outputs (Python's json and csv modules, jq,
// promtool) over a file, for the writer tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process_runner.h"

// Lower-case hex of the bytes, as read_back.py prints strings.
inline std::string hex_of(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

// Standard base64 with padding, as jq's @base64 prints strings.
inline std::string base64_of(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return out;
}

// A temporary directory holding one file, removed with everything in it.
struct ScratchFile {
    TempDir dir{"iotally-formats"};
    std::string path = dir / "output";
    explicit ScratchFile(const std::string& bytes) { write_file(path, bytes); }
};

// read_back.py over bytes: "json" or "csv".
inline ProcessResult python_read_back(const std::string& mode, const std::string& bytes) {
    ScratchFile file(bytes);
    return run_process({"/usr/bin/env", "python3", std::string(IOTALLY_SOURCE_DIR) + "/tests/sampler/read_back.py",
                        mode, file.path});
}

// A program found on PATH, with the file as its standard input.
inline ProcessResult run_on_input(const std::vector<std::string>& command, const std::string& bytes) {
    ScratchFile file(bytes);
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" < \"$0\"", file.path};
    argv.insert(argv.end(), command.begin(), command.end());
    return run_process(argv);
}
