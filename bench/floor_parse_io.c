/* SPDX-License-Identifier: MIT */
#include "bench/floors.h"

#include <stdlib.h>
#include <string.h>

/* Labels are matched with their preceding newline, so cancelled_write_bytes is not taken for
   write_bytes; a missing label gives 0. */
void floor_parse_io(const char* text, unsigned long long* read_bytes, unsigned long long* write_bytes) {
    const char* r = strstr(text, "\nread_bytes: ");
    const char* w = strstr(text, "\nwrite_bytes: ");
    *read_bytes = r ? strtoull(r + 13, NULL, 10) : 0;
    *write_bytes = w ? strtoull(w + 14, NULL, 10) : 0;
}
