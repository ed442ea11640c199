// SPDX-License-Identifier: MIT
#include "sampler/clean_text.h"

#include "sampler/output_text.h"

bool is_unsafe_code(char32_t code) {
    // Tab, carriage return and line feed fall in the first range too, so cleaned text stays on one
    // line.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
    return code == 0x061C || (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

void append_clean_text(std::string& out, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const int32_t code = utf8_code_at(text.substr(at), length);
        // An ill-formed sequence gives one "?" per byte: length is 1 then.
        if (code < 0 || is_unsafe_code(static_cast<char32_t>(code))) out += '?';
        else out.append(text.substr(at, length));
        // An unsafe multi-byte code point is passed over whole and leaves a single "?": U+200B
        // takes three bytes in and gives one out.
        at += length;
    }
}

std::string clean_text(std::string_view text) {
    std::string out;
    // Cleaning never lengthens text, so this one reservation is enough.
    out.reserve(text.size());
    append_clean_text(out, text);
    return out;
}

// The result views the caller's bytes and must not outlive them. With max_bytes 2, "a" followed by
// U+00E9 (C3 A9) gives "a": the byte at 2 is A9, so the cut moves back to 1.
std::string_view clean_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    // Continuation bytes are 10xxxxxx; a cut before one splits a sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}
