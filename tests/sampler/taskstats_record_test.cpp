// SPDX-License-Identifier: MIT
// The exit record parser on messages laid out as the kernel sends them:
// what each record says, records of older and newer kernels, and every
// way a buffer can be cut short or hold something else. Then the
// controller's answers and the requests sent to it.
#include "sampler/taskstats_record.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sampler/taskstats_message.h"

namespace {

// Builds messages byte by byte, hands them to the parsers and compares what comes out. The record
// tests start from single, change a few fields, let exit_message lay them out and, for several in
// one buffer, chain them with joined. parse also checks the returned count against the vector, and
// text_of turns a record into one string, so that one comparison covers its fields. The expected
// strings repeat the numbers in single, so a change there must be carried into them. The last two
// tests cover the family lookup, acknowledgements and the requests, whose headers are copied in
// and out with memcpy.
constexpr uint16_t family = 27;

std::vector<ExitRecord> parse(const std::vector<unsigned char>& bytes, uint16_t from = family) {
    std::vector<ExitRecord> records;
    const std::size_t appended = parse_exit_messages(bytes.data(), bytes.size(), from, records);
    // An EXPECT, as gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(appended, records.size());
    return records;
}

// Adds no padding between messages. None is needed, as put_attribute pads to 4 bytes and both
// headers are multiples of 4, so the next header starts aligned, where netlink expects it.
std::vector<unsigned char> joined(std::initializer_list<std::vector<unsigned char>> messages) {
    std::vector<unsigned char> bytes;
    for (const std::vector<unsigned char>& message : messages) bytes.insert(bytes.end(), message.begin(), message.end());
    return bytes;
}

// The only thread of its process: tid equals tgid, and last puts AGROUP into ac_flag, which shows
// as " end" in the expected text.
ThreadExit single(uint32_t pid) {
    ThreadExit e;
    e.tid = e.tgid = pid;
    e.ppid = 1;
    e.uid = 1000;
    e.comm = "dd";
    e.read_bytes = 4096;
    e.write_bytes = 52428800;
    e.cancelled_write_bytes = 8192;
    e.begin_seconds = 1797922250;
    e.last = true;
    return e;
}

std::string text_of(const ExitRecord& r) {
    return std::to_string(r.tid) + "/" + std::to_string(r.tgid) + " ppid " + std::to_string(r.ppid) + " uid " +
           std::to_string(r.uid) + " " + r.comm + " R " + std::to_string(r.read_bytes) + " W " +
           std::to_string(r.write_bytes) + " C " + std::to_string(r.cancelled_write_bytes) + " begin " +
           std::to_string(r.begin_seconds) + (r.group_end ? " end" : "");
}

TEST(TaskstatsRecord, WhatEachRecordSays) {
    // The 0 is overwritten below; single only supplies the counters. With last cleared this is a
    // thread whose process lives on, so its text has no " end".
    ThreadExit worker = single(0);
    worker.tid = 4243;
    worker.tgid = 4242;
    worker.comm = "worker-1";
    worker.last = false;
    ThreadExit leader = single(4242);
    leader.group_record = true;  // the last thread of a multi-threaded process
    leader.write_bytes = 0;
    // A comm of the whole 32 bytes has no NUL: it ends at the field's end.
    ThreadExit long_name = single(77);
    // stats_bytes copies at most the size of ac_comm, so 32 of the 40 letters arrive and no NUL
    // follows them.
    long_name.comm = std::string(40, 'n');
    const std::vector<ExitRecord> records =
        parse(joined({exit_message(family, single(31)), exit_message(family, worker), exit_message(family, leader),
                      exit_message(family, long_name)}));
    // Four messages with five structures in them: the leader's also carries an AGGR_TGID
    // attribute, which must not become a fifth record.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(text_of(records[0]), "31/31 ppid 1 uid 1000 dd R 4096 W 52428800 C 8192 begin 1797922250 end");
    EXPECT_EQ(text_of(records[1]), "4243/4242 ppid 1 uid 1000 worker-1 R 4096 W 52428800 C 8192 begin 1797922250");
    EXPECT_EQ(text_of(records[2]), "4242/4242 ppid 1 uid 1000 dd R 4096 W 0 C 8192 begin 1797922250 end")
        << "the group's own record adds no I/O bytes and no record";
    EXPECT_EQ(records[3].comm, std::string(32, 'n'));
}

// A newer kernel sends a longer structure, an older one a shorter; before
// version 12 there is no thread group id and no flag for the last thread,
// but the group's record still marks a multi-threaded process's end.
TEST(TaskstatsRecord, StructuresOfOtherVersions) {
    ThreadExit newer = single(10);
    newer.version = 17;
    // stats_bytes fills the 272 bytes past the known structure with 0xEE. The known fields must
    // still be read at their usual offsets and the tail ignored.
    newer.stats_size = sizeof(taskstats) + 272;
    ThreadExit older = single(11);
    older.version = 11;
    // Cut just before ac_tgid, so the thread group id reads as 0. AGROUP is still set in ac_flag,
    // yet the expected text has no " end": the flag does not count for this version.
    older.stats_size = offsetof(taskstats, ac_tgid);
    ThreadExit older_group = older;
    older_group.tid = 12;
    // Here " end" comes from the AGGR_TGID attribute alone. That attribute carries the id 11, but
    // the record is still expected to say 12/0.
    older_group.group_record = true;
    ThreadExit oldest = single(13);
    oldest.version = 6;
    // Ends right after the last I/O counter, 8 bytes long; too_short lacks just those 8 bytes. The
    // later ac_btime64 is cut off too, so the begin time has to come from ac_btime.
    oldest.stats_size = offsetof(taskstats, cancelled_write_bytes) + 8;
    ThreadExit too_short = single(14);
    too_short.stats_size = offsetof(taskstats, cancelled_write_bytes);
    const std::vector<ExitRecord> records = parse(joined({exit_message(family, newer), exit_message(family, older),
                                                          exit_message(family, older_group),
                                                          exit_message(family, oldest), exit_message(family, too_short)}));
    ASSERT_EQ(records.size(), 4u) << "a structure that ends before the I/O counters is no record";
    EXPECT_EQ(text_of(records[0]), "10/10 ppid 1 uid 1000 dd R 4096 W 52428800 C 8192 begin 1797922250 end");
    EXPECT_EQ(text_of(records[1]), "11/0 ppid 1 uid 1000 dd R 4096 W 52428800 C 8192 begin 1797922250");
    EXPECT_EQ(text_of(records[2]), "12/0 ppid 1 uid 1000 dd R 4096 W 52428800 C 8192 begin 1797922250 end");
    EXPECT_EQ(text_of(records[3]), "13/0 ppid 1 uid 1000 dd R 4096 W 52428800 C 8192 begin 1797922250");
}

TEST(TaskstatsRecord, AnythingElseIsSkipped) {
    const std::vector<unsigned char> good = exit_message(family, single(50));
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::size_t records;
    };
    // One byte is gone but nlmsg_len still gives the full size, so the message claims more than
    // the buffer holds.
    std::vector<unsigned char> cut_message(good.begin(), good.end() - 1);
    std::vector<unsigned char> bad_length = good;
    const uint32_t too_long = static_cast<uint32_t>(good.size() + 4);
    // nlmsg_len is the first field of the header, so copying to the start of the buffer replaces
    // just that.
    std::memcpy(bad_length.data(), &too_long, sizeof too_long);
    std::vector<unsigned char> tiny_attribute = good;
    // The outer attribute claims less than its header.
    const uint16_t two = 2;
    // nla_len comes first in nlattr. A length of 2 is below the 4 bytes of the header, so taking
    // the header off would leave a payload of -2 bytes.
    std::memcpy(tiny_attribute.data() + NLMSG_HDRLEN + GENL_HDRLEN, &two, sizeof two);
    // The two joined cases differ in what they guard: a foreign message must not end the walk, and
    // a cut one must not take back the record before it.
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"whole", good, 1},
        {"another family", exit_message(family + 1, single(51)), 0},
        {"another command", exit_message(family, single(52), TASKSTATS_CMD_GET), 0},
        {"message cut short", cut_message, 0},
        {"length past the buffer", bad_length, 0},
        {"attribute shorter than its header", tiny_attribute, 0},
        {"header alone", std::vector<unsigned char>(good.begin(), good.begin() + NLMSG_HDRLEN), 0},
        {"a good one after a foreign one", joined({exit_message(family + 1, single(53)), good}), 1},
        {"a good one before a cut one", joined({good, cut_message}), 1},
    };
    for (const Case& c : cases) {
        std::vector<ExitRecord> records;
        EXPECT_EQ(parse_exit_messages(c.bytes.data(), c.bytes.size(), family, records), c.records) << c.what;
        EXPECT_EQ(records.size(), c.records) << c.what;
    }
    std::vector<ExitRecord> records;
    // 0 is also what parse_family_id returns when it finds no id, so a failed lookup must not
    // match messages.
    EXPECT_EQ(parse_exit_messages(good.data(), good.size(), 0, records), 0u) << "family 0 is no family";
}

// The controller's answer to a family lookup, and acknowledgements.
TEST(TaskstatsRecord, ControllerAnswers) {
    std::vector<unsigned char> answer(NLMSG_HDRLEN + GENL_HDRLEN, 0);
    genlmsghdr generic{};
    generic.cmd = CTRL_CMD_NEWFAMILY;
    std::memcpy(answer.data() + NLMSG_HDRLEN, &generic, sizeof generic);
    // sizeof counts the NUL, so the name takes 10 bytes and is padded; the parser has to step over
    // that padding to reach the id.
    put_attribute(answer, CTRL_ATTR_FAMILY_NAME, TASKSTATS_GENL_NAME, sizeof TASKSTATS_GENL_NAME);
    const uint16_t id = 31;
    put_attribute(answer, CTRL_ATTR_FAMILY_ID, &id, sizeof id);
    nlmsghdr head{};
    head.nlmsg_len = static_cast<uint32_t>(answer.size());
    head.nlmsg_type = GENL_ID_CTRL;
    std::memcpy(answer.data(), &head, sizeof head);
    EXPECT_EQ(parse_family_id(answer.data(), answer.size()), 31);
    // The last 2 bytes are only padding after the id, which is still whole. The answer is refused
    // because nlmsg_len now runs past the buffer.
    EXPECT_EQ(parse_family_id(answer.data(), answer.size() - 2), 0) << "cut short";

    auto acknowledgement = [](uint32_t sequence, int error) {
        std::vector<unsigned char> message(NLMSG_HDRLEN + sizeof(nlmsgerr), 0);
        nlmsghdr h{};
        h.nlmsg_len = static_cast<uint32_t>(message.size());
        h.nlmsg_type = NLMSG_ERROR;
        h.nlmsg_seq = sequence;
        std::memcpy(message.data(), &h, sizeof h);
        // error is the first field of nlmsgerr, a negative errno or 0 for success. The copy of the
        // request's header behind it stays zero.
        std::memcpy(message.data() + NLMSG_HDRLEN, &error, sizeof error);
        return message;
    };
    const std::vector<unsigned char> refused = acknowledgement(7, -EPERM);
    const std::vector<unsigned char> accepted = acknowledgement(8, 0);
    // The errno comes back positive, 0 means accepted, and -1 means that this is not the answer to
    // that sequence number, so the three cannot be confused.
    EXPECT_EQ(parse_acknowledgement(refused.data(), refused.size(), 7), EPERM);
    EXPECT_EQ(parse_acknowledgement(accepted.data(), accepted.size(), 8), 0);
    EXPECT_EQ(parse_acknowledgement(accepted.data(), accepted.size(), 9), -1) << "another request's";
    EXPECT_EQ(parse_acknowledgement(answer.data(), answer.size(), 0), -1) << "no acknowledgement at all";
    EXPECT_EQ(parse_family_id(refused.data(), refused.size()), 0);
}

// What goes to the kernel: the lookup by name, and registering for a CPU
// list with an acknowledgement asked for.
TEST(TaskstatsRecord, Requests) {
    const std::vector<unsigned char> lookup = family_request(5);
    nlmsghdr head{};
    std::memcpy(&head, lookup.data(), sizeof head);
    EXPECT_EQ(head.nlmsg_len, lookup.size());
    EXPECT_EQ(head.nlmsg_type, GENL_ID_CTRL);
    EXPECT_EQ(head.nlmsg_seq, 5u);
    // The name starts 24 bytes in, after headers of 16, 4 and 4 bytes. The rest of the buffer may
    // hold the NUL and padding, so the text is cut at the first NUL.
    const std::string name(lookup.begin() + NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN, lookup.end());
    EXPECT_EQ(name.substr(0, name.find('\0')), TASKSTATS_GENL_NAME);

    for (const bool add : {true, false}) {
        const std::vector<unsigned char> request = cpumask_request(31, 6, "0-14", add);
        std::memcpy(&head, request.data(), sizeof head);
        EXPECT_EQ(head.nlmsg_len, request.size());
        EXPECT_EQ(head.nlmsg_type, 31);
        // Without NLM_F_ACK the kernel answers only a failure; with it, success brings an error of
        // 0, which parse_acknowledgement can read.
        EXPECT_EQ(head.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
        genlmsghdr generic{};
        std::memcpy(&generic, request.data() + NLMSG_HDRLEN, sizeof generic);
        EXPECT_EQ(generic.cmd, TASKSTATS_CMD_GET);
        nlattr attribute{};
        std::memcpy(&attribute, request.data() + NLMSG_HDRLEN + GENL_HDRLEN, sizeof attribute);
        EXPECT_EQ(attribute.nla_type,
                  add ? TASKSTATS_CMD_ATTR_REGISTER_CPUMASK : TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK);
        // Four characters and their NUL make 5, so the length is 9. Padding is not counted in
        // nla_len.
        EXPECT_EQ(attribute.nla_len, NLA_HDRLEN + 5);
        EXPECT_STREQ(reinterpret_cast<const char*>(request.data() + NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN), "0-14");
    }
}

}  // namespace
