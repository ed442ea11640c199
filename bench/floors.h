/* SPDX-License-Identifier: MIT */
/* Two floors for the cost of one sample of /proc with a near-zero window:
 * bare C making only the system calls each way of reading needs. Each
 * returns the number of processes read at the first reading. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int floor_open_each_time(void);   /* A */
int floor_kept_descriptors(void); /* B */

/* Each process's own counters (floor_thread_files.c): through its one
 * thread's file or the whole-process file by its thread count, and through
 * every thread's own file. */
int floor_thread_files(void);
int floor_every_thread(void);

/* read_bytes and write_bytes of one io file's text (0 when missing). */
void floor_parse_io(const char* text, unsigned long long* read_bytes, unsigned long long* write_bytes);

#ifdef __cplusplus
}
#endif
