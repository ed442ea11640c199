// SPDX-License-Identifier: MIT
#pragma once
// The times, durations and sizes a user types for a recording: --keep,
// --max-size, --detail-above, --from, --to and the replay view's jump.
// Pure but for the local time zone, which "HH:MM" is read in (TZ, as the
// C library reads it).

#include <cstdint>
#include <string>
#include <string_view>

// Whole digits and one unit: s, m, h, d or w ("90s", "12h", "7d", "2w"),
// more than 0 and at most max_duration_seconds. False for anything else;
// seconds is set only when valid.
bool parse_duration(std::string_view text, int64_t& seconds);
inline constexpr int64_t max_duration_seconds = 100LL * 366 * 86400;

// Whole digits with K, M or G after them (powers of 1024), or bytes
// without: "500M", "1G", "65536". At least min_size_bytes (a recording's
// schema alone takes a few pages), at most 1 PiB.
bool parse_size(std::string_view text, uint64_t& bytes);
inline constexpr uint64_t min_size_bytes = 64 * 1024;

// A decimal number from 0 to 100, nothing after it ("10", "2.5").
bool parse_percent(std::string_view text, double& percent);

// A point in time as UTC milliseconds:
// - ISO 8601 with Z or an offset: "2026-12-22T03:00Z",
//   "2026-12-22T03:00:00.250+01:00", "2026-12-22 03:00:00-0500" (a space
//   may stand for the T; the offset as +HH, +HHMM or +HH:MM);
// - "HH:MM" or "HH:MM:SS": the most recent such local time not after now.
// False for anything else, a date that does not exist included.
bool parse_time(std::string_view text, int64_t now_millis, int64_t& utc_millis);

// Whether text has the form of a clock time (HH:MM, HH:MM:SS) rather than
// of a full ISO 8601 time; either may still be invalid.
bool is_clock_form(std::string_view text);

// Local time with its offset, to the second: "2026-12-22T03:00:00+01:00".
std::string format_local_time(int64_t utc_millis);

// A length of time in its two largest units: "45s", "12m 5s", "3h 20m",
// "2d 4h"; whole seconds.
std::string format_duration(double seconds);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
