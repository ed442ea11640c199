// SPDX-License-Identifier: MIT
#include "sampler/clean_text.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/sampler/client_check.h"
#include "tests/sampler/hostile_names.h"

namespace {

// Checks what clean_text replaces by "?" and what it keeps, and where clean_prefix may cut. Fixed
// cases cover the edges of each replaced range, then a sweep over the code points confirms that
// the ranges have no gaps, and shared tables of hostile names tie the result to the CSV form. The
// rule for counting is the same throughout: a well-formed character that is unsafe becomes one
// "?", while ill-formed input gives one per byte.
TEST(CleanText, ControlsMarksAndInvalidBytesBecomeQuestionMarks) {
    // Literals such as "\xC2\x9B" "2J" are split because a hex escape swallows all hex digits that
    // follow it. The string holding a zero byte needs its length given, or it would end at that
    // byte.
    const std::pair<std::string, std::string> cases[] = {
        {"plain-name", "plain-name"},
        {"", ""},
        {"\x1b[2Jwipe", "?[2Jwipe"},
        {"tab\there", "tab?here"},
        {"bell\x07\x7f", "bell??"},
        {"\x01\x1f\x20~", "?? ~"},
        {std::string("x\0y", 3), "x?y"},
        {"line\nnew", "line?new"},
        {"cr\r\n", "cr??"},
        // C1 controls as UTF-8: one character, one "?".
        {"\xC2\x9B" "2J", "?2J"},
        {"\xC2\x9D" "0;PWNED\xC2\x9C", "?0;PWNED?"},
        {"\xC2\x80\xC2\x9F", "??"},
        // Bytes 0x80 to 0x9F alone are invalid: each byte one "?".
        {"\x9B" "2J", "?2J"},
        {"\x80\x9F", "??"},
        {"\xC2\x7F", "??"},
        // The marks, and the characters on either side of each range.
        {"\xD8\x9B\xD8\x9C\xD8\x9D", "\xD8\x9B?\xD8\x9D"},                                 // U+061B to U+061D
        {"\xE2\x80\x8A\xE2\x80\x8B\xE2\x80\x8F\xE2\x80\x90", "\xE2\x80\x8A??\xE2\x80\x90"},  // U+200A to U+2010
        {"\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA7??"},                         // U+2027 to U+2029
        {"rlo \xE2\x80\xAA\xE2\x80\xAE\xE2\x80\xAF", "rlo ??\xE2\x80\xAF"},                 // U+202A, U+202E, U+202F
        {"\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAA", "\xE2\x81\xA5??\xE2\x81\xAA"},  // U+2065 to U+206A
        {"\xEF\xBB\xBE\xEF\xBB\xBF\xEF\xBC\x80", "\xEF\xBB\xBE?\xEF\xBC\x80"},              // U+FEFE to U+FF00
        // What stays: the rest of well-formed UTF-8.
        {"caf\xC3\xA9 \xC2\xA0 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xEF\xBF\xBD",
         "caf\xC3\xA9 \xC2\xA0 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
        // Ill-formed sequences: a "?" for every byte.
        {"\xFF\xFEok", "??ok"},
        {"\xE2\x80", "??"},
        {"\xF0\x9F\x98 x", "??? x"},
        {"\xC0\xAF", "??"},
        {"\xED\xA0\x80", "???"},
        {"\xF4\x90\x80\x80", "????"},
        {"\xC3\"", "?\""},
    };
    // Comparing in hex keeps raw control bytes out of the terminal when a case fails.
    for (const auto& [raw, clean] : cases) EXPECT_EQ(hex_of(clean_text(raw)), hex_of(clean)) << hex_of(raw);
}

TEST(CleanText, EveryCodePointIsKeptOrReplacedWhole) {
    // Spelled out again here instead of calling is_unsafe_code, so that a wrong range there shows
    // up as a mismatch.
    const auto unsafe = [](char32_t code) {
        return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || (code >= 0x200B && code <= 0x200F) ||
               (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
    };
    int mismatches = 0;
    // Stops after ten mismatches; one wrong range bound could otherwise report thousands of code
    // points.
    for (char32_t code = 0; code <= 0x10FFFF && mismatches < 10; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) continue;  // surrogates have no UTF-8 form
        const std::string text = utf8_of(code);
        const std::string want = unsafe(code) ? "?" : text;
        // Two checks in one: the text form and the predicate must both agree with the list above.
        if (clean_text(text) != want || is_unsafe_code(code) != unsafe(code)) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(code);
            ++mismatches;
        }
    }
}

TEST(CleanText, HostileNamesAsTheTextReportShowsThem) {
    // The expected value is the table's CSV form, so the text report and the CSV output must clean
    // a name alike.
    for (const HostileName& name : hostile_names()) EXPECT_EQ(hex_of(clean_text(name.raw)), hex_of(name.csv)) << name.what;
    for (const HostileName& name : terminal_attacks())
        EXPECT_EQ(hex_of(clean_text(name.raw)), hex_of(name.csv)) << name.what;
}

TEST(CleanPrefix, NeverEndsInsideASequence) {
    const std::string e_acute = "\xC3\xA9";
    const std::string emoji = "\xF0\x9F\x92\xBE";
    struct Case {
        std::string text;
        // A limit in bytes, not characters. With two emoji of 4 bytes each and a limit of 7, the
        // second has only 3 bytes of room and is dropped whole, leaving 4; with a limit of 3 even
        // the first does not fit and the result is empty.
        std::size_t max_bytes;
        std::string prefix;
    };
    const Case cases[] = {
        {"abc", 18, "abc"},
        {std::string(19, 'a'), 18, std::string(18, 'a')},
        {"x" + std::string(9 * 2, 'z'), 18, "x" + std::string(17, 'z')},
        {"x" + e_acute + e_acute, 2, "x"},
        {"x" + e_acute + e_acute, 3, "x" + e_acute},
        {emoji + emoji, 7, emoji},
        {emoji + emoji, 4, emoji},
        {emoji, 3, ""},
        {emoji, 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_of(clean_prefix(c.text, c.max_bytes)), hex_of(c.prefix)) << hex_of(c.text) << " " << c.max_bytes;
}

}  // namespace
