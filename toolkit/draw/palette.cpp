// SPDX-License-Identifier: MIT
#include "toolkit/draw/palette.h"

// Defines the two shared theme pointers, null until a theme is set.
const Theme* current_theme = nullptr;
const Theme* window_theme = nullptr;
