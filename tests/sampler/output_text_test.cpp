// SPDX-License-Identifier: MIT
#include "sampler/output_text.h"

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/sampler/hostile_names.h"

namespace {

// Checks UTF-8 repair, UTF-8 scanning and UTC timestamps against hand-written tables, then runs
// repair and timestamps over many more inputs against Python's decoder and the C library's
// gmtime_r. Expected repairs are built from R, one replacement character, and repeat(). Where
// repairs are compared as hex, ill-formed bytes stay readable in a failure. The tests share
// nothing but the constant R, so their order does not matter.
const std::string R = replacement(1);

// Counts copies, not bytes: U+FFFD takes three bytes in UTF-8, so repeat(R, 8) is 24 bytes long. A
// count of zero or less gives an empty string.
std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// The examples of the Unicode Standard for U+FFFD substitution of maximal
// subparts (chapter 3, "Conformance"), byte for byte.
TEST(ValidUtf8, UnicodeStandardExamples) {
    // In the first row F1 80 80, E1 80 and C2 are each cut short by the byte after them, so six
    // bytes give three replacements before "b"; the stray 80 and BF later on give one each.
    const std::pair<std::string, std::string> cases[] = {
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + repeat(R, 3) + "b" + R + "c" + R + R + "d"},
        {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", repeat(R, 8) + "A"},  // non-shortest forms
        {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", repeat(R, 8) + "A"},  // surrogates
        {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", repeat(R, 5) + "A" + R + R + "B"},  // other ill-formed
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", repeat(R, 4) + "A"},  // truncated sequences
    };
    for (const auto& [raw, repaired] : cases) EXPECT_EQ(hex_of(valid_utf8(raw)), hex_of(repaired)) << hex_of(raw);
}

// The NUL is added with an explicit length, since a plain literal would end there. In the last row
// of the second table "A" is a literal of its own because it is a hex digit and would be taken
// into the \x80 escape.
TEST(ValidUtf8, BoundariesOfWellFormedSequences) {
    // First and last code point of every row of the well-formed byte table.
    const std::string well_formed = std::string("\x00", 1) +
                                    "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xE0\xBF\xBF\xE1\x80\x80\xEC\xBF\xBF"
                                    "\xED\x80\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
                                    "\xF0\xBF\xBF\xBF\xF1\x80\x80\x80\xF3\xBF\xBF\xBF\xF4\x80\x80\x80\xF4\x8F\xBF\xBF";
    EXPECT_EQ(valid_utf8(well_formed), well_formed);
    // Just outside each row: one U+FFFD per maximal subpart.
    const std::pair<std::string, std::string> outside[] = {
        {"\x80", R},  {"\xC1\xBF", R + R},     {"\xE0\x9F\xBF", R + R + R}, {"\xED\xA0\x80", R + R + R},
        {"\xF0\x8F\xBF\xBF", repeat(R, 4)},    {"\xF4\x90\x80\x80", repeat(R, 4)},
        {"\xF5\x80\x80\x80", repeat(R, 4)},    {"\xC2", R},                 {"\xE1\x80", R},
        {"\xF1\x80\x80", R},                   {"\xF1\x80\x80" "A", R + "A"},
    };
    for (const auto& [raw, repaired] : outside) EXPECT_EQ(hex_of(valid_utf8(raw)), hex_of(repaired)) << hex_of(raw);
}

// Python's decoder follows the same recommended practice; every input of
// up to two bytes and the byte classes around each boundary at three and
// four bytes must come out as it decodes them.
TEST(ValidUtf8, AgreesWithPythonsDecoder) {
    // 8F/90 and 9F/A0 are here because the second byte has a narrower range after some leads: from
    // A0 after E0, up to 9F after ED, from 90 after F0, up to 8F after F4.
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xF0,
                                   0xF4, 0xFF};
    std::vector<std::string> cases;
    for (int a = 0; a < 256; ++a) {
        cases.push_back(std::string(1, static_cast<char>(a)));
        // The braces build a string from a list of characters, so zero bytes are kept and the
        // length is two for every pair.
        for (int b = 0; b < 256; ++b) cases.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    for (int lead = 0xC0; lead < 0x100; ++lead)
        for (const unsigned char b : edges)
            for (const unsigned char c : edges) {
                cases.push_back({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)});
                // No lead below F0 begins a four-byte sequence, so the fourth byte is added only
                // from F0 up.
                for (const unsigned char d : edges)
                    if (lead >= 0xF0) cases.push_back({static_cast<char>(lead), static_cast<char>(b),
                                                       static_cast<char>(c), static_cast<char>(d)});
            }
    // One case per line, as hex, so a newline inside a case cannot shift the others.
    std::string input;
    std::string expected;
    // Both texts grow in the same order, so line i of each belongs to cases[i]; the comparison
    // below relies on it.
    for (const std::string& raw : cases) {
        input += hex_of(raw) + "\n";
        expected += hex_of(valid_utf8(raw)) + "\n";
    }
    // The input is about a million bytes, far past what Linux accepts as a single argument, so
    // Python gets a path instead.
    ScratchFile file(input);
    const ProcessResult python = run_process(
        {"/usr/bin/env", "python3", "-c",
         "import sys\n"
         "for line in open(sys.argv[1]):\n"
         "    raw = bytes.fromhex(line.strip())\n"
         "    print(raw.decode('utf-8', errors='replace').encode('utf-8').hex())\n",
         file.path});
    // A machine without python3 fails here, with the reason from stderr, rather than skipping the
    // test.
    ASSERT_EQ(python.exit_code, 0) << python.err;
    const std::vector<std::string> got = split_lines(python.out);
    const std::vector<std::string> want = split_lines(expected);
    // Must hold before the loop, which indexes got by case number.
    ASSERT_EQ(got.size(), cases.size());
    int mismatches = 0;
    // Stops after ten mismatches, since one wrong rule could otherwise print thousands of lines.
    for (std::size_t i = 0; i < cases.size() && mismatches < 10; ++i)
        if (got[i] != want[i]) {
            ADD_FAILURE() << hex_of(cases[i]) << ": python " << got[i] << ", ours " << want[i];
            ++mismatches;
        }
}

// A well-formed start gives its length twice. An ill-formed one gives length 0 and the bytes that
// one U+FFFD replaces: F0 9F 41 gives 2, as 41 cannot continue the sequence, and E0 80 80 gives 1,
// as 80 is already out of range after E0.
TEST(ValidUtf8, SequenceLengthAndSubpart) {
    struct Case {
        std::string text;
        std::size_t length;
        std::size_t subpart;
    };
    const Case cases[] = {
        {"", 0, 0},           {"A", 1, 1},           {"\xC3\xA9z", 2, 2},     {"\xF0\x9F\x98\x80", 4, 4},
        {"\xF0\x9F\x98", 0, 3}, {"\xF0\x9F\x41", 0, 2}, {"\xE0\x80\x80", 0, 1}, {"\xBF", 0, 1},
    };
    for (const Case& c : cases) {
        // A value no row expects, so a call that leaves the output unset fails, on empty input
        // too.
        std::size_t subpart = 99;
        EXPECT_EQ(utf8_sequence_length(c.text, subpart), c.length) << hex_of(c.text);
        EXPECT_EQ(subpart, c.subpart) << hex_of(c.text);
    }
}

// Ill-formed input steps one byte, not a whole subpart: E2 80 gives length 1 here. Only empty text
// gives length 0, which sets it apart from a NUL, code 0 with length 1.
TEST(Utf8CodeAt, DecodesWellFormedAndStepsOneByteOverIllFormed) {
    struct Case {
        std::string text;
        int32_t code;
        std::size_t length;
    };
    const Case cases[] = {
        {"", -1, 0},
        {std::string("\0", 1), 0, 1},
        {"A", 0x41, 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xC2\x9Bx", 0x9B, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xE2\x80\xAE", 0x202E, 3},
        {"\xEF\xBB\xBF", 0xFEFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\x9B", -1, 1},
        {"\xE2\x80", -1, 1},
        {"\xC0\xAF", -1, 1},
        {"\xED\xA0\x80", -1, 1},
    };
    for (const Case& c : cases) {
        std::size_t length = 99;
        EXPECT_EQ(utf8_code_at(c.text, length), c.code) << hex_of(c.text);
        EXPECT_EQ(length, c.length) << hex_of(c.text);
    }
}

// The -1 row needs rounding towards the past: second -1 plus 999 ms, not second 0 minus 1 ms.
TEST(UtcMillisText, FixedPoints) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1797922252250, "2026-12-22T06:50:52.250Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        {951868800000, "2000-03-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& [millis, text] : cases) EXPECT_EQ(utc_millis_text(millis), text) << millis;
}

TEST(UtcMillisText, AgreesWithGmtimeAcrossCenturies) {
    // One reading every 13 days and some hours, 1900 to 2300, against the C library.
    for (int64_t seconds = -2208988800; seconds < 10413792000; seconds += 13 * 86400 + 3607) {
        // % keeps the sign of the dividend, so 1000 is added and the remainder taken again:
        // -2208988800 gives -800, then 200. Staying within 0 to 999 keeps the reading inside the
        // second given to gmtime_r.
        const int millis = static_cast<int>((seconds % 1000 + 1000) % 1000);  // some spread of milliseconds
        const time_t t = static_cast<time_t>(seconds);
        tm parts{};
        ASSERT_NE(gmtime_r(&t, &parts), nullptr);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
        // Stops at the first difference, as there are some 11,000 readings.
        ASSERT_EQ(utc_millis_text(seconds * 1000 + millis), expected) << seconds;
    }
}

}  // namespace
