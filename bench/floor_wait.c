/* SPDX-License-Identifier: MIT */
/* The least a watch run that reads each process's I/O wait must do, as a
 * floor for the wait benchmark: what floor_watch does (a listing of /proc,
 * one pread per kept io descriptor, openat for new pids, comm for the rows
 * shown), and besides it one pread per kept stat descriptor of every
 * thread, /proc/<pid>/task listed only for a process new at the reading
 * with more than one thread, or whose thread count (field 20 of any
 * thread's line) no longer matches the threads held. Field 42, the block
 * I/O wait, is summed per process. With "gated" each thread's schedstat is
 * read on a kept descriptor instead, and its stat only when the thread was
 * scheduled in since (the third number of schedstat moved), as iotally
 * reads them.
 * usage: floor_wait REPORTS TOP [gated] */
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
    unsigned long long read_bytes, write_bytes, moved;
    int thread_count;
    int* tids;
    int* stat_fds;
    int* sched_fds;
    unsigned long long* ticks;
    unsigned long long* runs;
    unsigned long long waited;
};

static struct entry* entries;
static struct entry* next_entries;
static int entry_count;
static int* listed;
static int listed_count;
static int capacity;
static char dir_buffer[1 << 18];
static int gated;

static void grow(int want) {
    if (want <= capacity) return;
    capacity = want * 2;
    entries = realloc(entries, sizeof *entries * (size_t)capacity);
    next_entries = realloc(next_entries, sizeof *next_entries * (size_t)capacity);
    listed = realloc(listed, sizeof *listed * (size_t)capacity);
    if (!entries || !next_entries || !listed) exit(1);
}

/* Numeric names of an open directory, into out; their count. */
static int list_numbers(int fd, int** out, int* room) {
    int count = 0;
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, dir_buffer, sizeof dir_buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const unsigned short length = *(unsigned short*)(dir_buffer + at + 16);
            const char* name = dir_buffer + at + 19;
            if (name[0] >= '1' && name[0] <= '9') {
                if (count == *room) {
                    *room = *room ? *room * 2 : 16;
                    *out = realloc(*out, sizeof **out * (size_t)*room);
                    if (!*out) exit(1);
                }
                (*out)[count++] = atoi(name);
            }
            at += length;
        }
    }
    return count;
}

static void list_pids(int dir_fd) {
    lseek(dir_fd, 0, SEEK_SET);
    int room = capacity;
    listed_count = list_numbers(dir_fd, &listed, &room);
    grow(room);
}

static int read_counters(int fd, unsigned long long* read_bytes, unsigned long long* write_bytes) {
    char text[1024];
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    text[got] = '\0';
    floor_parse_io(text, read_bytes, write_bytes);
    return 1;
}

/* Fields 20 and 42 of a stat line, after the last ')'. */
static int read_stat(int fd, int* threads, unsigned long long* ticks) {
    char text[1024];
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    text[got] = '\0';
    const char* at = strrchr(text, ')');
    if (!at) return 0;
    ++at;
    for (int field = 3; field <= 42; ++field) {
        while (*at == ' ') ++at;
        if (field == 20) *threads = atoi(at);
        if (field == 42) *ticks = strtoull(at, NULL, 10);
        while (*at && *at != ' ') ++at;
    }
    return 1;
}

/* The third number of schedstat. */
static int read_runs(int fd, unsigned long long* runs) {
    char text[128];
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    text[got] = '\0';
    const char* at = strrchr(text, ' ');
    *runs = at ? strtoull(at + 1, NULL, 10) : 0;
    return 1;
}

static void close_threads(struct entry* e) {
    for (int i = 0; i < e->thread_count; ++i) {
        close(e->stat_fds[i]);
        if (e->sched_fds[i] >= 0) close(e->sched_fds[i]);
    }
    free(e->tids);
    free(e->stat_fds);
    free(e->sched_fds);
    free(e->ticks);
    free(e->runs);
    e->tids = NULL;
    e->stat_fds = e->sched_fds = NULL;
    e->ticks = e->runs = NULL;
    e->thread_count = 0;
}

static void room_for_threads(struct entry* e, int count) {
    e->stat_fds = malloc(sizeof *e->stat_fds * (size_t)(count + 1));
    e->sched_fds = malloc(sizeof *e->sched_fds * (size_t)(count + 1));
    e->ticks = malloc(sizeof *e->ticks * (size_t)(count + 1));
    e->runs = malloc(sizeof *e->runs * (size_t)(count + 1));
    if (!e->stat_fds || !e->sched_fds || !e->ticks || !e->runs) exit(1);
}

/* Thread slot i of tid: schedstat (gated) and stat opened and read. */
static int open_thread(int dir_fd, struct entry* e, int i, int tid, int* threads) {
    char path[64];
    e->sched_fds[i] = -1;
    e->runs[i] = 0;
    if (gated) {
        snprintf(path, sizeof path, "%d/task/%d/schedstat", e->pid, tid);
        e->sched_fds[i] = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
        if (e->sched_fds[i] >= 0) read_runs(e->sched_fds[i], &e->runs[i]);
    }
    snprintf(path, sizeof path, "%d/task/%d/stat", e->pid, tid);
    e->stat_fds[i] = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    e->ticks[i] = 0;
    if (e->stat_fds[i] < 0 || !read_stat(e->stat_fds[i], threads, &e->ticks[i])) {
        if (e->stat_fds[i] >= 0) close(e->stat_fds[i]);
        if (e->sched_fds[i] >= 0) close(e->sched_fds[i]);
        return 0;
    }
    return 1;
}

/* Every thread of the process listed and opened; new ones count their
 * whole wait unless the process is new. */
static void relist(int dir_fd, struct entry* e, int fresh) {
    char path[64];
    snprintf(path, sizeof path, "%d/task", e->pid);
    const int task_fd = openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close_threads(e);
    if (task_fd < 0) return;
    int room = 0;
    int* tids = NULL;
    const int count = list_numbers(task_fd, &tids, &room);
    close(task_fd);
    e->tids = tids;
    room_for_threads(e, count);
    for (int i = 0; i < count; ++i) {
        int threads = 0;
        if (!open_thread(dir_fd, e, e->thread_count, tids[i], &threads)) continue;
        e->tids[e->thread_count] = tids[i];  /* in place: never ahead of i */
        if (!fresh) e->waited += e->ticks[e->thread_count];
        ++e->thread_count;
    }
}

static void read_threads(int dir_fd, struct entry* e, int fresh) {
    int threads = -1, failed = 0;
    e->waited = 0;
    for (int i = 0; i < e->thread_count; ++i) {
        if (e->sched_fds[i] >= 0) {
            unsigned long long runs = 0;
            if (!read_runs(e->sched_fds[i], &runs)) {
                failed = 1;
                continue;
            }
            if (runs != 0 && runs == e->runs[i]) continue;
            e->runs[i] = runs;
        }
        unsigned long long ticks = 0;
        if (!read_stat(e->stat_fds[i], &threads, &ticks)) {
            failed = 1;
            continue;
        }
        e->waited += ticks > e->ticks[i] ? ticks - e->ticks[i] : 0;
        e->ticks[i] = ticks;
    }
    if (failed || (threads != -1 && threads != e->thread_count)) relist(dir_fd, e, fresh);
}

/* A new process: its main thread alone when it is the only one. */
static void first_threads(int dir_fd, struct entry* e) {
    int threads = 0;
    room_for_threads(e, 1);
    e->tids = malloc(sizeof *e->tids);
    if (!e->tids) exit(1);
    if (open_thread(dir_fd, e, 0, e->pid, &threads)) {
        e->tids[0] = e->pid;
        e->thread_count = 1;
        if (threads == 1) return;
    }
    relist(dir_fd, e, 1);
}

static void open_new(int dir_fd, struct entry* e, int pid) {
    char path[32];
    snprintf(path, sizeof path, "%d/io", pid);
    memset(e, 0, sizeof *e);
    e->pid = pid;
    e->fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    if (e->fd < 0 || !read_counters(e->fd, &e->read_bytes, &e->write_bytes)) e->read_bytes = e->write_bytes = 0;
    first_threads(dir_fd, e);
}

static void read_kept(int dir_fd, struct entry* e) {
    unsigned long long r = 0, w = 0;
    e->moved = 0;
    if (e->fd >= 0 && read_counters(e->fd, &r, &w)) {
        e->moved = (r > e->read_bytes ? r - e->read_bytes : 0) + (w > e->write_bytes ? w - e->write_bytes : 0);
        e->read_bytes = r;
        e->write_bytes = w;
    }
    read_threads(dir_fd, e, 0);
}

static void forget(struct entry* e) {
    if (e->fd >= 0) close(e->fd);
    close_threads(e);
}

/* One reading: kept pids read again, new ones opened, gone ones closed. */
static void reading(int dir_fd) {
    list_pids(dir_fd);
    int old = 0, count = 0;
    for (int i = 0; i < listed_count; ++i) {
        while (old < entry_count && entries[old].pid < listed[i]) forget(&entries[old++]);
        struct entry* e = &next_entries[count++];
        if (old < entry_count && entries[old].pid == listed[i]) {
            *e = entries[old++];
            read_kept(dir_fd, e);
        } else {
            open_new(dir_fd, e, listed[i]);
        }
    }
    while (old < entry_count) forget(&entries[old++]);
    struct entry* swap = entries;
    entries = next_entries;
    next_entries = swap;
    entry_count = count;
}

/* The busiest top entries by bytes or wait, then their names. */
static void show(int dir_fd, int top) {
    int shown[64];
    int count = 0;
    for (int i = 0; i < entry_count; ++i) {
        const unsigned long long key = entries[i].moved + entries[i].waited;
        if (key == 0) continue;
        int at;
        if (count < top) at = count++;
        else if (entries[shown[top - 1]].moved + entries[shown[top - 1]].waited < key) at = top - 1;
        else continue;
        while (at > 0 && entries[shown[at - 1]].moved + entries[shown[at - 1]].waited < key) {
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
    const int reports = argc >= 3 ? atoi(argv[1]) : -1;
    int top = argc >= 3 ? atoi(argv[2]) : 0;
    gated = argc == 4 && strcmp(argv[3], "gated") == 0;
    if (reports < 0 || top < 1 || argc > 4 || (argc == 4 && !gated)) {
        fprintf(stderr, "usage: floor_wait REPORTS TOP [gated]\n");
        return 2;
    }
    if (top > 64) top = 64;
    /* Room for a descriptor per process and thread, as the program under
     * test takes. */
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
