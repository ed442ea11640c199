// SPDX-License-Identifier: MIT
#pragma once
// Process names chosen to break writers, with the text each output format
// must carry back to a reader.

#include <string>
#include <vector>

struct HostileName {
    const char* what;
    std::string raw;   // bytes as the kernel could hand them over
    std::string text;  // what a JSON or Prometheus reader decodes: valid UTF-8
    std::string csv;   // the CSV field: control bytes as "?", other bytes kept
};

// U+FFFD, n times, as UTF-8.
inline std::string replacement(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
    return out;
}

inline std::vector<HostileName> hostile_names() {
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    controls += '\x7f';
    const std::string longest = std::string(254, 'x') + "\xC3";  // 255 bytes, cut inside a sequence
    return {
        {"quotes", "say \"hi\"", "say \"hi\"", "say \"hi\""},
        {"backslashes", "C:\\dir\\", "C:\\dir\\", "C:\\dir\\"},
        {"comma", "a,b", "a,b", "a,b"},
        {"every control byte and DEL", controls, controls, std::string(32, '?')},
        {"line breaks", "a\nb\r\nc", "a\nb\r\nc", "a?b??c"},
        {"NUL", std::string("x\0y", 3), std::string("x\0y", 3), "x?y"},
        {"terminal escape", "\x1b[2J", "\x1b[2J", "?[2J"},
        {"invalid bytes", "\xFF\xFEok", replacement(2) + "ok", "\xFF\xFEok"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", replacement(9),
         "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF"},
        {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", replacement(6), "\xED\xA0\x80\xED\xBF\xBF"},
        {"truncated sequences", "\xF0\x9F\x98 x \xE2\x82", replacement(1) + " x " + replacement(1),
         "\xF0\x9F\x98 x \xE2\x82"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", replacement(4), "\xF4\x90\x80\x80"},
        {"4-byte emoji", "\xF0\x9F\x98\x80 disk \xF0\x9F\x92\xBE", "\xF0\x9F\x98\x80 disk \xF0\x9F\x92\xBE",
         "\xF0\x9F\x98\x80 disk \xF0\x9F\x92\xBE"},
        {"accents and CJK", "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC",
         "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC"},
        {"format lookalikes", "\"},{\"pid\":1,comm=\"x\"} 9", "\"},{\"pid\":1,comm=\"x\"} 9",
         "\"},{\"pid\":1,comm=\"x\"} 9"},
        {"longest name", longest, std::string(254, 'x') + replacement(1), longest},
        {"empty", "", "", ""},
    };
}
