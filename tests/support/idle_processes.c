/* SPDX-License-Identifier: MIT */
/* Starts N idle child processes, prints "ready <last pid>" once they all
 * run, and waits for its standard input to close; then the children end
 * and are reaped. Each child waits on a pipe whose only write end this
 * process holds, so when it ends, killed or not, every child sees the end
 * of that pipe and exits too.
 * usage: idle_processes N */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void idle_child(int release[2]) {
    char byte;
    close(release[1]);
    close(0);
    close(1);
    while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

static void reap_all(void) {
    while (wait(NULL) > 0 || errno == EINTR) {
    }
}

int main(int argc, char** argv) {
    const long count = argc == 2 ? strtol(argv[1], NULL, 10) : -1;
    int release[2];
    pid_t last = 0;
    char byte;
    if (count < 0) {
        fprintf(stderr, "usage: idle_processes N\n");
        return 2;
    }
    if (pipe(release) != 0) {
        perror("idle_processes: pipe");
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        last = fork();
        if (last == 0) idle_child(release);
        if (last < 0) {
            fprintf(stderr, "idle_processes: fork after %ld children: %s\n", i, strerror(errno));
            close(release[1]);
            reap_all();
            return 1;
        }
    }
    printf("ready %ld\n", (long)last);
    fflush(stdout);
    while (read(0, &byte, 1) > 0 || errno == EINTR) {
    }
    close(release[1]);
    reap_all();
    return 0;
}
