// SPDX-License-Identifier: MIT
#include "app/themes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/app/app_expected_text.h"

namespace {

// Pins the theme table from several sides: sampled colours by name and slot, the order and flags
// of every entry, exact name lookup, and the printed listing. The cases below feed find_theme,
// whose result goes on to theme_slot, so a wrong name fails before any colour is compared. The
// listing is captured in memory and compared whole, so a change to the printed text must be
// matched in the expected text.
struct SlotCase {
    const char* theme;
    int slot;
    RGB expected;
};

// One slot per theme, spread over both halves of the palette.
const SlotCase kSlotCases[] = {
    {"github-dark", 0, {13, 17, 23}},         {"one-dark", 4, {62, 68, 81}},
    {"dracula", 16, {255, 184, 108}},         {"monokai", 9, {249, 38, 114}},
    {"tokyo-night", 17, {115, 218, 202}},     {"catppuccin-mocha", 3, {203, 166, 247}},
    {"nord", 5, {76, 86, 106}},               {"solarized-dark", 2, {7, 54, 66}},
    {"gruvbox-dark", 12, {250, 189, 47}},     {"github-light", 6, {89, 99, 110}},
    {"catppuccin-latte", 7, {47, 138, 32}},   {"solarized-light", 14, {108, 113, 196}},
    {"nord", 0, {46, 52, 64}},                {"github-light", 1, {31, 35, 40}},
};

TEST(ThemeTable, SlotsHoldTheirColours) {
    for (const SlotCase& c : kSlotCases) {
        const Theme* theme = find_theme(c.theme);
        // A miss ends the whole test here, because the next line dereferences the pointer.
        ASSERT_NE(theme, nullptr) << c.theme;
        EXPECT_EQ(theme_slot(*theme, c.slot), c.expected) << c.theme << " slot " << c.slot;
    }
}

TEST(ThemeTable, OrderNamesAndDarkFlags) {
    const char* names[kThemeCount] = {"github-dark",      "one-dark",       "dracula",      "monokai",
                                      "tokyo-night",      "catppuccin-mocha", "nord",       "solarized-dark",
                                      "gruvbox-dark",     "github-light",   "catppuccin-latte", "solarized-light"};
    const Theme* table = theme_table();
    for (int i = 0; i < kThemeCount; ++i) {
        EXPECT_STREQ(table[i].name, names[i]) << i;
        // The dark themes come first, at indexes 0 to 8; github-light at 9 is the first light one.
        EXPECT_EQ(table[i].dark, i < 9 ? 1 : 0) << names[i];
        // Compares addresses: the lookup must return the table's own entry, not an equal copy.
        EXPECT_EQ(find_theme(names[i]), &table[i]) << names[i];
    }
    EXPECT_STREQ(table[6].title, "Nord");
    EXPECT_STREQ(table[10].title, "Catppuccin Latte");
}

TEST(ThemeTable, LookupIsExactAndCaseSensitive) {
    const char* misses[] = {"Nord", "NORD", "nord ", " nord", "nor", "nordx", "", "github", "-nord"};
    for (const char* name : misses) {
        EXPECT_EQ(find_theme(name), nullptr) << "'" << name << "'";
    }
    EXPECT_EQ(find_theme(nullptr), nullptr);
    EXPECT_EQ(find_theme("nord"), &theme_table()[6]);
}

TEST(ThemeTable, ListingIsExact) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    print_theme_listing(stream);
    // The stream must be closed before buffer and size are read; the memory is then the caller's
    // to free.
    std::fclose(stream);
    const std::string listing(buffer, size);
    std::free(buffer);
    EXPECT_EQ(listing, kThemeListing);
}

}  // namespace
