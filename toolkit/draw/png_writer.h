// SPDX-License-Identifier: MIT
#pragma once
// Self-contained PNG encoder: one IDAT of stored deflate blocks, with our own
// CRC-32 (as PNG defines it) and Adler-32 (as zlib defines it).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

std::uint32_t png_crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);
std::uint32_t png_adler32(const std::uint8_t* data, std::size_t length);

// zlib framing around stored deflate blocks of at most 65535 bytes.
std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw);

// rgb holds width * height * 3 bytes, rows top to bottom. The file appears
// complete or not at all, and only a regular file is replaced; false with
// "cannot write screenshot PATH", followed by ": Not a regular file" for a
// link, a device or a pipe at the path and ": Is a directory" for a path
// ending in "/".
bool write_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb,
               std::string& error);

// One chunk to an open stream; false when a write fell short.
bool write_chunk(std::FILE* file, const char type[4], const std::uint8_t* data, std::size_t length);
