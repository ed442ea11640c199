// SPDX-License-Identifier: MIT
#include "sampler/sqlite_db.h"

#include <cerrno>
#include <cstring>
#include <limits>

// Runs SQL through prepared statements whose handle one Statement owns. A failed prepare leaves
// the handle null, which ok() reports and step() turns into SQLITE_MISUSE. Values are bound before
// stepping, and columns are read while the last step() gave SQLITE_ROW. The free functions cover
// one-off SQL, single integer results, byte counts too large for a signed column and the wording
// of a failure.
Statement::Statement(sqlite3* db, std::string_view sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt);
        stmt = other.stmt;
        other.stmt = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt); }

void Statement::reset() {
    // sqlite3_reset leaves the bindings in place, so without the second call old values would
    // carry into the next run.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

void Statement::bind(int index, int64_t value) { sqlite3_bind_int64(stmt, index, value); }

void Statement::bind(int index, double value) { sqlite3_bind_double(stmt, index, value); }

void Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view may die before
    // step().
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bind_null(int index) { sqlite3_bind_null(stmt, index); }

int Statement::step() { return stmt == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt); }

bool Statement::run() {
    int rc = step();
    while (rc == SQLITE_ROW) rc = step();
    const bool done = rc == SQLITE_DONE;
    sqlite3_reset(stmt);
    return done;
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt, column); }

std::string Statement::text(int column) const {
    // The text is fetched before its size, since the fetch may convert the value and change its
    // length.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }

std::optional<int64_t> Statement::maybe_integer(int column) const {
    // sqlite3_column_int64 gives 0 for NULL, so this test tells a missing value from a stored 0.
    if (is_null(column)) return std::nullopt;
    return integer(column);
}

std::optional<double> Statement::maybe_real(int column) const {
    if (is_null(column)) return std::nullopt;
    return real(column);
}

bool exec(sqlite3* db, std::string_view sql) {
    // sqlite3_exec reads up to a NUL, which a view need not have.
    const std::string text(sql);
    return sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<int64_t> query_integer(sqlite3* db, std::string_view sql) {
    Statement statement(db, sql);
    if (!statement.ok() || statement.step() != SQLITE_ROW || statement.is_null(0)) return std::nullopt;
    return statement.integer(0);
}

int64_t stored_bytes(uint64_t bytes) {
    constexpr uint64_t top = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // 2^63 becomes 2^63 - 1; a plain cast would turn it negative.
    return static_cast<int64_t>(bytes > top ? top : bytes);
}

// Call it straight after the failure, as another call on db can replace the code.
std::string failure_reason(sqlite3* db) {
    const int code = sqlite3_errcode(db);
    // SQLite's file layer keeps no errno for a full disk.
    if (code == SQLITE_FULL) return std::strerror(ENOSPC);
    // The system's errno is kept from the last failed call of the file
    // layer, so it is the reason only when the file layer failed.
    const bool file_layer = code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_CANTOPEN;
    const int system_error = sqlite3_system_errno(db);
    if (file_layer && system_error != 0) return std::strerror(system_error);
    return sqlite3_errmsg(db);
}
