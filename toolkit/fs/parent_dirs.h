// SPDX-License-Identifier: MIT
#pragma once
// Directories that lead to a file, created before the file is opened. Used
// by the CSV logs and the PNG writer alike, so it sits below both.

#include <string>

// Creates every directory on the way to the file, shortest first: for each
// "/" after the first character, the prefix before it unless that prefix is
// empty or ".". Failures are ignored; a real problem shows when the file is
// opened.
void make_parent_dirs(const std::string& path);
