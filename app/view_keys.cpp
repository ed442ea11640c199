// SPDX-License-Identifier: MIT
#include "app/view_keys.h"

#include <array>

namespace {

struct Sequence {
    std::string_view bytes;
    KeyKind kind;
};

// What terminals send for these keys with and without the keypad's
// transmit mode, beside what terminfo says.
constexpr std::array<Sequence, 16> ansi_sequences = {{
    {"\x1b[A", KeyKind::up},        {"\x1bOA", KeyKind::up},         {"\x1b[B", KeyKind::down},
    {"\x1bOB", KeyKind::down},      {"\x1b[5~", KeyKind::page_up},   {"\x1b[6~", KeyKind::page_down},
    {"\x1b[H", KeyKind::home},      {"\x1bOH", KeyKind::home},       {"\x1b[1~", KeyKind::home},
    {"\x1b[7~", KeyKind::home},     {"\x1b[F", KeyKind::end},        {"\x1bOF", KeyKind::end},
    {"\x1b[4~", KeyKind::end},      {"\x1b[8~", KeyKind::end},       {"\x7f", KeyKind::backspace},
    {"\b", KeyKind::backspace},
}};

// Every sequence that may be matched: terminfo's first, so that its
// meaning wins where the two lists disagree.
std::vector<Sequence> sequences_of(const KeyStrings& strings) {
    std::vector<Sequence> all;
    const Sequence own[] = {{strings.up, KeyKind::up},           {strings.down, KeyKind::down},
                            {strings.page_up, KeyKind::page_up}, {strings.page_down, KeyKind::page_down},
                            {strings.home, KeyKind::home},       {strings.end, KeyKind::end},
                            {strings.backspace, KeyKind::backspace}};
    for (const Sequence& s : own)
        if (!s.bytes.empty()) all.push_back(s);
    all.insert(all.end(), ansi_sequences.begin(), ansi_sequences.end());
    return all;
}

enum class Match { none, partial, whole };

// Whether text starts with a whole sequence (its kind and length), could
// still become one, or neither.
Match match_at(const std::vector<Sequence>& all, std::string_view text, KeyKind& kind, std::size_t& length) {
    Match best = Match::none;
    for (const Sequence& s : all) {
        if (text.size() >= s.bytes.size() && text.substr(0, s.bytes.size()) == s.bytes) {
            kind = s.kind;
            length = s.bytes.size();
            return Match::whole;
        }
        if (text.size() < s.bytes.size() && s.bytes.substr(0, text.size()) == text) best = Match::partial;
    }
    return best;
}

Key plain_key(char c) {
    if (c == '\r' || c == '\n') return {KeyKind::enter, 0};
    if (c == '\x1b') return {KeyKind::escape, 0};
    return {KeyKind::text, c};
}

}  // namespace

void decode_keys(KeyDecoder& decoder, std::string_view bytes, std::vector<Key>& keys) {
    decoder.pending.append(bytes);
    const std::vector<Sequence> all = sequences_of(decoder.strings);
    std::string_view text = decoder.pending;
    while (!text.empty()) {
        KeyKind kind = KeyKind::text;
        std::size_t length = 0;
        const Match match = match_at(all, text, kind, length);
        if (match == Match::partial) break;
        if (match == Match::whole) {
            keys.push_back({kind, 0});
            text.remove_prefix(length);
            continue;
        }
        // An Esc that starts no known sequence is the Escape key; the bytes
        // after it are keys of their own.
        keys.push_back(plain_key(text.front()));
        text.remove_prefix(1);
    }
    decoder.pending = std::string(text);
}

bool keys_pending(const KeyDecoder& decoder) { return !decoder.pending.empty(); }

void flush_pending(KeyDecoder& decoder, std::vector<Key>& keys) {
    for (const char c : decoder.pending) keys.push_back(plain_key(c));
    decoder.pending.clear();
}
