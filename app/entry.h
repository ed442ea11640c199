// SPDX-License-Identifier: MIT
#pragma once
// The program's entry: common options, dispatch to a logic command, a
// console sample or the window, and the exit status.

int iotally_main(int argc, char** argv);
