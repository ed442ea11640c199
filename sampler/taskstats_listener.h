// SPDX-License-Identifier: MIT
#pragma once
// The kernel's exit records, heard as they come: a generic netlink
// "TASKSTATS" socket registered for the exits on every CPU, read by a
// thread of its own throughout the window, so that a storm of short
// processes does not fill the socket while the run sleeps or reads /proc.
//
// Registering needs CAP_NET_ADMIN in the initial user, pid and network
// namespaces; it can also succeed where no record ever comes (a private
// network namespace). So the listener forks a child that ends at once and
// waits up to a second for its record before it counts as working. The
// kernel drops records when the socket's buffer is full; as root the
// buffer is raised past the usual limit, and the drops are counted.
//
// Use:
//   TaskstatsListener exits;
//   if (listener_open(exits, "/sys") == ListenerState::on) ...
//   ... the first reading ...
//   listener_start(exits);                 // the thread that reads on
//   listener_take(exits, records, lost);   // at each reading
//   listener_close(exits);                 // also done when it goes
//
// The thread starts after the first reading: while a process has more
// than one thread, each growth of its descriptor table waits for an RCU
// grace period, and the first reading opens thousands of descriptors.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sampler/taskstats_record.h"

enum class ListenerState {
    off,       // not opened, or closed
    on,        // records come
    refused,   // registering was refused: no CAP_NET_ADMIN, or not the initial namespaces
    silent,    // registered, but the probe's record did not come within a second
    missing,   // no netlink socket or no TASKSTATS family in this kernel
};

struct TaskstatsListener {
    TaskstatsListener() = default;
    TaskstatsListener(const TaskstatsListener&) = delete;
    TaskstatsListener& operator=(const TaskstatsListener&) = delete;
    ~TaskstatsListener();

    ListenerState state = ListenerState::off;
    int socket = -1;
    uint16_t family = 0;
    std::string cpus;   // the CPU list registered, as "0-15"
    int wake[2] = {-1, -1};  // closing writes a byte here, which ends the thread
    std::thread reader;
    uint32_t sequence = 0;

    // Shared with the thread, under the mutex.
    std::mutex mutex;
    std::vector<ExitRecord> queue;
    uint64_t drops_taken = 0;   // the socket's drop count at the last take
    uint64_t overruns = 0;      // ENOBUFS answers, where the drop count cannot be read
    uint64_t received = 0;      // records received since the listener opened
};

// Opens the socket, registers for the CPUs listed in
// <sys_root>/devices/system/cpu/possible and probes. Anything but on
// leaves nothing open. Records wait in the socket until they are taken or
// the thread starts.
ListenerState listener_open(TaskstatsListener& listener, const std::string& sys_root);

// Starts the thread that empties the socket as records come; nothing
// unless on, or when it runs already.
void listener_start(TaskstatsListener& listener);

// Moves every record received since the last take into out (also those
// still waiting in the socket) and gives the number the kernel dropped
// meanwhile.
void listener_take(TaskstatsListener& listener, std::vector<ExitRecord>& out, uint64_t& lost);

// CPU time of the listening thread so far, in seconds; 0 when it is off.
double listener_cpu_seconds(TaskstatsListener& listener);

// Deregisters, stops the thread and closes everything.
void listener_close(TaskstatsListener& listener);
