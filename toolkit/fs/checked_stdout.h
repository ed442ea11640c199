// SPDX-License-Identifier: MIT
#pragma once
// Standard output with every write and flush checked. The first failure is
// kept so that the program's end can report it and choose the status; a
// closed pipe shows as EPIPE (with SIGPIPE ignored).

#include <string_view>

// Writes the bytes to stdout. After the first failure nothing more is
// written: the output is incomplete already. False on failure.
bool stdout_write(std::string_view bytes);

// Flushes stdout; false when this or an earlier write failed.
bool stdout_flush();

// errno of the first failed write or flush; 0 while everything went out.
int stdout_error();
