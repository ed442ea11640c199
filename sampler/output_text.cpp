// SPDX-License-Identifier: MIT
#include "sampler/output_text.h"

#include <cstdio>

namespace {

// Continuation bytes allowed right after a lead byte; the later ones are
// always 0x80 to 0xBF. These ranges leave out overlong forms, surrogates
// (U+D800 to U+DFFF) and code points above U+10FFFF.
struct LeadRule {
    std::size_t continuations;  // 0 for ASCII; bytes that cannot start a sequence are never looked up
    unsigned char low;
    unsigned char high;
};

bool lead_rule(unsigned char lead, LeadRule& rule) {
    if (lead < 0x80) rule = {0, 0, 0};
    else if (lead >= 0xC2 && lead <= 0xDF) rule = {1, 0x80, 0xBF};
    else if (lead == 0xE0) rule = {2, 0xA0, 0xBF};
    else if (lead == 0xED) rule = {2, 0x80, 0x9F};
    else if (lead >= 0xE1 && lead <= 0xEF) rule = {2, 0x80, 0xBF};
    else if (lead == 0xF0) rule = {3, 0x90, 0xBF};
    else if (lead >= 0xF1 && lead <= 0xF3) rule = {3, 0x80, 0xBF};
    else if (lead == 0xF4) rule = {3, 0x80, 0x8F};
    else return false;  // 0x80 to 0xC1, 0xF5 to 0xFF
    return true;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t& subpart) {
    subpart = 0;
    if (text.empty()) return 0;
    LeadRule rule{};
    subpart = 1;
    if (!lead_rule(static_cast<unsigned char>(text[0]), rule)) return 0;
    for (std::size_t i = 1; i <= rule.continuations; ++i) {
        const unsigned char low = i == 1 ? rule.low : 0x80;
        const unsigned char high = i == 1 ? rule.high : 0xBF;
        if (i >= text.size()) return 0;
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < low || byte > high) return 0;
        subpart = i + 1;
    }
    return rule.continuations + 1;
}

int32_t utf8_code_at(std::string_view text, std::size_t& length) {
    std::size_t subpart = 0;
    length = utf8_sequence_length(text, subpart);
    if (length == 0) {
        length = subpart == 0 ? 0 : 1;
        return -1;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The lead byte keeps 7, 5, 4 or 3 bits of the code point.
    int32_t code = byte(0) & (0x7F >> (length == 1 ? 0 : length));
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
    return code;
}

void append_valid_utf8(std::string& out, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t subpart = 0;
        const std::size_t length = utf8_sequence_length(text.substr(at), subpart);
        if (length > 0) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            out.append(replacement);
            at += subpart;
        }
    }
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_valid_utf8(out, text);
    return out;
}

namespace {

// Civil date of a day count since 1970-01-01 (Howard Hinnant's
// days-to-civil): exact for every int64 millisecond value, and free of the
// C library's time zone state.
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

int64_t floor_div(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

}  // namespace

std::string utc_millis_text(int64_t millis_since_epoch) {
    const int64_t seconds = floor_div(millis_since_epoch, 1000);
    const int64_t millis = millis_since_epoch - seconds * 1000;
    const int64_t days = floor_div(seconds, 86400);
    const int64_t second_of_day = seconds - days * 86400;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  month, day, static_cast<long long>(second_of_day / 3600),
                  static_cast<long long>(second_of_day / 60 % 60), static_cast<long long>(second_of_day % 60),
                  static_cast<long long>(millis));
    return text;
}
