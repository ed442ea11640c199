// SPDX-License-Identifier: MIT
#include "sampler/watch_view.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace {

// One row for both the fitting and the padding test. Text and expected result are bytes, while the
// width is in terminal cells, so the two lengths may differ.
struct FitCase {
    const char* name;
    std::string text;
    int columns;
    bool utf8;
    std::string fitted;
};

TEST(FitToColumns, CellsAndCleaning) {
    // Bytes that form no valid character give one '?' each, so a surrogate's three bytes give
    // three; a valid but unwanted character gives one for the whole, as C1 does. Some literals are
    // split after a hex escape because a following b or 2 would be read as another hex digit.
    const FitCase cases[] = {
        {"ascii fits", "abc", 3, true, "abc"},
        {"ascii cut", "abcdef", 4, true, "abcd"},
        {"no room", "abc", 0, true, ""},
        {"negative room", "abc", -5, true, ""},
        {"two-byte letter is one cell", "d\xc3\xa9j\xc3\xa0", 4, true, "d\xc3\xa9j\xc3\xa0"},
        {"cut keeps whole characters", "\xc3\xa9\xc3\xa9\xc3\xa9", 2, true, "\xc3\xa9\xc3\xa9"},
        {"wide letter takes two cells", "a\xe6\xbc\xa2" "b", 3, true, "a\xe6\xbc\xa2"},
        {"wide letter never half shown", "a\xe6\xbc\xa2", 2, true, "a"},
        {"four-byte emoji", "\xf0\x9f\x98\x80!", 3, true, "\xf0\x9f\x98\x80!"},
        {"invalid byte", "a\xff" "b", 5, true, "a?b"},
        {"lone continuation", "\x80x", 5, true, "?x"},
        {"overlong slash", "\xc0\xaf", 5, true, "??"},
        {"overlong three-byte", "\xe0\x80\xaf", 5, true, "???"},
        {"surrogate", "\xed\xa0\x80", 5, true, "???"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 5, true, "????"},
        {"truncated at the end", "ab\xe6\xbc", 5, true, "ab??"},
        {"C1 control", "\xc2\x9b" "2J", 5, true, "?2J"},
        {"escape and bell", "\x1b[2J\x07", 9, true, "?[2J?"},
        {"delete", "a\x7f", 5, true, "a?"},
        {"bidirectional and zero-width marks", "\xe2\x80\xae" "cba\xe2\x80\x8b\xe2\x81\xa6", 9, true, "?cba??"},
        {"separators and byte order mark", "a\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xd8\x9c", 9, true, "a????"},
        {"one byte per cell without UTF-8", "d\xc3\xa9j", 5, false, "d??j"},
        {"C1 byte without UTF-8", "\x9b" "2J", 5, false, "?2J"},
    };
    for (const FitCase& c : cases) EXPECT_EQ(fit_to_columns(c.text, c.columns, c.utf8), c.fitted) << c.name;
}

// Cutting to whole characters can leave a cell over: in two columns, "a" and a two-cell letter
// keep the "a" and fill the second cell with a space.
TEST(PadToColumns, ColumnsOfExactlyTheWidth) {
    const FitCase cases[] = {
        {"short is padded", "ab", 4, true, "ab  "},
        {"wide letter counts two", "\xe6\xbc\xa2", 4, true, "\xe6\xbc\xa2  "},
        {"wide letter that does not fit leaves a space", "a\xe6\xbc\xa2", 2, true, "a "},
        {"long is cut", "abcdef", 3, true, "abc"},
        {"cleaned", "\x1b[", 3, true, "?[ "},
    };
    for (const FitCase& c : cases) EXPECT_EQ(pad_to_columns(c.text, c.columns, c.utf8), c.fitted) << c.name;
}

TEST(WatchStampLine, UtcWithTruncatedMilliseconds) {
    // 999999999 ns must stay .999, since rounding would give 1000 ms and carry into the next
    // second. 1000000 ns is one millisecond and keeps its leading zeros, .001.
    const std::pair<timespec, const char*> cases[] = {
        {{1797922252, 250999999}, "# 2026-12-22T06:50:52.250Z\n"},
        {{1797922252, 999999999}, "# 2026-12-22T06:50:52.999Z\n"},
        {{0, 1000000}, "# 1970-01-01T00:00:00.001Z\n"},
        {{951782400, 0}, "# 2000-02-29T00:00:00.000Z\n"},
    };
    for (const auto& [time, line] : cases) EXPECT_EQ(watch_stamp_line(time), line) << time.tv_sec;
}

}  // namespace
