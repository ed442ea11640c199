// SPDX-License-Identifier: MIT
// The exit record parser on any bytes: whatever it takes for a record,
// written out again as the kernel lays records out, must read back the
// same; the controller's answers are looked for in the same bytes. The
// first two bytes are the family id, the rest the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sampler/taskstats_record.h"
#include "tests/sampler/taskstats_message.h"

namespace {

bool same(const ExitRecord& a, const ExitRecord& b) {
    return a.tid == b.tid && a.tgid == b.tgid && a.ppid == b.ppid && a.uid == b.uid && a.comm == b.comm &&
           a.read_bytes == b.read_bytes && a.write_bytes == b.write_bytes &&
           a.cancelled_write_bytes == b.cancelled_write_bytes && a.group_end == b.group_end;
}

// A record as the kernel of this header's version sends it.
std::vector<unsigned char> message_of(uint16_t family, const ExitRecord& record) {
    ThreadExit e;
    e.tid = static_cast<uint32_t>(record.tid);
    e.tgid = static_cast<uint32_t>(record.tgid);
    e.ppid = static_cast<uint32_t>(record.ppid);
    e.uid = record.uid;
    e.comm = record.comm;
    e.read_bytes = record.read_bytes;
    e.write_bytes = record.write_bytes;
    e.cancelled_write_bytes = record.cancelled_write_bytes;
    e.last = record.group_end;
    return exit_message(family, e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    uint16_t family = 0;
    std::memcpy(&family, data, sizeof family);
    const uint8_t* bytes = data + 2;
    const std::size_t length = size - 2;
    std::vector<ExitRecord> records;
    const std::size_t appended = parse_exit_messages(bytes, length, family, records);
    if (appended != records.size()) std::abort();
    for (const ExitRecord& record : records) {
        if (record.tid <= 0 || record.comm.size() > 32 || record.comm.find('\0') != std::string::npos) std::abort();
        const std::vector<unsigned char> message = message_of(family, record);
        std::vector<ExitRecord> again;
        if (parse_exit_messages(message.data(), message.size(), family, again) != 1) std::abort();
        if (!same(again.front(), record)) std::abort();
    }
    parse_family_id(bytes, length);
    parse_acknowledgement(bytes, length, 1);
    return 0;
}
