// SPDX-License-Identifier: MIT
#pragma once
// What a full-screen view does with its terminal besides drawing, the same
// for the live view and a replay: reading the keys typed, and Ctrl-Z.

#include <vector>

#include "app/terminal.h"
#include "app/view_keys.h"

// The keys typed since the last read, decoded, without waiting. False once
// input has ended (or failed other than for want of bytes): it is then
// read no more.
bool read_typed_keys(const Terminal& terminal, KeyDecoder& decoder, std::vector<Key>& keys);

// Ctrl-Z: the terminal as it was, stopped as Ctrl-Z stops any program,
// and the view's terminal back once continued. False when it cannot be
// entered again.
bool suspend_view(Terminal& terminal);
