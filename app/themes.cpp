// SPDX-License-Identifier: MIT
#include "app/themes.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Colours are written as 0xRRGGBB, the way palettes are published; they
// are split into bytes at compile time.
struct ThemeSource {
    // The lookup key, matched by strcmp, so case counts: "nord" is found and "Nord" is not.
    const char* name;
    const char* title;
    const char* description;
    // 1 for a dark theme, 0 for a light one; the listing takes its last word from this.
    std::uint8_t dark;
    // One colour per slot, tied to its slot by position alone, so swapping two values in a row
    // swaps their roles without any compile error.
    std::uint32_t hex[kThemeSlots];
};

// Row order is the order of the public table and the listing. Keep kThemeCount equal to the number
// of rows: a surplus row does not compile, but a missing one would be filled with zeros, leaving a
// null name for find_theme to compare. A row short of colours is likewise filled up with black.
constexpr ThemeSource kSources[kThemeCount] = {
    {"github-dark", "GitHub Dark",
     "GitHub Primer dark; most-installed VS Code color theme family.", 1,
     {0x0d1117, 0xe6edf3, 0x161b22, 0x2f81f7, 0x1f6feb, 0x30363d, 0x8b949e, 0x3fb950, 0xd29922,
      0xf85149, 0x2f81f7, 0x3fb950, 0xd29922, 0xf85149, 0xbc8cff, 0x39c5cf, 0xdb6d28, 0xf778ba}},
    {"one-dark", "One Dark",
     "Atom One Dark blue-grey dark theme.", 1,
     {0x282c34, 0xabb2bf, 0x21252b, 0x61afef, 0x3e4451, 0x4b5263, 0x828997, 0x98c379, 0xe5c07b,
      0xe06c75, 0x61afef, 0x98c379, 0xe5c07b, 0xe06c75, 0xc678dd, 0x56b6c2, 0xd19a66, 0xabb2bf}},
    {"dracula", "Dracula",
     "Dark purple-grey with candy-bright pink, purple, green and cyan.", 1,
     {0x282a36, 0xf8f8f2, 0x343746, 0xbd93f9, 0x44475a, 0x44475a, 0x6272a4, 0x50fa7b, 0xf1fa8c,
      0xff5555, 0xbd93f9, 0x50fa7b, 0xf1fa8c, 0xff5555, 0xff79c6, 0x8be9fd, 0xffb86c, 0xf8f8f2}},
    {"monokai", "Monokai",
     "Sublime-era olive-black with hot pink, lime and orange.", 1,
     {0x272822, 0xf8f8f2, 0x3e3d31, 0x66d9ef, 0x49483e, 0x75715e, 0xa59f85, 0xa6e22e, 0xe6db74,
      0xf92672, 0x66d9ef, 0xa6e22e, 0xe6db74, 0xf92672, 0xae81ff, 0xa1efe4, 0xfd971f, 0xf8f8f2}},
    {"tokyo-night", "Tokyo Night",
     "Deep blue-black city-night palette with neon blue and violet.", 1,
     {0x1a1b26, 0xc0caf5, 0x24283b, 0x7aa2f7, 0x292e42, 0x3b4261, 0x9aa5ce, 0x9ece6a, 0xe0af68,
      0xf7768e, 0x7aa2f7, 0x9ece6a, 0xe0af68, 0xf7768e, 0xbb9af7, 0x7dcfff, 0xff9e64, 0x73daca}},
    {"catppuccin-mocha", "Catppuccin Mocha",
     "Soothing pastel dark flavour of Catppuccin.", 1,
     {0x1e1e2e, 0xcdd6f4, 0x313244, 0xcba6f7, 0x45475a, 0x585b70, 0xa6adc8, 0xa6e3a1, 0xf9e2af,
      0xf38ba8, 0x89b4fa, 0xa6e3a1, 0xf9e2af, 0xf38ba8, 0xcba6f7, 0x94e2d5, 0xfab387, 0xf5c2e7}},
    {"nord", "Nord",
     "Arctic north-bluish polar-night and frost palette.", 1,
     {0x2e3440, 0xeceff4, 0x3b4252, 0x88c0d0, 0x434c5e, 0x4c566a, 0xd8dee9, 0xa3be8c, 0xebcb8b,
      0xbf616a, 0x88c0d0, 0xa3be8c, 0xebcb8b, 0xbf616a, 0xb48ead, 0x8fbcbb, 0xd08770, 0x81a1c1}},
    {"solarized-dark", "Solarized Dark",
     "CIELAB-designed low-contrast teal-on-navy classic.", 1,
     {0x002b36, 0x93a1a1, 0x073642, 0x268bd2, 0x073642, 0x586e75, 0x839496, 0x859900, 0xb58900,
      0xdc322f, 0x268bd2, 0x859900, 0xb58900, 0xdc322f, 0x6c71c4, 0x2aa198, 0xcb4b16, 0xd33682}},
    {"gruvbox-dark", "Gruvbox Dark",
     "Warm retro-groove browns, cream, mustard and orange.", 1,
     {0x282828, 0xebdbb2, 0x3c3836, 0x83a598, 0x504945, 0x665c54, 0xbdae93, 0xb8bb26, 0xfabd2f,
      0xfb4934, 0x83a598, 0xb8bb26, 0xfabd2f, 0xfb4934, 0xd3869b, 0x8ec07c, 0xfe8019, 0xebdbb2}},
    {"github-light", "GitHub Light",
     "GitHub Primer light; familiar white and blue-grey.", 0,
     {0xffffff, 0x1f2328, 0xf6f8fa, 0x0969da, 0xddf4ff, 0xd0d7de, 0x59636e, 0x1a7f37, 0x9a6700,
      0xcf222e, 0x0969da, 0x1a7f37, 0x9a6700, 0xcf222e, 0x8250df, 0x1b7c83, 0xbc4c00, 0xbf3989}},
    {"catppuccin-latte", "Catppuccin Latte",
     "Pastel light flavour of Catppuccin.", 0,
     {0xeff1f5, 0x4c4f69, 0xe6e9ef, 0x8839ef, 0xccd0da, 0xbcc0cc, 0x5c5f77, 0x2f8a20, 0xdf8e1d,
      0xd20f39, 0x1e66f5, 0x2f8a20, 0xdf8e1d, 0xd20f39, 0x8839ef, 0x179299, 0xfe640b, 0xea76cb}},
    {"solarized-light", "Solarized Light",
     "Ink-on-cream Solarized counterpart sharing the accent set.", 0,
     {0xfdf6e3, 0x586e75, 0xeee8d5, 0x268bd2, 0xeee8d5, 0x93a1a1, 0x657b83, 0x6b7f00, 0xb58900,
      0xdc322f, 0x268bd2, 0x6b7f00, 0xb58900, 0xdc322f, 0x6c71c4, 0x2aa198, 0xcb4b16, 0xd33682}},
};

// Copies the text pointers as they are and unpacks each colour into red, green and blue bytes, in
// that order. The empty braces zero the colours before the loop fills them.
constexpr Theme make_theme(const ThemeSource& source) {
    Theme theme{source.name, source.title, source.description, source.dark, {}};
    for (int slot = 0; slot < kThemeSlots; ++slot) {
        // For 0x2f81f7 the shift by 16 leaves 0x2f, the shift by 8 leaves 0x2f81, which the mask
        // cuts to 0x81, and the unshifted value is masked to 0xf7.
        theme.colours[slot][0] = static_cast<std::uint8_t>((source.hex[slot] >> 16) & 0xff);
        theme.colours[slot][1] = static_cast<std::uint8_t>((source.hex[slot] >> 8) & 0xff);
        theme.colours[slot][2] = static_cast<std::uint8_t>(source.hex[slot] & 0xff);
    }
    return theme;
}

constexpr std::array<Theme, kThemeCount> make_table() {
    std::array<Theme, kThemeCount> table{};
    for (int i = 0; i < kThemeCount; ++i) {
        // The same index on both sides keeps the rows in source order.
        table[i] = make_theme(kSources[i]);
    }
    return table;
}

// Built at compile time, so it exists before any constructor can read it.
constexpr std::array<Theme, kThemeCount> kThemes = make_table();

}  // namespace

// Points at the first of kThemeCount records, which last as long as the program. No end marker
// follows them, so a caller has to stop by count.
const Theme* theme_table() { return kThemes.data(); }

// Scans the table from the start and returns a pointer into it, so the caller must not free the
// result. An unknown name gives null, as a null name does.
const Theme* find_theme(const char* name) {
    // Checked first because strcmp may not be given a null pointer.
    if (name == nullptr) {
        return nullptr;
    }
    for (const Theme& theme : kThemes) {
        if (std::strcmp(theme.name, name) == 0) {
            return &theme;
        }
    }
    return nullptr;
}

// Builds the whole listing in memory, so that it can be used as a string or printed; the title is
// not part of it.
std::string theme_listing_text() {
    std::string text = "Available themes (--theme <name> or QUARLE_THEME=<name>):\n";
    for (const Theme& theme : kThemes) {
        // Holds 159 characters and the terminator. The longest line now, Dracula's, takes 95; one
        // that did not fit would be cut short by snprintf and lose its newline.
        char line[160];
        // Names are padded to 20 columns so the descriptions line up: "nord" gets 16 spaces, and
        // the longest names, at 16 characters, get 4. A name over 20 would push its description to
        // the right.
        std::snprintf(line, sizeof line, "  %-20s %s (%s)\n", theme.name, theme.description,
                      theme.dark != 0 ? "dark" : "light");
        text += line;
    }
    return text;
}

// The temporary string lives until fputs returns, so its c_str pointer stays valid. fputs adds no
// newline, and the text already ends with one.
void print_theme_listing(std::FILE* stream) { std::fputs(theme_listing_text().c_str(), stream); }
