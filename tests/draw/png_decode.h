// SPDX-License-Identifier: MIT
#pragma once
// Decodes a PNG file with a standard reader (python's zlib) for tests.

#include <cstdint>
#include <string>
#include <vector>

struct DecodedPng {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::string message;  // what the reader said
};

DecodedPng decode_png(const std::string& path);
