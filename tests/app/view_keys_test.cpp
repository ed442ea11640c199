// SPDX-License-Identifier: MIT
// Keys from the bytes a terminal sends: terminfo's strings, the ANSI forms
// beside them, sequences split across reads, and a lone Esc.
#include "app/view_keys.h"

#include <gtest/gtest.h>

namespace {

std::string names(const std::vector<Key>& keys) {
    static const char* const kinds[] = {"text", "up", "down", "pgup", "pgdn", "home", "end", "enter", "esc", "bs"};
    std::string text;
    for (const Key& key : keys) {
        if (!text.empty()) text += ' ';
        text += key.kind == KeyKind::text ? std::string(1, key.ch) : kinds[static_cast<int>(key.kind)];
    }
    return text;
}

// xterm's keypad-transmit strings, as terminfo gives them.
KeyDecoder xterm() {
    KeyDecoder decoder;
    decoder.strings = {"\x1bOA", "\x1bOB", "\x1b[5~", "\x1b[6~", "\x1bOH", "\x1bOF", "\x7f"};
    return decoder;
}

TEST(ViewKeys, WholeSequencesAndLetters) {
    const std::pair<std::string, std::string> cases[] = {
        {"q", "q"},
        {"rw/", "r w /"},
        {"\x1bOA\x1bOB", "up down"},
        {"\x1b[A\x1b[B", "up down"},  // without the keypad's transmit mode
        {"\x1b[5~\x1b[6~\x1bOH\x1bOF\x1b[1~\x1b[4~", "pgup pgdn home end home end"},
        {"ab\x7f\b\r\n", "a b bs bs enter enter"},
        {"\x1bx", "esc x"},       // Esc followed by a letter that starts no sequence
        {"\x1b\x1b[A", "esc up"},  // Esc, then a whole sequence
    };
    for (const auto& [bytes, keys] : cases) {
        KeyDecoder decoder = xterm();
        std::vector<Key> decoded;
        decode_keys(decoder, bytes, decoded);
        EXPECT_EQ(names(decoded), keys) << bytes;
        EXPECT_FALSE(keys_pending(decoder)) << bytes;
    }
}

TEST(ViewKeys, ASequenceSplitAcrossReadsWaits) {
    KeyDecoder decoder = xterm();
    std::vector<Key> keys;
    decode_keys(decoder, "\x1b", keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(keys_pending(decoder));
    decode_keys(decoder, "[", keys);
    EXPECT_TRUE(keys.empty());
    decode_keys(decoder, "6~j", keys);
    EXPECT_EQ(names(keys), "pgdn j");
    EXPECT_FALSE(keys_pending(decoder));
}

TEST(ViewKeys, ALoneEscIsTheEscapeKeyOnceTheTimeIsUp) {
    KeyDecoder decoder = xterm();
    std::vector<Key> keys;
    decode_keys(decoder, "\x1b", keys);
    flush_pending(decoder, keys);
    EXPECT_EQ(names(keys), "esc");
    keys.clear();
    decode_keys(decoder, "\x1b[", keys);
    flush_pending(decoder, keys);
    EXPECT_EQ(names(keys), "esc [");
    EXPECT_FALSE(keys_pending(decoder));
}

TEST(ViewKeys, TerminfoWinsWhereItDiffers) {
    KeyDecoder decoder;
    decoder.strings.backspace = "\b";
    decoder.strings.home = "\x1b[1~";
    std::vector<Key> keys;
    decode_keys(decoder, "\b\x1b[1~", keys);
    EXPECT_EQ(names(keys), "bs home");
}

}  // namespace
