// SPDX-License-Identifier: MIT
#pragma once
// Keys of the terminal view from the bytes a terminal sends: plain
// characters, and the cursor and paging keys through the strings terminfo
// gives for them (the keypad's transmit mode is on while the view runs),
// with the common ANSI forms beside them for terminals whose description
// differs from what they send. Pure: the strings are handed in.

#include <string>
#include <string_view>
#include <vector>

enum class KeyKind { text, up, down, page_up, page_down, home, end, enter, escape, backspace };

struct Key {
    KeyKind kind = KeyKind::text;
    char ch = 0;  // for text
};

// terminfo's kcuu1, kcud1, kpp, knp, khome, kend and kbs; empty when the
// terminal lacks one.
struct KeyStrings {
    std::string up, down, page_up, page_down, home, end, backspace;
};

struct KeyDecoder {
    KeyStrings strings;
    std::string pending;  // the start of a sequence that may go on
};

// Decodes bytes into keys. A byte string that could still become a longer
// sequence (a lone Esc, "\x1b[") waits in pending for the next bytes.
void decode_keys(KeyDecoder& decoder, std::string_view bytes, std::vector<Key>& keys);

// Whether bytes wait for more; the caller gives them 50 ms.
bool keys_pending(const KeyDecoder& decoder);

// No byte came within the time: a lone Esc is the Escape key, and the
// bytes of an unfinished sequence are typed characters after it.
void flush_pending(KeyDecoder& decoder, std::vector<Key>& keys);

// How long a lone Esc waits for the rest of a sequence.
inline constexpr int lone_escape_ms = 50;
