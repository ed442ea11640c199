// SPDX-License-Identifier: MIT
#include "sampler/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sampler/logic_output.h"
#include "sampler/recording_schema.h"
#include "sampler/sqlite_db.h"
#include "toolkit/fs/checked_file.h"

namespace {

// Decides whether a path, or a database already open, is a recording this build can use, and
// builds the names, URIs and error lines that go with one. The check of a path goes from the
// directory entries to the header bytes; the check of an open database asks SQLite for the same
// two numbers and then looks for the tables. Both end in one verdict function, so they agree on
// what a recording is. The functions share no state and pass results on as a RecordingCheck.
constexpr std::size_t kHeaderBytes = 100;
// The explicit length keeps the zero byte at the end as part of the magic; a view made from the
// literal alone would stop before it.
constexpr std::string_view kMagic("SQLite format 3\0", 16);

// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the bits
// already gathered. Bytes 00 00 01 02 give 258.
uint32_t big_endian_at(std::string_view bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

RecordingCheck state(RecordingState kind, int error = 0, int schema = 0) { return {kind, error, schema}; }

// The application id is tested first, so another program's database with a high version is
// not_recording and not newer_schema. Version 0, which SQLite reports where none was set, is no
// recording either.
RecordingCheck verdict(uint32_t application_id, int64_t version) {
    if (application_id != recording_application_id || version < 1) return state(RecordingState::not_recording);
    // The version is capped at 1 << 30 before the cast, so that it fits an int whatever 64-bit
    // value came in.
    if (version > recording_schema_version)
        return state(RecordingState::newer_schema, 0, static_cast<int>(version > 1 << 30 ? 1 << 30 : version));
    return state(RecordingState::recording);
}

// A companion may be missing or a regular file, nothing else.
int companion_error(const std::string& path) {
    const int error = check_regular_entry(AT_FDCWD, path);
    return error == ENOENT ? 0 : error;
}

// pread may return less than asked, so it is repeated from where it stopped. End of file or an
// error ends the loop, and the string is cut to what arrived: a 40-byte file gives 40 bytes, which
// the size test in check_recording_header turns down.
std::string read_header(int fd) {
    std::string bytes(kHeaderBytes, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

bool has_table(sqlite3* db, const char* name) {
    Statement statement(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    statement.bind(1, std::string_view(name));
    return statement.ok() && statement.step() == SQLITE_ROW;
}

}  // namespace

RecordingCheck check_recording_header(std::string_view header) {
    if (header.size() < kHeaderBytes || header.substr(0, kMagic.size()) != kMagic)
        return state(RecordingState::not_recording);
    // SQLite keeps the application id at offset 68 and the user version at 60, both big-endian.
    // The version is signed: FF FF FF FF becomes -1 here and fails the test for at least 1.
    return verdict(big_endian_at(header, 68), static_cast<int32_t>(big_endian_at(header, 60)));
}

RecordingCheck check_recording_file(const std::string& path) {
    const int entry = check_regular_entry(AT_FDCWD, path);
    // A missing file does not end the check yet: a link at its -wal or -shm name still makes the
    // path unusable instead of merely missing.
    if (entry != 0 && entry != ENOENT) return state(RecordingState::unusable, entry);
    // SQLite would open these through a link at them: never a recording's.
    for (const char* kind : {"wal", "shm"})
        if (const int error = companion_error(recording_companion(path, kind)); error != 0)
            return state(RecordingState::unusable, error);
    if (entry == ENOENT) return state(RecordingState::missing, ENOENT);
    CheckedFileOptions options;
    options.access = O_RDONLY;
    const CheckedFile file = open_checked_file(path, options);
    if (file.fd < 0) return state(RecordingState::unusable, file.error);
    const std::string header = read_header(file.fd);
    ::close(file.fd);
    return check_recording_header(header);
}

RecordingCheck check_open_recording(sqlite3* db) {
    const auto application_id = query_integer(db, "PRAGMA application_id");
    const auto version = query_integer(db, "PRAGMA user_version");
    if (!application_id || !version) return state(RecordingState::not_recording);
    const RecordingCheck check = verdict(static_cast<uint32_t>(*application_id), *version);
    if (check.state != RecordingState::recording) return check;
    // The tables are looked for last, once the schema is known to be one this build reads, so a
    // newer recording is reported as newer even if its tables differ.
    for (const char* table : recording_tables)
        if (!has_table(db, table)) return state(RecordingState::not_recording);
    return check;
}

std::string recording_error_line(const std::string& path, const RecordingCheck& check) {
    switch (check.state) {
        case RecordingState::not_recording:
            return format_to_string("iotally: error: %s is not an iotally recording", path.c_str());
        case RecordingState::newer_schema:
            return format_to_string("iotally: error: recording %s has schema %d; this iotally reads up to %d",
                                    path.c_str(), check.schema, recording_schema_version);
        case RecordingState::missing:
        case RecordingState::unusable:
        case RecordingState::recording:
            break;
    }
    // A check that carries no errno would print the text for error 0, so EINVAL takes its place.
    return format_to_string("iotally: error: cannot open recording %s: %s", path.c_str(),
                            file_error_text(check.error == 0 ? EINVAL : check.error).c_str());
}

std::string recording_uri(const std::string& path, std::string_view query) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // An empty authority before an absolute path, so that one starting
    // with "//" is not read as a host.
    std::string uri = !path.empty() && path.front() == '/' ? "file://" : "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                           std::strchr("/-._~", c) != nullptr;
        // strchr also finds the zero that ends its list, so a zero byte would count as plain
        // without the second test.
        if (plain && byte != 0) {
            uri += c;
            continue;
        }
        uri += '%';
        // The high four bits come first, then the low four: '?' is 0x3F and becomes %3F, so it
        // cannot start the query early.
        uri += hex[byte >> 4];
        uri += hex[byte & 15];
    }
    if (!query.empty()) {
        uri += '?';
        uri += query;
    }
    return uri;
}

std::string recording_lock_path(const std::string& path) { return path + ".lock"; }

std::string recording_companion(const std::string& path, const char* kind) { return path + '-' + kind; }
