/* SPDX-License-Identifier: MIT */
/* Starts N idle child processes, prints "ready <last pid>" once they all
 * run, and waits for its standard input to close; then the children end
 * and are reaped. Each child waits on a pipe whose only write end this
 * process holds, so when it ends, killed or not, every child sees the end
 * of that pipe and exits too. With THREADS, each child runs that many
 * threads, all idle, before it says it is ready.
 * usage: idle_processes N [THREADS] */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void* idle_thread(void* unused) {
    (void)unused;
    for (;;) pause();
    return NULL;
}

/* The extra threads, with small stacks: thousands of them take little
 * memory. */
static int start_threads(long threads) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 64 * 1024) != 0) return 0;
    for (long i = 1; i < threads; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, &attr, idle_thread, NULL) != 0) return 0;
    }
    pthread_attr_destroy(&attr);
    return 1;
}

static void idle_child(int release[2], int ready[2], long threads) {
    char byte = 1;
    close(release[1]);
    close(ready[0]);
    close(0);
    close(1);
    if (!start_threads(threads)) _exit(1);
    while (write(ready[1], &byte, 1) < 0 && errno == EINTR) {
    }
    close(ready[1]);
    while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

static void reap_all(void) {
    while (wait(NULL) > 0 || errno == EINTR) {
    }
}

int main(int argc, char** argv) {
    const long count = argc >= 2 && argc <= 3 ? strtol(argv[1], NULL, 10) : -1;
    const long threads = argc == 3 ? strtol(argv[2], NULL, 10) : 1;
    int release[2], ready[2];
    pid_t last = 0;
    char byte;
    if (count < 0 || threads < 1) {
        fprintf(stderr, "usage: idle_processes N [THREADS]\n");
        return 2;
    }
    if (pipe(release) != 0 || pipe(ready) != 0) {
        perror("idle_processes: pipe");
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        last = fork();
        if (last == 0) idle_child(release, ready, threads);
        if (last < 0) {
            fprintf(stderr, "idle_processes: fork after %ld children: %s\n", i, strerror(errno));
            close(release[1]);
            reap_all();
            return 1;
        }
    }
    /* Every child says it runs all its threads, or ends: then the read
     * ends early and the set is not ready. */
    close(ready[1]);
    for (long i = 0; i < count; ++i)
        if (read(ready[0], &byte, 1) != 1) {
            fprintf(stderr, "idle_processes: a child could not start its threads\n");
            close(release[1]);
            reap_all();
            return 1;
        }
    close(ready[0]);
    printf("ready %ld\n", (long)last);
    fflush(stdout);
    while (read(0, &byte, 1) > 0 || errno == EINTR) {
    }
    close(release[1]);
    reap_all();
    return 0;
}
