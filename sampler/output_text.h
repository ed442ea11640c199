// SPDX-License-Identifier: MIT
#pragma once
// Text helpers shared by the outputs: UTF-8 decoding, names made valid
// UTF-8, and the UTC time of a reading.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Appends text with every ill-formed UTF-8 sequence replaced: each maximal
// subpart (the longest start of a well-formed sequence, or one byte) gives
// one U+FFFD, the practice the Unicode Standard recommends. Well-formed
// text, NUL and control bytes included, is appended unchanged.
void append_valid_utf8(std::string& out, std::string_view text);

std::string valid_utf8(std::string_view text);

// Bytes of the well-formed sequence at the start of text, or 0 when it
// starts with an ill-formed one; `subpart` gets the length of what one
// U+FFFD replaces then (at least 1). Empty text gives 0 and 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t& subpart);

// The code point of the well-formed sequence at the start of text, its
// bytes in `length`; -1 when an ill-formed one starts there, with length 1
// (0 for empty text).
int32_t utf8_code_at(std::string_view text, std::size_t& length);

// "2026-12-22T06:50:52.250Z": UTC, milliseconds, proleptic Gregorian.
std::string utc_millis_text(int64_t millis_since_epoch);
