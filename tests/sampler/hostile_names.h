// SPDX-License-Identifier: MIT
#pragma once
// Process names chosen to break writers or the terminal of whoever reads a
// report, with the text each output format must carry back to a reader.

#include <string>
#include <vector>

struct HostileName {
    const char* what;
    std::string raw;   // bytes as the kernel could hand them over
    std::string text;  // what a JSON reader decodes: valid UTF-8
    // The CSV field and the text report's name: every control character,
    // bidirectional, zero-width or separator mark, and invalid byte as "?".
    std::string csv;
    // What a Prometheus reader decodes: valid UTF-8, control characters but
    // the line feed (the format escapes it) and the marks as "?".
    std::string label;
};

// U+FFFD, n times, as UTF-8.
inline std::string replacement(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
    return out;
}

// A code point as UTF-8.
inline std::string utf8_of(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Each code point from first to last, as UTF-8.
inline std::string utf8_range(char32_t first, char32_t last) {
    std::string out;
    for (char32_t code = first; code <= last; ++code) out += utf8_of(code);
    return out;
}

// The bidirectional, zero-width and separator marks, which reorder or hide
// the text around them.
inline std::string every_mark() {
    return utf8_of(0x061C) + utf8_range(0x200B, 0x200F) + utf8_range(0x2028, 0x202E) + utf8_range(0x2066, 0x2069) +
           utf8_of(0xFEFF);
}

inline std::vector<HostileName> hostile_names() {
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    controls += '\x7f';
    const std::string controls_label = std::string(9, '?') + "\n" + std::string(22, '?');
    const std::string longest = std::string(254, 'x') + "\xC3";  // 255 bytes, cut inside a sequence
    const std::string c1 = utf8_range(0x80, 0x9F);
    // Just outside each range of controls and marks: shown as they are.
    const std::string neighbours = utf8_of(0xA0) + utf8_of(0xA1) + utf8_of(0x061B) + utf8_of(0x200A) +
                                   utf8_of(0x2010) + utf8_of(0x2027) + utf8_of(0x202F) + utf8_of(0x2070) +
                                   utf8_of(0xFEFC) + utf8_of(0xFF01);
    return {
        {"quotes", "say \"hi\"", "say \"hi\"", "say \"hi\"", "say \"hi\""},
        {"backslashes", "C:\\dir\\", "C:\\dir\\", "C:\\dir\\", "C:\\dir\\"},
        {"comma", "a,b", "a,b", "a,b", "a,b"},
        {"every control byte and DEL", controls, controls, std::string(32, '?'), controls_label},
        {"line breaks", "a\nb\r\nc", "a\nb\r\nc", "a?b??c", "a\nb?\nc"},
        {"NUL", std::string("x\0y", 3), std::string("x\0y", 3), "x?y", "x?y"},
        {"terminal escape", "\x1b[2J", "\x1b[2J", "?[2J", "?[2J"},
        {"C1 controls as UTF-8", "\xC2\x9B" "2J \xC2\x9D" "0;PWNED\xC2\x9C", "\xC2\x9B" "2J \xC2\x9D" "0;PWNED\xC2\x9C",
         "?2J ?0;PWNED?", "?2J ?0;PWNED?"},
        {"every C1 control", c1, c1, std::string(32, '?'), std::string(32, '?')},
        {"lone C1 bytes", "\x9B" "2J\x85", replacement(1) + "2J" + replacement(1), "?2J?",
         replacement(1) + "2J" + replacement(1)},
        {"every mark", every_mark(), every_mark(), std::string(18, '?'), std::string(18, '?')},
        {"neighbours of controls and marks", neighbours, neighbours, neighbours, neighbours},
        {"invalid bytes", "\xFF\xFEok", replacement(2) + "ok", "??ok", replacement(2) + "ok"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", replacement(9), std::string(9, '?'),
         replacement(9)},
        {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", replacement(6), std::string(6, '?'), replacement(6)},
        {"truncated sequences", "\xF0\x9F\x98 x \xE2\x82", replacement(1) + " x " + replacement(1), "??? x ??",
         replacement(1) + " x " + replacement(1)},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", replacement(4), "????", replacement(4)},
        {"4-byte emoji", "\xF0\x9F\x98\x80 disk \xF0\x9F\x92\xBE", "\xF0\x9F\x98\x80 disk \xF0\x9F\x92\xBE",
         "\xF0\x9F\x98\x80 disk \xF0\x9F\x92\xBE", "\xF0\x9F\x98\x80 disk \xF0\x9F\x92\xBE"},
        {"accents and CJK", "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC",
         "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC"},
        {"format lookalikes", "\"},{\"pid\":1,comm=\"x\"} 9", "\"},{\"pid\":1,comm=\"x\"} 9",
         "\"},{\"pid\":1,comm=\"x\"} 9", "\"},{\"pid\":1,comm=\"x\"} 9"},
        {"longest name", longest, std::string(254, 'x') + replacement(1), std::string(254, 'x') + "?",
         std::string(254, 'x') + replacement(1)},
        {"empty", "", "", "", ""},
    };
}

// Names a local user can give a process of their own (at most 15 bytes,
// as the kernel keeps them) to reach the terminal of whoever reads a
// report: clear the screen, retitle it, ring it, reorder or hide text.
inline std::vector<HostileName> terminal_attacks() {
    const std::string r = replacement(1);
    return {
        {"C1 CSI as UTF-8", "c1 \xC2\x9B" "2J", "c1 \xC2\x9B" "2J", "c1 ?2J", "c1 ?2J"},
        {"C1 OSC retitle", "\xC2\x9D" "0;PWNED\xC2\x9C", "\xC2\x9D" "0;PWNED\xC2\x9C", "?0;PWNED?", "?0;PWNED?"},
        {"lone C1 byte", "lone \x9B" "2J", "lone " + r + "2J", "lone ?2J", "lone " + r + "2J"},
        {"ESC and DEL", "esc \x1B[2J\x7F", "esc \x1B[2J\x7F", "esc ?[2J?", "esc ?[2J?"},
        {"BEL", "bel \x07", "bel \x07", "bel ?", "bel ?"},
        {"right-to-left override", "rlo \xE2\x80\xAE" "cba", "rlo \xE2\x80\xAE" "cba", "rlo ?cba", "rlo ?cba"},
        {"line separator", "ls \xE2\x80\xA8" "x", "ls \xE2\x80\xA8" "x", "ls ?x", "ls ?x"},
        {"byte order mark", "bom \xEF\xBB\xBF" "x", "bom \xEF\xBB\xBF" "x", "bom ?x", "bom ?x"},
        {"newline inside", "line\nnew", "line\nnew", "line?new", "line\nnew"},
    };
}
