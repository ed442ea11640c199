/* SPDX-License-Identifier: MIT */
/* Two floors for reading each process's own counters, in the manner of
 * floor B (descriptors kept from the first reading to the second, one
 * getdents64 pass over /proc, names and sorting left out as they are the
 * same for every way):
 * - per process, the system calls the program makes: an O_PATH descriptor
 *   of <pid>/task, whose link count (fstat) is two plus the threads; a
 *   process of one thread read through <tid>/io below it, one of more
 *   through <pid>/io; at the second reading fstat and pread again (the
 *   program lists only the pids started in between, none here);
 * - every thread: each thread's own task/<tid>/io, listed from the task
 *   directory and kept, read again at the second reading after listing the
 *   directory once more for threads started meanwhile. */
#define _GNU_SOURCE
#include "bench/floors.h"

#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct process_slot {
    int pid, task, io;
};

static struct process_slot* processes;
static int* threads;  /* kept thread descriptors */
static size_t process_capacity, thread_capacity;
static char listing[64 * 1024];
static char thread_listing[16 * 1024];

static int grow(void** items, size_t* capacity, size_t count, size_t size) {
    if (count < *capacity) return 1;
    const size_t wanted = *capacity ? 2 * *capacity : 1024;
    void* grown = realloc(*items, wanted * size);
    if (!grown) return 0;
    *items = grown;
    *capacity = wanted;
    return 1;
}

static void raise_limit(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

/* procfs builds an io file anew for each read from offset 0. */
static int parse(int fd, int again) {
    char buffer[512];
    unsigned long long r, w;
    const ssize_t got = again ? pread(fd, buffer, sizeof buffer - 1, 0) : read(fd, buffer, sizeof buffer - 1);
    if (got <= 0) return 0;
    buffer[got] = '\0';
    floor_parse_io(buffer, &r, &w);
    return 1;
}

static nlink_t links_of(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 ? info.st_nlink : 0;
}

/* Calls each(dir, pid) for every numeric entry of an open directory. */
static void for_each_pid(int dir, char* buffer, size_t size, void (*each)(int, int, void*), void* context) {
    lseek(dir, 0, SEEK_SET);
    for (ssize_t got; (got = getdents64(dir, buffer, size)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const struct dirent64* entry = (const struct dirent64*)(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') each(dir, atoi(entry->d_name), context);
        }
    }
}

static void admit_process(int dir, int pid, void* context) {
    size_t* count = context;
    char path[48];
    if (!grow((void**)&processes, &process_capacity, *count, sizeof *processes)) return;
    struct process_slot* slot = &processes[*count];
    snprintf(path, sizeof path, "%d/task", pid);
    slot->task = openat(dir, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (slot->task < 0) return;
    const int single = links_of(slot->task) == 3;
    snprintf(path, sizeof path, "%d/io", pid);
    slot->pid = pid;
    slot->io = openat(single ? slot->task : dir, path, O_RDONLY | O_CLOEXEC);
    if (slot->io >= 0 && parse(slot->io, 0)) {
        ++*count;
        return;
    }
    if (slot->io >= 0) close(slot->io);
    close(slot->task);
}

int floor_thread_files(void) {
    raise_limit();
    const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    size_t count = 0;
    for_each_pid(dir, listing, sizeof listing, admit_process, &count);
    const struct timespec sleep_for = {0, 1};
    nanosleep(&sleep_for, NULL);
    for (size_t i = 0; i < count; ++i) {
        links_of(processes[i].task);
        parse(processes[i].io, 1);
        close(processes[i].io);
        close(processes[i].task);
    }
    close(dir);
    return (int)count;
}

struct thread_walk {
    size_t* kept;
    int open_new;  /* the second reading opens only threads not kept */
};

static void admit_thread(int task, int tid, void* context) {
    struct thread_walk* walk = context;
    char path[32];
    if (!walk->open_new) return;
    if (!grow((void**)&threads, &thread_capacity, *walk->kept, sizeof *threads)) return;
    snprintf(path, sizeof path, "%d/io", tid);
    const int fd = openat(task, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (parse(fd, 0)) threads[(*walk->kept)++] = fd;
    else close(fd);
}

static void admit_threads(int dir, int pid, void* context) {
    size_t* count = context;
    char path[32];
    if (!grow((void**)&processes, &process_capacity, *count, sizeof *processes)) return;
    snprintf(path, sizeof path, "%d/task", pid);
    const int task = openat(dir, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (task < 0) return;
    processes[*count].pid = pid;
    processes[*count].task = task;
    ++*count;
}

int floor_every_thread(void) {
    raise_limit();
    const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    size_t count = 0, kept = 0;
    for_each_pid(dir, listing, sizeof listing, admit_threads, &count);
    struct thread_walk first = {&kept, 1};
    for (size_t i = 0; i < count; ++i)
        for_each_pid(processes[i].task, thread_listing, sizeof thread_listing, admit_thread, &first);
    const struct timespec sleep_for = {0, 1};
    nanosleep(&sleep_for, NULL);
    /* The second reading lists every task directory again, as a reading of
     * every thread must to find threads started in between. */
    size_t listed = kept;
    struct thread_walk again = {&listed, 0};
    for (size_t i = 0; i < count; ++i) {
        for_each_pid(processes[i].task, thread_listing, sizeof thread_listing, admit_thread, &again);
        close(processes[i].task);
    }
    for (size_t i = 0; i < kept; ++i) {
        parse(threads[i], 1);
        close(threads[i]);
    }
    close(dir);
    return (int)count;
}
