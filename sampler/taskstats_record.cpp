// SPDX-License-Identifier: MIT
#include "sampler/taskstats_record.h"

#include <linux/acct.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>

#include <algorithm>
#include <cstring>

namespace {

// Every read copies: a buffer handed in need not be aligned.
template <class T>
T load(const unsigned char* at) {
    // Nothing here checks the range: a caller must first know that sizeof(T) bytes are left at
    // this address.
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Calls each(type, payload, size) for every whole attribute; stops at one
// that claims more than is left.
template <class Each>
void for_each_attribute(const unsigned char* at, std::size_t size, Each&& each) {
    while (size >= NLA_HDRLEN) {
        const nlattr head = load<nlattr>(at);
        // The lower bound keeps the payload size below from wrapping around, and keeps a length of
        // 0 from looping here forever. The upper bound keeps each() inside the buffer.
        if (head.nla_len < NLA_HDRLEN || head.nla_len > size) return;
        // The mask strips the nested and byte-order flag bits, so a type compares equal whether or
        // not the sender set them.
        each(static_cast<uint16_t>(head.nla_type & NLA_TYPE_MASK), at + NLA_HDRLEN,
             static_cast<std::size_t>(head.nla_len - NLA_HDRLEN));
        // nla_len leaves out the padding to 4 bytes: a length of 6 steps by 8. The last attribute
        // may come without its padding, so step can exceed size; returning then keeps the unsigned
        // subtraction from wrapping.
        const std::size_t step = NLA_ALIGN(head.nla_len);
        if (step >= size) return;
        at += step;
        size -= step;
    }
}

// Calls each(header, payload, size) for every whole message.
template <class Each>
void for_each_message(const unsigned char* at, std::size_t size, Each&& each) {
    while (size >= NLMSG_HDRLEN) {
        const nlmsghdr head = load<nlmsghdr>(at);
        // The same two bounds as for attributes; a message cut off by the end of the buffer ends
        // the walk, and those before it have already been handed on.
        if (head.nlmsg_len < NLMSG_HDRLEN || head.nlmsg_len > size) return;
        each(head, at + NLMSG_HDRLEN, static_cast<std::size_t>(head.nlmsg_len - NLMSG_HDRLEN));
        const std::size_t step = NLMSG_ALIGN(head.nlmsg_len);
        if (step >= size) return;
        at += step;
        size -= step;
    }
}

// The record fields from a taskstats structure of any version: a shorter
// one (an older kernel) is read as far as it goes, a longer one's tail is
// not looked at. False when it ends before the I/O counters.
bool take_stats(const unsigned char* at, std::size_t size, ExitRecord& record) {
    // The structure grows at its end, so this one bound covers each field read below without a
    // version check of its own.
    constexpr std::size_t io_end = offsetof(taskstats, cancelled_write_bytes) + sizeof(uint64_t);
    if (size < io_end) return false;
    // Zeroed first, so fields past the end of a shorter input read as 0.
    taskstats stats{};
    std::memcpy(&stats, at, std::min(size, sizeof stats));
    record.tid = static_cast<int32_t>(stats.ac_pid);
    record.ppid = static_cast<int32_t>(stats.ac_ppid);
    record.uid = stats.ac_uid;
    // A name that fills the whole array has no terminator, hence the bounded length.
    record.comm.assign(stats.ac_comm, strnlen(stats.ac_comm, sizeof stats.ac_comm));
    record.read_bytes = stats.read_bytes;
    record.write_bytes = stats.write_bytes;
    record.cancelled_write_bytes = stats.cancelled_write_bytes;
    record.begin_seconds = stats.ac_btime;
    constexpr std::size_t tgid_end = offsetof(taskstats, ac_tgid) + sizeof(uint32_t);
    // Both tests are needed: the version says the field has this meaning, the size says its bytes
    // really arrived. Otherwise tgid stays 0 and group_end false.
    if (stats.version >= 12 && size >= tgid_end) {
        record.tgid = static_cast<int32_t>(stats.ac_tgid);
        record.group_end = (stats.ac_flag & AGROUP) != 0;
    }
    constexpr std::size_t btime64_end = offsetof(taskstats, ac_btime64) + sizeof(uint64_t);
    // Replaces the 32-bit begin time stored above, so it has to come after it.
    if (stats.version >= 10 && size >= btime64_end) record.begin_seconds = stats.ac_btime64;
    return true;
}

// One thread's pid and statistics, nested in an AGGR_PID attribute.
bool take_thread(const unsigned char* at, std::size_t size, ExitRecord& record) {
    bool stats = false;
    int32_t pid = 0;
    for_each_attribute(at, size, [&](uint16_t type, const unsigned char* payload, std::size_t length) {
        if (type == TASKSTATS_TYPE_PID && length >= sizeof(uint32_t)) pid = static_cast<int32_t>(load<uint32_t>(payload));
        else if (type == TASKSTATS_TYPE_STATS) stats = take_stats(payload, length, record);
    });
    // Applied after the walk, so the attribute's pid wins over ac_pid in whichever order the two
    // attributes come.
    if (stats && pid > 0) record.tid = pid;
    return stats && record.tid > 0;
}

// Grows the message by the padded length but writes the unpadded one into the header: 10 bytes of
// data give nla_len 14 and 16 more bytes, the last two zero. As nla_len has 16 bits, size can be
// at most 65531.
void append_attribute(std::vector<unsigned char>& message, uint16_t type, const void* data, std::size_t size) {
    nlattr head{};
    head.nla_type = type;
    head.nla_len = static_cast<uint16_t>(NLA_HDRLEN + size);
    const std::size_t at = message.size();
    message.resize(at + NLA_ALIGN(head.nla_len), 0);
    std::memcpy(message.data() + at, &head, sizeof head);
    std::memcpy(message.data() + at + NLA_HDRLEN, data, size);
}

// Starts a message with its two headers, 16 and 4 bytes, and leaves the total length at 0. The
// caller appends its attributes and then calls finish().
std::vector<unsigned char> request(uint16_t type, uint16_t flags, uint32_t sequence, uint8_t command) {
    std::vector<unsigned char> message(NLMSG_HDRLEN + GENL_HDRLEN, 0);
    genlmsghdr generic{};
    generic.cmd = command;
    generic.version = 1;
    std::memcpy(message.data() + NLMSG_HDRLEN, &generic, sizeof generic);
    nlmsghdr head{};
    head.nlmsg_type = type;
    head.nlmsg_flags = flags;
    head.nlmsg_seq = sequence;
    std::memcpy(message.data(), &head, sizeof head);
    return message;
}

// Must come last: the length is taken from the message as it stands, so an attribute appended
// later would lie outside it.
void finish(std::vector<unsigned char>& message) {
    const uint32_t length = static_cast<uint32_t>(message.size());
    std::memcpy(message.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
}

}  // namespace

std::size_t parse_exit_messages(const void* data, std::size_t size, uint16_t family, std::vector<ExitRecord>& out) {
    std::size_t appended = 0;
    for_each_message(static_cast<const unsigned char*>(data), size,
                     [&](const nlmsghdr& head, const unsigned char* payload, std::size_t length) {
        // Family 0 is what parse_family_id gives for "not found", so it matches nothing. The
        // length test has to precede the load of the generic header below.
        if (head.nlmsg_type != family || family == 0 || length < GENL_HDRLEN) return;
        if (load<genlmsghdr>(payload).cmd != TASKSTATS_CMD_NEW) return;
        ExitRecord record;
        bool thread = false;
        bool group = false;
        // The walk just collects what is present; the decision waits until its end, so the order
        // of the two aggregates does not matter.
        for_each_attribute(payload + GENL_HDRLEN, length - GENL_HDRLEN,
                           [&](uint16_t type, const unsigned char* inner, std::size_t inner_length) {
            if (type == TASKSTATS_TYPE_AGGR_PID) thread = take_thread(inner, inner_length, record);
            else if (type == TASKSTATS_TYPE_AGGR_TGID) group = true;
        });
        // A message with a group aggregate but no usable thread statistics appends nothing.
        if (!thread) return;
        // The group record follows a multi-threaded process's last thread.
        record.group_end = record.group_end || group;
        out.push_back(std::move(record));
        ++appended;
    });
    return appended;
}

// If the buffer holds several answers, the id from the last one is returned.
uint16_t parse_family_id(const void* data, std::size_t size) {
    uint16_t id = 0;
    for_each_message(static_cast<const unsigned char*>(data), size,
                     [&](const nlmsghdr& head, const unsigned char* payload, std::size_t length) {
        if (head.nlmsg_type != GENL_ID_CTRL || length < GENL_HDRLEN) return;
        if (load<genlmsghdr>(payload).cmd != CTRL_CMD_NEWFAMILY) return;
        for_each_attribute(payload + GENL_HDRLEN, length - GENL_HDRLEN,
                           [&](uint16_t type, const unsigned char* inner, std::size_t inner_length) {
            if (type == CTRL_ATTR_FAMILY_ID && inner_length >= sizeof(uint16_t)) id = load<uint16_t>(inner);
        });
    });
    return id;
}

int parse_acknowledgement(const void* data, std::size_t size, uint32_t sequence) {
    int answer = -1;
    for_each_message(static_cast<const unsigned char*>(data), size,
                     [&](const nlmsghdr& head, const unsigned char* payload, std::size_t length) {
        // The sequence number tells this request's answer from one to an earlier request still in
        // the socket.
        if (head.nlmsg_type != NLMSG_ERROR || head.nlmsg_seq != sequence || length < sizeof(int)) return;
        const int error = load<int>(payload);
        // The kernel sends errors as negative errno values: -13 becomes 13, and 0, the
        // acknowledgement, stays 0.
        answer = error <= 0 ? -error : error;
    });
    return answer;
}

std::vector<unsigned char> family_request(uint32_t sequence) {
    std::vector<unsigned char> message = request(GENL_ID_CTRL, NLM_F_REQUEST, sequence, CTRL_CMD_GETFAMILY);
    // sizeof counts the literal's terminating zero, which is sent as part of the name.
    append_attribute(message, CTRL_ATTR_FAMILY_NAME, TASKSTATS_GENL_NAME, sizeof TASKSTATS_GENL_NAME);
    finish(message);
    return message;
}

std::vector<unsigned char> cpumask_request(uint16_t family, uint32_t sequence, const std::string& cpus, bool add) {
    // NLM_F_ACK asks for an answer on success too, which parse_acknowledgement then reads; the
    // family lookup goes without it, as its reply is the answer.
    std::vector<unsigned char> message =
        request(family, NLM_F_REQUEST | NLM_F_ACK, sequence, TASKSTATS_CMD_GET);
    append_attribute(message, add ? TASKSTATS_CMD_ATTR_REGISTER_CPUMASK : TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK,
                     cpus.c_str(), cpus.size() + 1);
    finish(message);
    return message;
}
