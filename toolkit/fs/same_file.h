// SPDX-License-Identifier: MIT
#pragma once
// Whether two paths name one file, so that two outputs of one run never
// write into each other.

#include <string>

// By device and inode when both paths exist (a hard link, a linked
// directory, another spelling of the same path). Otherwise by the paths
// themselves: each made absolute, the part of it that exists resolved as
// the kernel would, the rest normalised (".", ".." and doubled slashes
// taken out), so "./logs/../f" and "f" are one file before either exists.
bool names_same_file(const std::string& a, const std::string& b);
