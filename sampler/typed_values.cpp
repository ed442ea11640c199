// SPDX-License-Identifier: MIT
#include "sampler/typed_values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

// 1 PiB, the upper limit of parse_size.
constexpr uint64_t max_size_bytes = 1ULL << 50;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading digits of text (at most max_digits of them) as a number, moved past.
std::optional<uint64_t> take_number(std::string_view& text, std::size_t max_digits) {
    // On failure text is left as it was. There is no overflow check: the callers' limits of 12 and
    // 16 digits keep value far below 2^64.
    std::size_t length = 0;
    uint64_t value = 0;
    while (length < text.size() && is_digit(text[length])) {
        // One digit too many refuses the whole number instead of splitting it; leading zeros count
        // as digits.
        if (length == max_digits) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(text[length] - '0');
        ++length;
    }
    if (length == 0) return std::nullopt;
    text.remove_prefix(length);
    return value;
}

// Exactly count digits, moved past.
std::optional<unsigned> take_fixed(std::string_view& text, std::size_t count) {
    // Digits beyond count are not looked at: "123" with count 2 leaves "3", which the caller's
    // next step has to refuse. On failure text is unchanged.
    if (text.size() < count) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    text.remove_prefix(count);
    return value;
}

// A mismatch leaves text alone, so a caller can try one character after another, as iso_time does
// with 'T' and the space.
bool take_char(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must already be known to be 1 to 12, since it indexes the table.
unsigned days_in_month(int64_t year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

struct ClockTime {
    unsigned hour = 0, minute = 0, second = 0, millis = 0;
};

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.fff..." (fractions past milliseconds
// dropped); moved past.
std::optional<ClockTime> take_clock(std::string_view& text, bool fractions) {
    // Whatever follows the clock stays in text for the caller to judge: iso_time reads it as the
    // zone, recent_local_time accepts nothing there.
    ClockTime clock;
    const auto hour = take_fixed(text, 2);
    if (!hour || *hour > 23 || !take_char(text, ':')) return std::nullopt;
    const auto minute = take_fixed(text, 2);
    if (!minute || *minute > 59) return std::nullopt;
    clock.hour = *hour;
    clock.minute = *minute;
    if (!take_char(text, ':')) return clock;
    const auto second = take_fixed(text, 2);
    // A leap second, written as 60, is refused.
    if (!second || *second > 59) return std::nullopt;
    clock.second = *second;
    if (!fractions || !take_char(text, '.')) return clock;
    std::size_t digits = 0;
    unsigned scale = 100;
    // scale runs 100, 10, 1 and then 0, so later digits are consumed but add nothing: ".2507"
    // gives 200 + 50 = 250. A tenth digit stays in text and makes zone_offset fail.
    while (!text.empty() && is_digit(text.front()) && digits < 9) {
        clock.millis += static_cast<unsigned>(text.front() - '0') * scale;
        scale /= 10;
        text.remove_prefix(1);
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return clock;
}

// "Z", "+HH", "+HHMM" or "+HH:MM" (or "-"), the whole rest of the text:
// minutes east of UTC.
std::optional<int> zone_offset(std::string_view text) {
    if (text == "Z") return 0;
    // A missing zone is refused, not taken as local time.
    if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
    const int sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
    const auto hours = take_fixed(text, 2);
    if (!hours || *hours > 23) return std::nullopt;
    unsigned minutes = 0;
    if (!text.empty()) {
        // The colon is optional, but once something follows the hours, two digits of minutes must
        // end the text: "+01:" fails.
        take_char(text, ':');
        const auto taken = take_fixed(text, 2);
        if (!taken || *taken > 59 || !text.empty()) return std::nullopt;
        minutes = *taken;
    }
    return sign * static_cast<int>(*hours * 60 + minutes);
}

std::optional<int64_t> iso_time(std::string_view text) {
    const auto year = take_fixed(text, 4);
    if (!year || *year < 1970 || !take_char(text, '-')) return std::nullopt;
    const auto month = take_fixed(text, 2);
    if (!month || *month < 1 || *month > 12 || !take_char(text, '-')) return std::nullopt;
    const auto day = take_fixed(text, 2);
    // Runs after the month check, which days_in_month relies on.
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (!take_char(text, 'T') && !take_char(text, ' ')) return std::nullopt;
    const auto clock = take_clock(text, true);
    if (!clock) return std::nullopt;
    const auto offset = zone_offset(text);
    if (!offset) return std::nullopt;
    // An offset east of UTC is subtracted: 03:00+01:00 is 02:00Z. Early on 1970-01-01 this can
    // give a negative result.
    const int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + clock->hour * 3600 +
                            clock->minute * 60 + clock->second - int64_t{*offset} * 60;
    return seconds * 1000 + clock->millis;
}

// The clock time on the local date of day, as UTC seconds.
time_t local_time_on(const std::tm& day, const ClockTime& clock, int days_back) {
    std::tm at = day;
    at.tm_hour = static_cast<int>(clock.hour);
    at.tm_min = static_cast<int>(clock.minute);
    at.tm_sec = static_cast<int>(clock.second);
    // This may reach 0 or below; mktime normalises it, so day 0 becomes the last day of the month
    // before.
    at.tm_mday -= days_back;
    // Lets the C library work out daylight saving for the target date, which may differ from
    // today's.
    at.tm_isdst = -1;
    return std::mktime(&at);
}

std::optional<int64_t> recent_local_time(std::string_view text, int64_t now_millis) {
    const auto clock = take_clock(text, false);
    if (!clock || !text.empty()) return std::nullopt;
    const time_t now = static_cast<time_t>(now_millis / 1000);
    std::tm today{};
    if (::localtime_r(&now, &today) == nullptr) return std::nullopt;
    // At 02:00, "03:00" is still ahead today, so yesterday's is taken. A day is passed over when
    // mktime fails or its time lies after now.
    for (int days_back = 0; days_back < 3; ++days_back) {
        const time_t at = local_time_on(today, *clock, days_back);
        if (at != static_cast<time_t>(-1) && int64_t{at} * 1000 <= now_millis) return int64_t{at} * 1000;
    }
    return std::nullopt;
}

}  // namespace

// Does not validate: month must be 1 to 12 and day must exist in it.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    // Howard Hinnant's algorithm: years counted from March, in 400-year eras.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // belongs to era -1.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // With March first, the leap day falls at the year's end and months follow a pattern of 153
    // days per five months; the integer division yields the days before each month.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 719468 moves day 0 to 1970-01-01: that date counts as year 1969, era 4, day 135080 of the
    // era, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

bool parse_duration(std::string_view text, int64_t& seconds) {
    const auto number = take_number(text, 12);
    if (!number || text.size() != 1) return false;
    int64_t unit = 0;
    switch (text.front()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        case 'w': unit = 7 * 86400; break;
        default: return false;
    }
    // Dividing the limit avoids overflow in the product: for weeks it gives 5228, so "5228w"
    // passes and "5229w" does not.
    if (*number == 0 || *number > static_cast<uint64_t>(max_duration_seconds / unit)) return false;
    seconds = static_cast<int64_t>(*number) * unit;
    return true;
}

bool parse_size(std::string_view text, uint64_t& bytes) {
    const auto number = take_number(text, 16);
    if (!number) return false;
    uint64_t unit = 1;
    if (text.size() == 1) {
        switch (text.front()) {
            case 'K': unit = 1ULL << 10; break;
            case 'M': unit = 1ULL << 20; break;
            case 'G': unit = 1ULL << 30; break;
            default: return false;
        }
    } else if (!text.empty()) {
        return false;
    }
    if (*number > max_size_bytes / unit) return false;
    const uint64_t value = *number * unit;
    // Checked after scaling, so the unit does not matter: "63K" is 64512 and fails, "64K" is 65536
    // and passes.
    if (value < min_size_bytes) return false;
    bytes = value;
    return true;
}

bool parse_percent(std::string_view text, double& percent) {
    // strtod would also take leading spaces, a sign, "inf" or "nan"; the first character rules
    // them out.
    if (text.empty() || !(is_digit(text.front()) || text.front() == '.')) return false;
    // strtod needs a terminating zero, which a view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !(value >= 0 && value <= 100)) return false;
    percent = value;
    return true;
}

// Length alone decides: "HH:MM:SS" has 8 characters, while the shortest full time that iso_time
// accepts has 17.
bool is_clock_form(std::string_view text) { return text.size() <= 8; }

bool parse_time(std::string_view text, int64_t now_millis, int64_t& utc_millis) {
    const std::optional<int64_t> value = is_clock_form(text) ? recent_local_time(text, now_millis) : iso_time(text);
    if (!value) return false;
    utc_millis = *value;
    return true;
}

std::string format_local_time(int64_t utc_millis) {
    // Rounds down before 1970 too: -1 ms becomes second -1, where plain division would give 0.
    const time_t seconds = static_cast<time_t>(utc_millis >= 0 ? utc_millis / 1000 : (utc_millis - 999) / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff / 60;
    char zone[48];
    // The sign is printed apart from the hours, since an offset of -30 minutes has 0 hours and
    // would lose it: "-00:30".
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                  std::labs(offset) % 60);
    return std::string(text) + zone;
}

std::string format_duration(double seconds) {
    // Rounding comes before the split, so 59.6 becomes "1m 0s" and not "60s". Negative, infinite
    // and NaN input gives "0s".
    const long long whole = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
    static constexpr struct {
        long long size;
        const char* name;
    } units[] = {{86400, "d"}, {3600, "h"}, {60, "m"}, {1, "s"}};
    // Stops before the last unit, as each step also uses the next smaller one; lengths under a
    // minute fall through to the end.
    for (std::size_t i = 0; i + 1 < std::size(units); ++i) {
        if (whole < units[i].size) continue;
        const long long big = whole / units[i].size;
        // What is smaller than the second unit is dropped: 100000 seconds leave 13600 after one
        // day, giving "1d 3h".
        const long long small = whole % units[i].size / units[i + 1].size;
        return std::to_string(big) + units[i].name + " " + std::to_string(small) + units[i + 1].name;
    }
    return std::to_string(whole) + "s";
}
