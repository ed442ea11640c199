// SPDX-License-Identifier: MIT
#pragma once
// A process's threads under <pid>/task, relative to an open root.
//
// Kernel facts: <pid>/task/<tid>/io holds that thread's own counters,
// never those of the children it reaped, and a thread's bytes leave its
// file when it ends (the whole-process <pid>/io keeps them, and adds the
// counters of every child the process reaps). The directory <pid>/task
// has a link count of two plus the number of threads, also through a
// descriptor opened with O_PATH, which fstat reads without listing it; a
// reaped process's directory counts no thread.

#include <cstdint>

#include "sampler/proc_sampler.h"

// <pid>/task as a descriptor for fstat alone (O_PATH, close-on-exec); -1
// with errno when it cannot be had (ENOENT in a tree without task
// directories).
int open_task_dir(int dir_fd, int32_t pid);

// The number of threads from the link count of an open task directory, or
// of <pid>/task by path; 0 when there is none (the process is gone), -1
// with errno when the directory cannot be looked at.
int thread_count(int task_fd);
int thread_count_at(int dir_fd, int32_t pid);

// <pid>/task/<tid>/io, opened for reading; -1 with errno.
int open_thread_io(int dir_fd, int32_t pid, int32_t tid);

// The counters of every thread of pid but `except`, each read from its own
// file and summed (a thread that ends meanwhile adds nothing). False when
// the task directory cannot be listed.
bool read_other_threads(int dir_fd, int32_t pid, int32_t except, ProcIoValues& sum);
