/* SPDX-License-Identifier: MIT */
/* Floor B: the least a sample costs when it keeps each io descriptor from
 * the first reading to the second: one getdents64 pass over /proc through
 * a large buffer; openat and read of io at the first reading; pread and
 * close at the second; openat, read and close of comm only for the busy
 * rows; the busy rows sorted. */
#define _GNU_SOURCE
#include "bench/floors.h"

#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

struct slot {
    int pid, fd;
    unsigned long long read_bytes, write_bytes;
};

struct record {
    int pid;
    unsigned long long read_delta, write_delta;
    char comm[16];
};

static struct slot* slots;
static struct record* records;
static size_t capacity;
static char listing[64 * 1024];

static int grow(size_t count) {
    if (count < capacity) return 1;
    capacity = capacity ? 2 * capacity : 1024;
    slots = realloc(slots, capacity * sizeof *slots);
    records = realloc(records, capacity * sizeof *records);
    return slots && records;
}

/* procfs builds an io file anew for each read from offset 0. */
static int parse(int fd, int again, unsigned long long* r, unsigned long long* w) {
    char buffer[512];
    const ssize_t got = again ? pread(fd, buffer, sizeof buffer - 1, 0) : read(fd, buffer, sizeof buffer - 1);
    if (got <= 0) return 0;
    buffer[got] = '\0';
    floor_parse_io(buffer, r, w);
    return 1;
}

static void admit(int dir, int pid, size_t* count) {
    char path[32];
    snprintf(path, sizeof path, "%d/io", pid);
    const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !grow(*count)) return;
    struct slot* slot = &slots[*count];
    slot->pid = pid;
    slot->fd = fd;
    if (parse(fd, 0, &slot->read_bytes, &slot->write_bytes)) ++*count;
    else close(fd);
}

static size_t first_reading(int dir) {
    size_t count = 0;
    for (ssize_t got; (got = getdents64(dir, listing, sizeof listing)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const struct dirent64* entry = (const struct dirent64*)(listing + at);
            at += entry->d_reclen;
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') admit(dir, atoi(entry->d_name), &count);
        }
    }
    return count;
}

static void read_comm(int dir, struct record* record) {
    char path[32];
    snprintf(path, sizeof path, "%d/comm", record->pid);
    const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? read(fd, record->comm, sizeof record->comm - 1) : -1;
    if (fd >= 0) close(fd);
    record->comm[got > 0 ? got : 0] = '\0';
}

static int busier(const void* a, const void* b) {
    const struct record* x = a;
    const struct record* y = b;
    const unsigned long long sx = x->read_delta + x->write_delta, sy = y->read_delta + y->write_delta;
    return sx < sy ? 1 : sx > sy ? -1 : 0;
}

int floor_kept_descriptors(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    const size_t count = first_reading(dir);
    const struct timespec sleep_for = {0, 1};
    nanosleep(&sleep_for, NULL);
    size_t busy = 0, idle = count;
    for (size_t i = 0; i < count; ++i) {
        unsigned long long r, w;
        const int ok = parse(slots[i].fd, 1, &r, &w);
        close(slots[i].fd);
        if (!ok) continue;
        const unsigned long long rd = r > slots[i].read_bytes ? r - slots[i].read_bytes : 0;
        const unsigned long long wd = w > slots[i].write_bytes ? w - slots[i].write_bytes : 0;
        /* Busy rows fill the front, idle ones the back. */
        struct record* record = rd + wd ? &records[busy++] : &records[--idle];
        record->pid = slots[i].pid;
        record->read_delta = rd;
        record->write_delta = wd;
    }
    for (size_t i = 0; i < busy; ++i) read_comm(dir, &records[i]);
    qsort(records, busy, sizeof *records, busier);
    close(dir);
    return (int)count;
}
