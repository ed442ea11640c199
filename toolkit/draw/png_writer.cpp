// SPDX-License-Identifier: MIT
#include "toolkit/draw/png_writer.h"

#include <algorithm>
#include <array>

#include "toolkit/fs/atomic_file.h"
#include "toolkit/fs/checked_file.h"

namespace {

constexpr std::size_t kStoredBlock = 65535;  // largest stored deflate block

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::array<std::uint8_t, 4> be32_bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// The length and type in front of a chunk's data, and the CRC behind it.
std::array<std::uint8_t, 8> chunk_head(const char type[4], std::size_t length) {
    const std::array<std::uint8_t, 4> n = be32_bytes(static_cast<std::uint32_t>(length));
    return {n[0], n[1], n[2], n[3], static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
            static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])};
}

std::array<std::uint8_t, 4> chunk_crc(const char type[4], const std::uint8_t* data, std::size_t length) {
    const std::uint32_t crc = png_crc32(reinterpret_cast<const std::uint8_t*>(type), 4);
    return be32_bytes(png_crc32(data, length, crc));
}

// The reason is named when the path itself is refused: something other
// than a regular file is there, or it names a directory by its final "/".
// Other failures keep the bare message.
std::string refusal_reason(const std::string& path, int error) {
    const bool named = error == kNotRegularFile || (!path.empty() && path.back() == '/');
    return named ? ": " + file_error_text(error) : "";
}

bool put_chunk(AtomicFile& file, const char type[4], const std::uint8_t* data, std::size_t length) {
    const std::array<std::uint8_t, 8> head = chunk_head(type, length);
    const std::array<std::uint8_t, 4> crc = chunk_crc(type, data, length);
    return atomic_write(file, head.data(), head.size()) && (length == 0 || atomic_write(file, data, length)) &&
           atomic_write(file, crc.data(), crc.size());
}

// Each row: filter byte 0 (none), then its RGB bytes.
std::vector<std::uint8_t> raw_rows(int width, int height, const std::vector<std::uint8_t>& rgb) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(height) * (row_bytes + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        // A short pixel buffer reads as black rather than past its end.
        const std::size_t from = static_cast<std::size_t>(y) * row_bytes;
        const std::size_t have = rgb.size() > from ? std::min(row_bytes, rgb.size() - from) : 0;
        if (have > 0) {
            raw.insert(raw.end(), rgb.begin() + static_cast<std::ptrdiff_t>(from),
                       rgb.begin() + static_cast<std::ptrdiff_t>(from + have));
        }
        raw.resize(raw.size() + (row_bytes - have), 0);
    }
    return raw;
}

}  // namespace

std::uint32_t png_crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
    // Reflected polynomial, bit by bit; the running value is kept complemented.
    std::uint32_t c = crc ^ 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        c ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
    }
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t png_adler32(const std::uint8_t* data, std::size_t length) {
    constexpr std::uint32_t kMod = 65521;
    // 5552 bytes is the longest run whose sums cannot overflow 32 bits.
    constexpr std::size_t kRun = 5552;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    while (length > 0) {
        const std::size_t n = length < kRun ? length : kRun;
        for (std::size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        a %= kMod;
        b %= kMod;
        data += n;
        length -= n;
    }
    return (b << 16) | a;
}

std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> out{0x78, 0x01};
    const std::size_t blocks = raw.empty() ? 1 : (raw.size() + kStoredBlock - 1) / kStoredBlock;
    out.reserve(2 + 5 * blocks + raw.size() + 4);
    std::size_t at = 0;
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::size_t len = raw.size() - at < kStoredBlock ? raw.size() - at : kStoredBlock;
        const auto n = static_cast<std::uint16_t>(len);
        const auto nn = static_cast<std::uint16_t>(~n);
        out.push_back(k + 1 == blocks ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(nn));
        out.push_back(static_cast<std::uint8_t>(nn >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += len;
    }
    put_be32(out, png_adler32(raw.data(), raw.size()));
    return out;
}

bool write_chunk(std::FILE* file, const char type[4], const std::uint8_t* data, std::size_t length) {
    const std::array<std::uint8_t, 8> head = chunk_head(type, length);
    const std::array<std::uint8_t, 4> crc = chunk_crc(type, data, length);
    return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
           (length == 0 || std::fwrite(data, 1, length, file) == length) &&
           std::fwrite(crc.data(), 1, crc.size(), file) == crc.size();
}

bool write_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb,
               std::string& error) {
    // A temporary beside the file, renamed over it once complete: a full
    // disk or a failed write never leaves half a picture, nor replaces an
    // earlier one. The mode is what a plain create would give. A link, a
    // device or a pipe at the path is refused, never replaced.
    AtomicFileOptions options;
    options.make_parents = true;
    AtomicFile file;
    static const std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    put_be32(header, static_cast<std::uint32_t>(width));
    put_be32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    bool ok = atomic_open(file, path, options) && atomic_write(file, signature, sizeof signature) &&
              put_chunk(file, "IHDR", header.data(), header.size());
    if (ok) {
        const std::vector<std::uint8_t> stream = zlib_stored(raw_rows(width, height, rgb));
        ok = put_chunk(file, "IDAT", stream.data(), stream.size()) && put_chunk(file, "IEND", nullptr, 0) &&
             atomic_commit(file);
    }
    if (!ok) {
        atomic_discard(file);
        error = "cannot write screenshot " + path + refusal_reason(path, file.error);
    }
    return ok;
}
