// SPDX-License-Identifier: MIT
#pragma once
// The kernel's exit records, as generic netlink "TASKSTATS" hands them to
// a listener: one message per exiting thread, with the thread's own
// counters. Pure: bytes in, records out; the socket is the listener's.
//
// Kernel facts the records carry: read and write bytes are the thread's
// own (never its children's), rounded down to 1 KiB; the begin time is
// whole seconds; the group-exit record that follows the last thread of a
// multi-threaded process carries no I/O bytes, and is not a record here.
// The thread group id and the flag that marks a process's last thread
// came with version 12 of the record; older records give tgid 0.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One thread that ended.
struct ExitRecord {
    int32_t tid = 0;
    int32_t tgid = 0;  // its process; 0 in records older than version 12
    int32_t ppid = 0;  // the process's parent when the thread ended
    uint32_t uid = 0;
    std::string comm;  // the name's bytes as the kernel kept them, cleaned by whoever shows them
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
    uint64_t cancelled_write_bytes = 0;
    uint64_t begin_seconds = 0;  // real-time clock, whole seconds
    bool group_end = false;      // the last thread of its process: the process ended
};

// The exit records of a buffer of netlink messages from the family with
// this id, appended to out; anything else (other families, other commands,
// attributes cut short, a truncated message) is skipped. Returns how many
// were appended.
std::size_t parse_exit_messages(const void* data, std::size_t size, uint16_t family, std::vector<ExitRecord>& out);

// The family id in the controller's answer to a family lookup; 0 when the
// buffer holds none.
uint16_t parse_family_id(const void* data, std::size_t size);

// The answer to a request with this sequence number: 0 for an
// acknowledgement, a positive errno for an error, -1 when the buffer holds
// neither.
int parse_acknowledgement(const void* data, std::size_t size, uint32_t sequence);

// Requests, as the bytes a netlink socket sends: the lookup of the
// "TASKSTATS" family, and registering (or deregistering) for the exit
// records of the CPUs in a list such as "0-15", with an acknowledgement.
std::vector<unsigned char> family_request(uint32_t sequence);
std::vector<unsigned char> cpumask_request(uint16_t family, uint32_t sequence, const std::string& cpus, bool add);
