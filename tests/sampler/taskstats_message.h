// SPDX-License-Identifier: MIT
#pragma once
// Netlink messages laid out as the kernel sends them, for the record
// parser's tests and its fuzz corpus: a TASKSTATS exit message holds one
// AGGR_PID attribute (the thread's pid and its taskstats structure), and
// after the last thread of a multi-threaded process an AGGR_TGID one.

#include <linux/acct.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct ThreadExit {
    uint32_t tid = 0, tgid = 0, ppid = 0, uid = 0;
    std::string comm;
    uint64_t read_bytes = 0, write_bytes = 0, cancelled_write_bytes = 0;
    uint32_t begin_seconds = 0;
    bool last = false;        // the last thread: AGROUP set
    bool group_record = false;  // followed by the group's record (a multi-threaded process)
    uint16_t version = 13;
    std::size_t stats_size = sizeof(taskstats);  // a newer kernel's structure is longer, an older one shorter
};

inline void put_attribute(std::vector<unsigned char>& out, uint16_t type, const void* data, std::size_t size) {
    nlattr head{};
    head.nla_type = type;
    head.nla_len = static_cast<uint16_t>(NLA_HDRLEN + size);
    const std::size_t at = out.size();
    out.resize(at + NLA_ALIGN(head.nla_len), 0);
    std::memcpy(out.data() + at, &head, sizeof head);
    if (size > 0) std::memcpy(out.data() + at + NLA_HDRLEN, data, size);
}

inline std::vector<unsigned char> nested(uint16_t id_type, uint32_t id, const std::vector<unsigned char>& stats) {
    std::vector<unsigned char> inner;
    put_attribute(inner, id_type, &id, sizeof id);
    put_attribute(inner, TASKSTATS_TYPE_STATS, stats.data(), stats.size());
    return inner;
}

inline std::vector<unsigned char> stats_bytes(const ThreadExit& e) {
    taskstats stats{};
    stats.version = e.version;
    stats.ac_pid = e.tid;
    stats.ac_ppid = e.ppid;
    stats.ac_uid = e.uid;
    // The kernel fills the whole field; a name of 32 bytes has no NUL.
    std::memcpy(stats.ac_comm, e.comm.data(), std::min(e.comm.size(), sizeof stats.ac_comm));
    stats.read_bytes = e.read_bytes;
    stats.write_bytes = e.write_bytes;
    stats.cancelled_write_bytes = e.cancelled_write_bytes;
    stats.ac_btime = e.begin_seconds;
    stats.ac_btime64 = e.begin_seconds;
    stats.ac_tgid = e.tgid;
    stats.ac_flag = e.last ? AGROUP : 0;
    std::vector<unsigned char> bytes(e.stats_size, 0xEE);
    std::memcpy(bytes.data(), &stats, std::min(sizeof stats, e.stats_size));
    return bytes;
}

// One exit message from the family with this id, as the kernel builds it.
inline std::vector<unsigned char> exit_message(uint16_t family, const ThreadExit& e, uint8_t command = TASKSTATS_CMD_NEW) {
    std::vector<unsigned char> message(NLMSG_HDRLEN + GENL_HDRLEN, 0);
    genlmsghdr generic{};
    generic.cmd = command;
    generic.version = TASKSTATS_GENL_VERSION;
    std::memcpy(message.data() + NLMSG_HDRLEN, &generic, sizeof generic);
    const std::vector<unsigned char> pid = nested(TASKSTATS_TYPE_PID, e.tid, stats_bytes(e));
    put_attribute(message, TASKSTATS_TYPE_AGGR_PID, pid.data(), pid.size());
    if (e.group_record) {
        // The group's record carries no I/O bytes.
        ThreadExit group;
        group.version = e.version;
        const std::vector<unsigned char> tgid = nested(TASKSTATS_TYPE_TGID, e.tgid, stats_bytes(group));
        put_attribute(message, TASKSTATS_TYPE_AGGR_TGID, tgid.data(), tgid.size());
    }
    nlmsghdr head{};
    head.nlmsg_len = static_cast<uint32_t>(message.size());
    head.nlmsg_type = family;
    std::memcpy(message.data(), &head, sizeof head);
    return message;
}
