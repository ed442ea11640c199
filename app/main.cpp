// SPDX-License-Identifier: MIT
#include "app/entry.h"

// Passes the command line to iotally_main and returns its status.
int main(int argc, char** argv) { return iotally_main(argc, argv); }
