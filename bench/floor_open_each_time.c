/* SPDX-License-Identifier: MIT */
/* Floor A: the least a sample costs when it opens every file each time it
 * reads it: one directory pass; open, read and close of io at the first
 * reading; open, read and close of io and of comm for every process at the
 * second; one sort. */
#include "bench/floors.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The first reading stores a baseline per process in slots; after a one-nanosecond sleep, the
   second reads the same pids again and writes the differences to records, sorted busiest first.
   Both arrays share one capacity and grow together during the first reading, so the second needs
   no growth: it adds at most one record per slot. The result is the number of baselines, not of
   records. */
struct slot {
    int pid;
    unsigned long long read_bytes, write_bytes;
};

struct record {
    int pid;
    char comm[256];
    unsigned long long read_delta, write_delta;
};

static struct slot* slots;
static struct record* records;
static size_t capacity;

static int read_io(int pid, unsigned long long* read_bytes, unsigned long long* write_bytes) {
    char path[64], buffer[1024];
    snprintf(path, sizeof path, "/proc/%d/io", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (got <= 0) return 0;
    buffer[got] = '\0';
    floor_parse_io(buffer, read_bytes, write_bytes);
    return 1;
}

static void read_comm(int pid, char* comm) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? read(fd, comm, 255) : -1;
    if (fd >= 0) close(fd);
    /* A failed open or read leaves an empty name; the 255-byte read limit keeps room for the
       terminator. */
    comm[got > 0 ? got : 0] = '\0';
}

static int busier(const void* a, const void* b) {
    const struct record* x = a;
    const struct record* y = b;
    const unsigned long long sx = x->read_delta + x->write_delta, sy = y->read_delta + y->write_delta;
    /* Compared rather than subtracted, since a 64-bit difference may not fit the int result;
       larger sums sort first. */
    return sx < sy ? 1 : sx > sy ? -1 : 0;
}

static int grow(size_t count) {
    /* Makes index count writable: with capacity 1024, count 1023 passes and count 1024 doubles it
       to 2048. */
    if (count < capacity) return 1;
    capacity = capacity ? 2 * capacity : 1024;
    slots = realloc(slots, capacity * sizeof *slots);
    records = realloc(records, capacity * sizeof *records);
    return slots && records;
}

int floor_open_each_time(void) {
    DIR* dir = opendir("/proc");
    if (!dir) return 0;
    size_t count = 0, rows = 0;
    for (const struct dirent* entry; (entry = readdir(dir));) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || !grow(count)) continue;
        slots[count].pid = atoi(entry->d_name);
        /* A failed read adds 0, so the next pid reuses this slot. */
        count += (size_t)read_io(slots[count].pid, &slots[count].read_bytes, &slots[count].write_bytes);
    }
    closedir(dir);
    const struct timespec sleep_for = {0, 1};
    nanosleep(&sleep_for, NULL);
    for (size_t i = 0; i < count; ++i) {
        unsigned long long r, w;
        /* A process that ended since its baseline yields no record. */
        if (!read_io(slots[i].pid, &r, &w)) continue;
        struct record* record = &records[rows++];
        record->pid = slots[i].pid;
        /* A baseline of 500 and a reading of 400 give 0, not a wrapped unsigned value. */
        record->read_delta = r > slots[i].read_bytes ? r - slots[i].read_bytes : 0;
        record->write_delta = w > slots[i].write_bytes ? w - slots[i].write_bytes : 0;
        read_comm(record->pid, record->comm);
    }
    qsort(records, rows, sizeof *records, busier);
    return (int)count;
}
