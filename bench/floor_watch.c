/* SPDX-License-Identifier: MIT */
/* The least a watch run must do, as a floor for the watch benchmark: a
 * baseline reading, then for every report one listing of /proc
 * (getdents64), one pread per kept io descriptor, openat for pids that are
 * new since the last listing (their first values are their baseline),
 * close for the gone, and comm for the rows shown.
 * usage: floor_watch REPORTS TOP */
#define _GNU_SOURCE
#include "bench/floors.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

struct entry {
    int pid;
    int fd;
    unsigned long long read_bytes, write_bytes;
    unsigned long long moved;
};

static struct entry* entries;
static struct entry* next_entries;
static int entry_count;
static int* listed;
static int listed_count;
static int capacity;
static char dir_buffer[1 << 18];

static void grow(int want) {
    if (want <= capacity) return;
    capacity = want * 2;
    entries = realloc(entries, sizeof *entries * (size_t)capacity);
    next_entries = realloc(next_entries, sizeof *next_entries * (size_t)capacity);
    listed = realloc(listed, sizeof *listed * (size_t)capacity);
    if (!entries || !next_entries || !listed) exit(1);
}

/* Numeric names of the directory, in the order procfs gives: by pid. */
static void list_pids(int dir_fd) {
    listed_count = 0;
    lseek(dir_fd, 0, SEEK_SET);
    for (;;) {
        const long got = syscall(SYS_getdents64, dir_fd, dir_buffer, sizeof dir_buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const unsigned short length = *(unsigned short*)(dir_buffer + at + 16);
            const char* name = dir_buffer + at + 19;
            if (name[0] >= '1' && name[0] <= '9') {
                grow(listed_count + 1);
                listed[listed_count++] = atoi(name);
            }
            at += length;
        }
    }
}

static int read_counters(int fd, unsigned long long* read_bytes, unsigned long long* write_bytes) {
    char text[1024];
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    text[got] = '\0';
    floor_parse_io(text, read_bytes, write_bytes);
    return 1;
}

static void open_new(int dir_fd, struct entry* e, int pid) {
    char path[32];
    snprintf(path, sizeof path, "%d/io", pid);
    e->pid = pid;
    e->moved = 0;
    e->fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    if (e->fd < 0 || !read_counters(e->fd, &e->read_bytes, &e->write_bytes)) e->read_bytes = e->write_bytes = 0;
}

static void read_kept(struct entry* e) {
    unsigned long long r = 0, w = 0;
    e->moved = 0;
    if (e->fd < 0 || !read_counters(e->fd, &r, &w)) return;
    e->moved = (r > e->read_bytes ? r - e->read_bytes : 0) + (w > e->write_bytes ? w - e->write_bytes : 0);
    e->read_bytes = r;
    e->write_bytes = w;
}

/* One reading: kept pids read again, new ones opened, gone ones closed. */
static void reading(int dir_fd) {
    list_pids(dir_fd);
    int old = 0, count = 0;
    for (int i = 0; i < listed_count; ++i) {
        while (old < entry_count && entries[old].pid < listed[i]) {
            if (entries[old].fd >= 0) close(entries[old].fd);
            ++old;
        }
        struct entry* e = &next_entries[count++];
        if (old < entry_count && entries[old].pid == listed[i]) {
            *e = entries[old++];
            read_kept(e);
        } else {
            open_new(dir_fd, e, listed[i]);
        }
    }
    for (; old < entry_count; ++old)
        if (entries[old].fd >= 0) close(entries[old].fd);
    struct entry* swap = entries;
    entries = next_entries;
    next_entries = swap;
    entry_count = count;
}

/* The busiest top entries, then their names. */
static void show(int dir_fd, int top) {
    int shown[64];
    int count = 0;
    for (int i = 0; i < entry_count; ++i) {
        if (entries[i].moved == 0) continue;
        int at;
        if (count < top) at = count++;
        else if (entries[shown[top - 1]].moved < entries[i].moved) at = top - 1;
        else continue;
        while (at > 0 && entries[shown[at - 1]].moved < entries[i].moved) {
            shown[at] = shown[at - 1];
            --at;
        }
        shown[at] = i;
    }
    for (int i = 0; i < count; ++i) {
        char path[32], name[256];
        snprintf(path, sizeof path, "%d/comm", entries[shown[i]].pid);
        const int fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = read(fd, name, sizeof name - 1);
        close(fd);
        if (got > 0) name[got] = '\0';
    }
}

int main(int argc, char** argv) {
    const int reports = argc == 3 ? atoi(argv[1]) : -1;
    int top = argc == 3 ? atoi(argv[2]) : 0;
    if (reports < 0 || top < 1) {
        fprintf(stderr, "usage: floor_watch REPORTS TOP\n");
        return 2;
    }
    if (top > 64) top = 64;
    /* Room for a descriptor per process, as the program under test takes. */
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int dir_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 1;
    reading(dir_fd);
    for (int i = 0; i < reports; ++i) {
        reading(dir_fd);
        show(dir_fd, top);
    }
    return 0;
}
