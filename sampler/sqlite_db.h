// SPDX-License-Identifier: MIT
#pragma once
// The little of SQLite's C interface the recording uses, with the
// statement's lifetime in one owner and failures as values.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One prepared statement, finalized with its owner.
struct Statement {
    sqlite3_stmt* stmt = nullptr;

    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : stmt(other.stmt) { other.stmt = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    bool ok() const { return stmt != nullptr; }
    // Resets the statement and clears its bindings, for the next use.
    void reset();
    void bind(int index, int64_t value);
    void bind(int index, double value);
    void bind(int index, std::string_view text);
    void bind_null(int index);
    template <class T>
    void bind(int index, const std::optional<T>& value) {
        if (value) bind(index, static_cast<std::conditional_t<std::is_floating_point_v<T>, double, int64_t>>(*value));
        else bind_null(index);
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // step() until done; true when it got there.
    bool run();
    int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    bool is_null(int column) const;
    std::optional<int64_t> maybe_integer(int column) const;
    std::optional<double> maybe_real(int column) const;
};

// Runs SQL without results; false on the first failure.
bool exec(sqlite3* db, std::string_view sql);

// One integer result of a query, or nothing.
std::optional<int64_t> query_integer(sqlite3* db, std::string_view sql);

// A byte count as SQLite stores integers (signed 64 bits), kept from
// wrapping.
int64_t stored_bytes(uint64_t bytes);

// Why the last call failed, as a user reads it: the system's reason
// ("No space left on device") where the file system gave one, else
// SQLite's.
std::string failure_reason(sqlite3* db);
