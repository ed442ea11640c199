// SPDX-License-Identifier: MIT
#pragma once
// The twelve built-in colour themes, the lookup by name and the listing.

#include <cstdio>
#include <string>

#include "toolkit/draw/palette.h"

inline constexpr int kThemeCount = 12;

// The table in its fixed order; lookups and the listing walk it in this order.
const Theme* theme_table();

// The record whose name equals the given one byte for byte, or null.
const Theme* find_theme(const char* name);

// Header line, then one line per theme with its description and dark/light.
std::string theme_listing_text();
void print_theme_listing(std::FILE* stream);
