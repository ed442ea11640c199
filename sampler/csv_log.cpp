// SPDX-License-Identifier: MIT
#include "sampler/csv_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sampler/clean_text.h"
#include "toolkit/fs/parent_dirs.h"

CsvLogger frame_log;
std::mutex log_mutex;

namespace {

// The console log: one open file and the path it was opened with.
struct ConsoleLog {
    std::FILE* file = nullptr;
    std::string path;
    bool header_pending = false;  // a new or empty file: the header goes out with the first row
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

// Opens for appending, unbuffered: every row is one write(2) of our own,
// so no half row can linger in a stdio buffer after a failure.
std::FILE* open_for_append(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file) std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// Appends all of bytes or, as far as it can tell, nothing: a short write
// (a full file system takes the part that fits) is cut off again, unless
// someone else has appended meanwhile. Returns 0 or the errno.
int append_whole(std::FILE* file, const std::string& bytes) {
    const int fd = ::fileno(file);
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

// The console rows, with the header in front while it is still pending.
bool write_console_line(const std::string& row, std::string& error_line) {
    const std::string bytes = (console_log.header_pending ? std::string(console_log_header) + "\n" : "") + row;
    const int error = append_whole(console_log.file, bytes);
    if (error != 0) {
        error_line = "iotally: error: " + write_failure(console_log.path, error);
        return false;
    }
    console_log.header_pending = false;
    return true;
}

// The frame log's shutdown row, close included; the caller holds the lock
// or is the last one left.
bool write_frame_shutdown_row(CsvLogger& logger) {
    std::string row = row_start(logger.app, "shutdown");
    row.append(logger.columns.size(), ',');
    row += '\n';
    int error = append_whole(logger.file, row);
    if (std::fclose(logger.file) != 0 && error == 0) error = errno;
    logger.file = nullptr;
    logger.closed = true;
    if (error != 0) logger.last_error = write_failure(logger.path, error);
    return error == 0;
}

}  // namespace

HeaderCheck check_header(const std::string& path, const std::string& expected, LineEnd line_end) {
    HeaderCheck check;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return check;
    char line[4096];
    if (std::fgets(line, sizeof line, file)) {
        remove_line_end(line, line_end);
        if (expected == line) {
            check.state = HeaderState::present;
        } else {
            check.state = HeaderState::different;
            check.line = line;
        }
    }
    std::fclose(file);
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
    make_parent_dirs(path);
    const HeaderCheck check = check_header(path, console_log_header, LineEnd::cut_at_first_cr_lf);
    if (check.state == HeaderState::different) {
        error_line = "iotally: error: " + refusal(path, check, console_log_header);
        return false;
    }
    if (console_log.file) {
        if (console_log.path == path) return true;
        write_console_shutdown_row();
    }
    console_log.file = open_for_append(path);
    if (!console_log.file) {
        error_line = "iotally: error: cannot open logging file " + path;
        return false;
    }
    console_log.path = path;
    console_log.header_pending = check.state == HeaderState::absent;
    // One hook serves every file opened here: it closes whichever is open.
    if (!console_log.hook_registered) console_log.hook_registered = std::atexit(console_exit_hook) == 0;
    return true;
}

bool write_console_sample_row(std::string& error_line) {
    if (!console_log.file) return true;
    return write_console_line(utc_timestamp() + ",iotally,sample,,,,\n", error_line);
}

bool write_console_shutdown_row(std::string& error_line) {
    if (!console_log.file) return true;
    bool ok = write_console_line(utc_timestamp() + ",iotally,shutdown,,,,\n", error_line);
    if (std::fclose(console_log.file) != 0 && ok) {
        error_line = "iotally: error: " + write_failure(console_log.path, errno);
        ok = false;
    }
    console_log.file = nullptr;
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
    make_parent_dirs(log_path);
    const std::string header = frame_header(columns);
    const HeaderCheck check = check_header(log_path, header, LineEnd::strip_trailing);
    if (check.state == HeaderState::different) {
        error = refusal(log_path, check, header);
        return false;
    }
    std::FILE* opened = open_for_append(log_path);
    if (!opened) {
        error = "cannot open logging file " + log_path + ": " + std::strerror(errno);
        return false;
    }
    if (check.state == HeaderState::absent) {
        const int failed = append_whole(opened, header + "\n");
        if (failed != 0) {
            std::fclose(opened);
            error = write_failure(log_path, failed);
            return false;
        }
    }
    file = opened;
    closed = false;
    return true;
}

bool CsvLogger::write_row(const std::vector<std::string>& values, const std::string& event) {
    if (!file) return true;
    std::string row = row_start(app, event.c_str());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        row += ',';
        if (i < values.size()) row += values[i];
    }
    row += '\n';
    const int error = append_whole(file, row);
    if (error != 0) last_error = write_failure(path, error);
    return error == 0;
}

bool CsvLogger::write_shutdown() {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (file && !closed) return write_frame_shutdown_row(*this);
    return true;
}

CsvLogger::~CsvLogger() {
    // Normally the exit hook has closed the file already.
    if (file && !closed) write_frame_shutdown_row(*this);
}
