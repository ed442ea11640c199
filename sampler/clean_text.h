// SPDX-License-Identifier: MIT
#pragma once
// Text from outside (process names, file contents) made safe to show: a
// name is chosen by whoever started the process, and a control character
// in it would reach the reader's terminal as a command, a mark would
// reorder or hide the text around it. Every text writer cleans with this.

#include <cstddef>
#include <string>
#include <string_view>

// The code points that never go out as they are: the C0 controls, DEL,
// the C1 controls U+0080 to U+009F, and the bidirectional, zero-width and
// separator marks U+061C, U+200B to U+200F, U+2028 to U+202E, U+2066 to
// U+2069 and U+FEFF.
bool is_unsafe_code(char32_t code);

// Appends text with every unsafe code point and each byte that is not
// part of a well-formed UTF-8 sequence as "?"; the rest is kept as it is.
void append_clean_text(std::string& out, std::string_view text);

std::string clean_text(std::string_view text);

// The longest start of clean text of at most max_bytes that does not end
// inside a UTF-8 sequence.
std::string_view clean_prefix(std::string_view text, std::size_t max_bytes);
