// SPDX-License-Identifier: MIT
#include "sampler/csv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sampler/clean_text.h"
#include "toolkit/fs/checked_file.h"

CsvLogger frame_log;
std::mutex log_mutex;

namespace {

// The console log: one open file and the path it was opened with.
struct ConsoleLog {
    int fd = -1;
    std::string path;
    std::string pending;  // what goes out with the first row: the header of a new file, a missing newline
    bool hook_registered = false;
};

ConsoleLog console_log;

void console_exit_hook() { write_console_shutdown_row(); }

std::string frame_header(const std::vector<std::string>& columns) {
    std::string header = "timestamp,app,event";
    for (const std::string& column : columns) header += "," + column;
    return header;
}

void remove_line_end(char* line, LineEnd line_end) {
    if (line_end == LineEnd::cut_at_first_cr_lf) {
        line[std::strcspn(line, "\r\n")] = '\0';
        return;
    }
    std::size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) line[--length] = '\0';
}

// Both logs refuse a foreign file with the same words. The line quoted
// is whatever the file holds: cleaned, as it goes to a terminal.
std::string refusal(const std::string& path, const HeaderCheck& check, const std::string& expected) {
    return "logging file " + path + " exists with different header '" + clean_text(check.line) + "', expected '" +
           expected + "'; refusing to append/truncate";
}

std::string write_failure(const std::string& path, int error) {
    return "cannot write logging file " + path + ": " + std::strerror(error);
}

// False only when the file's last byte is there and is not a line feed.
bool ends_with_line_feed(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0 || info.st_size == 0) return true;
    char last = '\n';
    return ::pread(fd, &last, 1, info.st_size - 1) != 1 || last == '\n';
}

// A log opened once (see checked_file.h): its header is read and its rows
// are appended through the same descriptor. Every row is one write(2) of
// our own, so no half row can linger in a buffer after a failure.
struct OpenedLog {
    int fd = -1;          // -1: refused (check says why) or not opened (error)
    HeaderCheck check;
    std::string pending;  // to write before the first row
    int error = 0;
};

OpenedLog open_log(const std::string& path, const std::string& header, LineEnd line_end) {
    CheckedFileOptions options;
    options.access = O_RDWR | O_APPEND;
    options.create = true;
    options.make_parents = true;
    const CheckedFile file = open_checked_file(path, options);
    OpenedLog log;
    log.error = file.error;
    if (file.fd < 0) return log;
    log.check = check_header(file.fd, header, line_end);
    if (log.check.state == HeaderState::different) {
        ::close(file.fd);
        return log;
    }
    log.fd = file.fd;
    // A last line without its line feed would have the first row glued on,
    // and the file would then be refused for good.
    if (log.check.state == HeaderState::absent)
        log.pending = header + "\n";
    else if (!ends_with_line_feed(file.fd))
        log.pending.assign(1, '\n');
    return log;
}

// The reason is named when the path itself is refused: something other
// than a regular file is there, or it names a directory by its final "/".
// Other failures keep the bare line.
std::string console_open_failure(const std::string& path, int error) {
    std::string line = "iotally: error: cannot open logging file " + path;
    if (error == kNotRegularFile || (!path.empty() && path.back() == '/')) line += ": " + file_error_text(error);
    return line;
}

// Appends all of bytes or, as far as it can tell, nothing: a short write
// (a full file system takes the part that fits) is cut off again, unless
// someone else has appended meanwhile. Returns 0 or the errno.
int append_whole(int fd, const std::string& bytes) {
    struct stat before{};
    const bool sized = ::fstat(fd, &before) == 0;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? errno : EIO;
        struct stat now{};
        if (written > 0 && sized && ::fstat(fd, &now) == 0 &&
            now.st_size == before.st_size + static_cast<off_t>(written)) {
            // A cut that fails too leaves the part; the error is reported anyway.
            if (::ftruncate(fd, before.st_size) != 0) return error;
        }
        return error;
    }
    return 0;
}

std::string row_start(const std::string& app, const char* event) {
    return utc_timestamp() + "," + app + "," + event;
}

// The console rows, with what is pending (the header, a missing line
// feed) in front of the first.
bool write_console_line(const std::string& row, std::string& error_line) {
    const int error = append_whole(console_log.fd, console_log.pending + row);
    if (error != 0) {
        error_line = "iotally: error: " + write_failure(console_log.path, error);
        return false;
    }
    console_log.pending.clear();
    return true;
}

// The frame log's shutdown row, close included; the caller holds the lock
// or is the last one left.
bool write_frame_shutdown_row(CsvLogger& logger) {
    std::string row = row_start(logger.app, "shutdown");
    row.append(logger.columns.size(), ',');
    row += '\n';
    int error = append_whole(logger.fd, row);
    if (::close(logger.fd) != 0 && error == 0) error = errno;
    logger.fd = -1;
    logger.closed = true;
    if (error != 0) logger.last_error = write_failure(logger.path, error);
    return error == 0;
}

}  // namespace

HeaderCheck check_header(int fd, const std::string& expected, LineEnd line_end) {
    // The first line, at most 4095 bytes of it, line feed included.
    char line[4096];
    std::size_t length = 0;
    while (length + 1 < sizeof line) {
        const ssize_t n = ::pread(fd, line + length, sizeof line - 1 - length, static_cast<off_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const void* feed = std::memchr(line + length, '\n', static_cast<std::size_t>(n));
        length += static_cast<std::size_t>(n);
        if (feed) {
            length = static_cast<std::size_t>(static_cast<const char*>(feed) - line) + 1;
            break;
        }
    }
    HeaderCheck check;
    if (length == 0) return check;
    line[length] = '\0';
    remove_line_end(line, line_end);
    if (expected == line) {
        check.state = HeaderState::present;
    } else {
        check.state = HeaderState::different;
        check.line = line;
    }
    return check;
}

std::string utc_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[64] = "";
    if (::gmtime_r(&now, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool open_console_log(const std::string& path, std::string& error_line) {
    if (console_log.fd >= 0 && console_log.path == path) return true;
    OpenedLog log = open_log(path, console_log_header, LineEnd::cut_at_first_cr_lf);
    if (log.check.state == HeaderState::different) {
        error_line = "iotally: error: " + refusal(path, log.check, console_log_header);
        return false;
    }
    if (log.fd < 0) {
        error_line = console_open_failure(path, log.error);
        return false;
    }
    if (console_log.fd >= 0) write_console_shutdown_row();
    console_log.fd = log.fd;
    console_log.path = path;
    console_log.pending = std::move(log.pending);
    // One hook serves every file opened here: it closes whichever is open.
    if (!console_log.hook_registered) console_log.hook_registered = std::atexit(console_exit_hook) == 0;
    return true;
}

bool write_console_sample_row(std::string& error_line) {
    if (console_log.fd < 0) return true;
    return write_console_line(utc_timestamp() + ",iotally,sample,,,,\n", error_line);
}

bool write_console_shutdown_row(std::string& error_line) {
    if (console_log.fd < 0) return true;
    bool ok = write_console_line(utc_timestamp() + ",iotally,shutdown,,,,\n", error_line);
    if (::close(console_log.fd) != 0 && ok) {
        error_line = "iotally: error: " + write_failure(console_log.path, errno);
        ok = false;
    }
    console_log.fd = -1;
    return ok;
}

void write_console_shutdown_row() {
    std::string ignored;
    write_console_shutdown_row(ignored);
}

bool CsvLogger::open(const std::string& log_path, const std::string& app_name,
                     const std::vector<std::string>& column_names, std::string& error) {
    app = app_name;
    columns = column_names;
    path = log_path;
    const std::string header = frame_header(columns);
    const OpenedLog log = open_log(log_path, header, LineEnd::strip_trailing);
    if (log.check.state == HeaderState::different) {
        error = refusal(log_path, log.check, header);
        return false;
    }
    if (log.fd < 0) {
        error = "cannot open logging file " + log_path + ": " + file_error_text(log.error);
        return false;
    }
    const int failed = log.pending.empty() ? 0 : append_whole(log.fd, log.pending);
    if (failed != 0) {
        ::close(log.fd);
        error = write_failure(log_path, failed);
        return false;
    }
    fd = log.fd;
    closed = false;
    return true;
}

bool CsvLogger::write_row(const std::vector<std::string>& values, const std::string& event) {
    if (fd < 0) return true;
    std::string row = row_start(app, event.c_str());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        row += ',';
        if (i < values.size()) row += values[i];
    }
    row += '\n';
    const int error = append_whole(fd, row);
    if (error != 0) last_error = write_failure(path, error);
    return error == 0;
}

bool CsvLogger::write_shutdown() {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (fd >= 0 && !closed) return write_frame_shutdown_row(*this);
    return true;
}

CsvLogger::~CsvLogger() {
    // Normally the exit hook has closed the file already.
    if (fd >= 0 && !closed) write_frame_shutdown_row(*this);
}
