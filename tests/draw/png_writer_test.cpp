// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/draw/png_decode.h"
#include "tests/support/process_runner.h"
#include "toolkit/draw/png_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes file_bytes(const std::string& path) {
    const std::string s = read_file(path);
    return Bytes(s.begin(), s.end());
}

// Reads the big-endian order PNG uses for lengths and checksums. Bytes at to at + 3 must exist;
// widening before the shift keeps a high top byte out of the sign bit of int.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// There is no bounds check: at + n must not pass the end, so callers assert the size first.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Pixels that differ from their neighbours, so a swapped channel or a row
// out of place shows.
Bytes pattern(int width, int height) {
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        // Neighbouring channels differ by 7 and the same channel of the next pixel by 3 * 7 + 13 =
        // 34, modulo 256: pixel 0 is (0, 7, 14), pixel 1 is (34, 41, 48).
        rgb[i] = static_cast<std::uint8_t>((i * 7 + i / 3 * 13) & 0xFF);
    }
    return rgb;
}

TEST(Checksums, KnownCheckValues) {
    const char* nine = "123456789";
    const auto* p = reinterpret_cast<const std::uint8_t*>(nine);
    EXPECT_EQ(png_crc32(p, 9), 0xCBF43926u);  // the CRC-32 check value
    // Chained over two parts it is the same as over the whole.
    EXPECT_EQ(png_crc32(p + 4, 5, png_crc32(p, 4)), 0xCBF43926u);
    const auto* iend = reinterpret_cast<const std::uint8_t*>("IEND");
    // An empty chunk's checksum covers its type alone, so this value also ends every IEND chunk
    // below.
    EXPECT_EQ(png_crc32(iend, 4), 0xAE426082u);
    const auto* wiki = reinterpret_cast<const std::uint8_t*>("Wikipedia");
    EXPECT_EQ(png_adler32(wiki, 9), 0x11E60398u);
    // Adler-32 starts from a = 1 and b = 0, so no input gives 1, and a null pointer is fine with
    // length 0.
    EXPECT_EQ(png_adler32(nullptr, 0), 1u);
    // Long runs wrap both sums modulo 65521: 100000 bytes of 255 give
    // a = 1 + 255 * 100000 mod 65521 and b = sum over k of (1 + 255 k).
    const Bytes ff(100000, 0xFF);
    const std::uint64_t a = (1 + 255ull * 100000) % 65521;
    // The sum of k from 1 to n is n(n + 1) / 2. Times 255 that is about 1.3e12 here, which needs
    // the 64-bit arithmetic.
    const std::uint64_t b = (100000ull + 255ull * (100000ull * 100001ull / 2)) % 65521;
    EXPECT_EQ(png_adler32(ff.data(), ff.size()), static_cast<std::uint32_t>((b << 16) | a));
}

TEST(PngLayout, OneRedPixelByteForByte) {
    const TempDir dir("iotally-png");
    const std::string path = dir.path + "/red.png";
    std::string error;
    ASSERT_TRUE(write_png(path, 1, 1, Bytes{0xFF, 0x00, 0x00}, error)) << error;
    const Bytes f = file_bytes(path);
    // Signature 8, IHDR 25 (length 4, type 4, data 13, checksum 4), framing of IDAT 12, IEND 12. L
    // is 15: zlib header 2, block header 5, one row of 4 bytes, Adler-32 4.
    ASSERT_EQ(f.size(), 57u + 15u);  // 8 + 25 + 12 + L + 12
    EXPECT_EQ(slice(f, 0, 8), (Bytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}));
    EXPECT_EQ(be32(f, 8), 13u);
    // Type and data of IHDR: width 1, height 1, 8 bits a channel, colour type 2 (RGB), then
    // compression, filter and interlace all 0.
    EXPECT_EQ(slice(f, 12, 17),
              (Bytes{'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    // A chunk's checksum covers type and data but not the length, so it starts at 12 and not at 8.
    EXPECT_EQ(be32(f, 29), png_crc32(f.data() + 12, 17));
    EXPECT_EQ(be32(f, 33), 15u);
    EXPECT_EQ(slice(f, 37, 4), (Bytes{'I', 'D', 'A', 'T'}));
    // zlib header 78 01, final stored block 01, length 4 and its complement, filter byte 0, the
    // red pixel, then Adler-32. Over 00 FF 00 00, a ends at 256 and b at 1 + 3 * 256 = 769, hence
    // 03 01 01 00.
    const Bytes idat{0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00,
                     0xFF, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00};
    EXPECT_EQ(slice(f, 41, 15), idat);
    EXPECT_EQ(be32(f, 56), png_crc32(f.data() + 37, 4 + 15));
    EXPECT_EQ(slice(f, 60, 12),
              (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngLayout, EmptyChunk) {
    const TempDir dir("iotally-png");
    const std::string path = dir / "chunk";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    write_chunk(file, "IEND", nullptr, 0);
    std::fclose(file);
    EXPECT_EQ(file_bytes(path), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

// Stored blocks of 65535 bytes; the final-block byte is 1 only on the last.
// Raw sizes: 28 x 771 gives 771 * (1 + 84) = 65535, 1 x 16384 gives
// 16384 * 4 = 65536, 760 x 560 gives 560 * 2281 = 1277360 (20 blocks,
// the last of 1277360 - 19 * 65535 = 32195 bytes).
struct BlockCase {
    int width, height;
    // raw counts a filter byte for each row plus the pixels; blocks is raw / 65535 rounded up, and
    // last is what the final block holds.
    std::size_t raw, blocks, last;
};

TEST(PngLayout, StoredBlocksAtTheBoundary) {
    const BlockCase cases[] = {
        {28, 771, 65535, 1, 65535},
        {1, 16384, 65536, 2, 1},
        {760, 560, 1277360, 20, 32195},
    };
    const TempDir dir("iotally-png");
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string path = dir.path + "/b.png";
        std::string error;
        // Every case writes to the same path, so from the second on this also replaces an existing
        // regular file.
        ASSERT_TRUE(write_png(path, c.width, c.height, pattern(c.width, c.height), error));
        const Bytes f = file_bytes(path);
        const std::size_t length = be32(f, 33);
        // zlib header 2, 5 bytes of header for each block, the raw bytes, Adler-32 4. For 28 x 771
        // that is 2 + 5 + 65535 + 4 = 65546.
        EXPECT_EQ(length, 2 + 5 * c.blocks + c.raw + 4);  // 1277466 for 760 x 560
        EXPECT_EQ(f.size(), 57 + length);
        // The IDAT data starts at 41; the 2 skips the zlib header to reach the first block header.
        std::size_t at = 41 + 2;
        for (std::size_t k = 0; k < c.blocks; ++k) {
            const std::size_t len = k + 1 == c.blocks ? c.last : 65535;
            ASSERT_EQ(f[at], k + 1 == c.blocks ? 1 : 0) << "block " << k;
            // Block lengths are little-endian, unlike the PNG fields, and are followed by their
            // ones' complement, which the XOR below undoes.
            ASSERT_EQ(f[at + 1] | (f[at + 2] << 8), static_cast<int>(len)) << "block " << k;
            ASSERT_EQ((f[at + 3] | (f[at + 4] << 8)) ^ 0xFFFF, static_cast<int>(len));
            at += 5 + len;
        }
        // After the last block only the 4 bytes of Adler-32 remain.
        EXPECT_EQ(at + 4, 41 + length);
    }
    EXPECT_EQ(2 + 5 * 20 + 1277360 + 4, 1277466);
}

TEST(PngLayout, ZlibFramingOfTheBoundary) {
    const Bytes exact(65535, 0xAB);
    const Bytes z1 = zlib_stored(exact);
    ASSERT_EQ(z1.size(), 2u + 5 + 65535 + 4);
    EXPECT_EQ(slice(z1, 0, 7), (Bytes{0x78, 0x01, 0x01, 0xFF, 0xFF, 0x00, 0x00}));
    Bytes more = exact;
    // One byte past the limit clears the final flag of the first block and adds a second block of
    // length 1 (01 00, complement FE FF).
    more.push_back(0xCD);
    const Bytes z2 = zlib_stored(more);
    ASSERT_EQ(z2.size(), 2u + 5 + 65535 + 5 + 1 + 4);
    EXPECT_EQ(slice(z2, 2, 5), (Bytes{0x00, 0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(slice(z2, 2 + 5 + 65535, 6), (Bytes{0x01, 0x01, 0x00, 0xFE, 0xFF, 0xCD}));
    // Adler-32 is taken over the raw bytes without the block headers, and is stored big-endian.
    EXPECT_EQ(be32(z2, z2.size() - 4), png_adler32(more.data(), more.size()));
}

TEST(PngDecode, StandardReaderGetsThePixelsBack) {
    const TempDir dir("iotally-png");
    // These cover a single pixel, a block filled exactly (28 x 771), a block boundary crossed by
    // one byte (1 x 16384) and small odd shapes.
    const int sizes[][2] = {{1, 1}, {3, 2}, {28, 771}, {1, 16384}, {97, 13}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        const std::string path = dir.path + "/d.png";
        const Bytes rgb = pattern(size[0], size[1]);
        std::string error;
        ASSERT_TRUE(write_png(path, size[0], size[1], rgb, error));
        const DecodedPng png = decode_png(path);
        ASSERT_TRUE(png.ok) << png.message;
        EXPECT_EQ(png.width, size[0]);
        EXPECT_EQ(png.height, size[1]);
        EXPECT_TRUE(png.rgb == rgb);
    }
}

TEST(PngFiles, ParentDirectoriesAreCreated) {
    const TempDir dir("iotally-png");
    const std::string path = dir.path + "/shots/a/b.png";
    std::string error;
    ASSERT_TRUE(write_png(path, 1, 1, Bytes{1, 2, 3}, error)) << error;
    EXPECT_TRUE(is_dir(dir.path + "/shots"));
    EXPECT_TRUE(is_dir(dir.path + "/shots/a"));
    // The same 57 + 15 bytes as the one-pixel file above.
    EXPECT_EQ(file_bytes(path).size(), 72u);
}

TEST(PngFiles, UnwritablePathIsReportedWithThePath) {
    const TempDir dir("iotally-png");
    // A plain file used as a parent makes both opening a file and creating a directory below it
    // fail, whatever the user's rights.
    write_file(dir.path + "/plain", "not a directory");
    // Root may write anywhere, so the paths are made impossible instead.
    const std::string paths[] = {dir.path, dir.path + "/plain/x.png", dir.path + "/plain/sub/x.png"};
    for (const std::string& path : paths) {
        std::string error;
        EXPECT_FALSE(write_png(path, 1, 1, Bytes{1, 2, 3}, error));
        // These failures give the path alone, with no reason after it, unlike the refusals in the
        // next test.
        EXPECT_EQ(error, "cannot write screenshot " + path);
    }
}

// A link, a pipe or a device at the path is refused and names why; a path
// ending in "/" is a directory, and no directory of it is made.
TEST(PngFiles, OnlyARegularFileIsReplaced) {
    const TempDir dir("iotally-png");
    write_file(dir.path + "/victim", "keep me\n");
    // The relative target resolves inside the temporary directory, so a write that followed the
    // link would overwrite victim.
    ASSERT_EQ(::symlink("victim", (dir.path + "/link.png").c_str()), 0);
    // Opening a pipe for writing normally waits for a reader. None exists here, so a write that
    // simply opened the path would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir.path + "/fifo.png").c_str(), 0644), 0);
    const std::pair<std::string, const char*> cases[] = {
        {dir.path + "/link.png", "Not a regular file"},
        {dir.path + "/fifo.png", "Not a regular file"},
        {dir.path + "/new/shots/", "Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        std::string error;
        EXPECT_FALSE(write_png(path, 1, 1, Bytes{1, 2, 3}, error));
        EXPECT_EQ(error, "cannot write screenshot " + path + ": " + reason);
    }
    // The exact set shows that the link and the pipe kept their names, that "new" was not created
    // and that no extra file was left behind.
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"fifo.png", "link.png", "victim"}));
    // "keep me" and its newline are 8 bytes; a one-pixel PNG would be 72.
    EXPECT_EQ(file_bytes(dir.path + "/victim").size(), 8u);
}

}  // namespace
