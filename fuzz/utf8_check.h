// SPDX-License-Identifier: MIT
#pragma once
// A UTF-8 decoder for the fuzz checks, written from the code point
// arithmetic rather than from a table of byte ranges, so that it does not
// share its mistakes with the writers' repair.

#include <cstddef>
#include <cstdint>
#include <string_view>

// Decodes one scalar value at text[at]; false for an ill-formed sequence
// (overlong, surrogate, beyond U+10FFFF, cut short, stray continuation).
inline bool decode_utf8(std::string_view text, std::size_t& at, uint32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t extra = 0;
    if (lead < 0x80) extra = 0, code_point = lead;
    else if ((lead & 0xE0) == 0xC0) extra = 1, code_point = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) extra = 2, code_point = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) extra = 3, code_point = lead & 0x07;
    else return false;
    if (at + extra >= text.size()) return false;  // cut short
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return false;
        code_point = code_point << 6 | (byte(at + i) & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code_point < smallest[extra] || code_point > 0x10FFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    at += extra + 1;
    return true;
}

inline bool is_valid_utf8(std::string_view text) {
    std::size_t at = 0;
    uint32_t code_point = 0;
    while (at < text.size())
        if (!decode_utf8(text, at, code_point)) return false;
    return true;
}

// The characters no output may hold as they are: C0 controls, DEL, C1
// controls, and the bidirectional, zero-width and separator marks, listed
// here from their code charts rather than taken from the writers.
inline bool is_unsafe_code_point(uint32_t cp) {
    static const uint32_t marks[] = {0x061C, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A,
                                     0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0xFEFF};
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
    for (const uint32_t mark : marks)
        if (cp == mark) return true;
    return false;
}

// Valid UTF-8 without an unsafe character, but for the line feeds a
// format's line ends may hold.
inline bool is_safe_output(std::string_view text, bool line_feeds) {
    std::size_t at = 0;
    uint32_t cp = 0;
    while (at < text.size()) {
        if (!decode_utf8(text, at, cp)) return false;
        if (is_unsafe_code_point(cp) && !(line_feeds && cp == '\n')) return false;
    }
    return true;
}
