// SPDX-License-Identifier: MIT
#include "sampler/csv_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

CsvLogger frame_log;
std::mutex log_mutex;

namespace {

// The console log: one open file and the path it was opened with.
struct ConsoleLog {
    std::FILE* file = nullptr;
    std::string path;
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

// Both logs refuse a foreign file with the same words.
std::string refusal(const std::string& path, const HeaderCheck& check, const std::string& expected) {
    return "logging file " + path + " exists with different header '" + check.line + "', expected '" + expected +
           "'; refusing to append/truncate";
}

// Timestamp, app and event of a row; the caller adds the column fields.
void write_row_start(std::FILE* file, const std::string& app, const char* event) {
    const std::string stamp = utc_timestamp();
    std::fprintf(file, "%s,%s,%s", stamp.c_str(), app.c_str(), event);
}

void write_frame_shutdown_row(CsvLogger& logger) {
    write_row_start(logger.file, logger.app, "shutdown");
    for (std::size_t i = 0; i < logger.columns.size(); ++i) std::fputc(',', logger.file);
    std::fputc('\n', logger.file);
    std::fflush(logger.file);
    std::fclose(logger.file);
    logger.file = nullptr;
    logger.closed = true;
}

}  // namespace

void make_parent_dirs(const std::string& path) {
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) return;
    std::string prefix;
    for (std::size_t i = 0; i <= last; ++i) {
        if (path[i] == '/' && !prefix.empty() && prefix != ".") ::mkdir(prefix.c_str(), 0755);
        prefix += path[i];
    }
}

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
    console_log.file = std::fopen(path.c_str(), "a");
    if (!console_log.file) {
        error_line = "iotally: error: cannot open logging file " + path;
        return false;
    }
    console_log.path = path;
    if (check.state == HeaderState::absent) {
        std::fprintf(console_log.file, "%s\n", console_log_header);
        std::fflush(console_log.file);
    }
    // One hook serves every file opened here: it closes whichever is open.
    if (!console_log.hook_registered) console_log.hook_registered = std::atexit(console_exit_hook) == 0;
    return true;
}

void write_console_sample_row() {
    if (!console_log.file) return;
    std::fprintf(console_log.file, "%s,iotally,sample,,,,\n", utc_timestamp().c_str());
    std::fflush(console_log.file);
}

void write_console_shutdown_row() {
    if (!console_log.file) return;
    std::fprintf(console_log.file, "%s,iotally,shutdown,,,,\n", utc_timestamp().c_str());
    std::fflush(console_log.file);
    std::fclose(console_log.file);
    console_log.file = nullptr;
}

bool CsvLogger::open(const std::string& path, const std::string& app_name,
                     const std::vector<std::string>& column_names, std::string& error) {
    app = app_name;
    columns = column_names;
    make_parent_dirs(path);
    const std::string header = frame_header(columns);
    const HeaderCheck check = check_header(path, header, LineEnd::strip_trailing);
    if (check.state == HeaderState::different) {
        error = refusal(path, check, header);
        return false;
    }
    std::FILE* opened = std::fopen(path.c_str(), "a");
    if (!opened) {
        error = "cannot open logging file " + path + ": " + std::strerror(errno);
        return false;
    }
    file = opened;
    closed = false;
    if (check.state == HeaderState::absent) {
        std::fprintf(file, "%s\n", header.c_str());
        std::fflush(file);
    }
    return true;
}

void CsvLogger::write_row(const std::vector<std::string>& values, const std::string& event) {
    if (!file) return;
    write_row_start(file, app, event.c_str());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::fputc(',', file);
        if (i < values.size()) std::fputs(values[i].c_str(), file);
    }
    std::fputc('\n', file);
    std::fflush(file);
}

void CsvLogger::write_shutdown() {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (file && !closed) write_frame_shutdown_row(*this);
}

CsvLogger::~CsvLogger() {
    // Normally the exit hook has closed the file already.
    if (file && !closed) write_frame_shutdown_row(*this);
}
