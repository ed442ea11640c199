// SPDX-License-Identifier: MIT
// The JSON writer against a strict RFC 8259 parser: for any names and
// figures the line is one valid JSON object whose bytes hold no control
// character, C1 control or mark (all escaped), every name reads back as
// the valid UTF-8 it stands for, and every integer is written exactly.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzed_report.h"
#include "sampler/json_output.h"
#include "sampler/output_text.h"
#include "sampler/report.h"

namespace {

// Draws a report from the fuzz input, has it written as JSON, parses the line back and compares
// the resulting tree with the figures it came from. Parser walks one string_view with a single
// cursor and builds a tree of Json values; the check functions then look fields up by position and
// key. The checks need a finished tree, so the parse runs first and must consume the whole line. A
// mismatch in syntax or content ends in fail(), whose abort is what the fuzzer notices.
struct Member;

// One parsed value, where kind tells which of the other fields hold anything. A boolean keeps just
// its kind, so true and false look alike here, and a default-made Json is already null.
struct Json {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    std::string text;  // a number's literal, a string's decoded bytes
    std::vector<Json> items;
    // Member is still incomplete here. std::vector allows that since C++17, provided the type is
    // complete before the vector is used.
    std::vector<Member> members;
};

// Kept in a vector in written order, duplicates included, so that the checks can insist on an
// exact field order.
struct Member {
    std::string key;
    Json value;
};

[[noreturn]] void fail() { std::abort(); }

struct Parser {
    std::string_view in;
    std::size_t at = 0;

    bool more() const { return at < in.size(); }
    // Past the end this gives NUL, which no rule of the grammar accepts, so a text that stops too
    // early fails like one with a wrong character.
    char peek() const { return more() ? in[at] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail();
        ++at;
    }
    void skip_blanks() {
        while (more() && (in[at] == ' ' || in[at] == '\t' || in[at] == '\n' || in[at] == '\r')) ++at;
    }
    void digits(bool at_least_one) {
        const std::size_t start = at;
        while (more() && in[at] >= '0' && in[at] <= '9') ++at;
        if (at_least_one && at == start) fail();
    }
    // Keeps the literal unconverted, so integers too large for a double are still compared digit
    // by digit. After a leading 0 no more digits are taken: 012 is read as 0, and the caller then
    // fails on the 1.
    Json number() {
        const std::size_t start = at;
        if (peek() == '-') ++at;
        if (peek() == '0') ++at;  // no leading zeros
        else digits(true);
        if (peek() == '.') ++at, digits(true);
        if (peek() == 'e' || peek() == 'E') {
            ++at;
            if (peek() == '+' || peek() == '-') ++at;
            digits(true);
        }
        return {Json::number, std::string(in.substr(start, at - start)), {}, {}};
    }
    uint32_t hex4() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = peek();
            ++at;
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) fail();
            // Highest digit first: 00e9 gives 0, 0, 0xe, then 0xe9.
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        return value;
    }
    // Writes one to four bytes by the size of cp; the shifts bind tighter than the |. For 0xE9 the
    // two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    static void append_code_point(std::string& out, uint32_t cp) {
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) out += static_cast<char>(0xC0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3F));
        else if (cp < 0x10000)
            out += static_cast<char>(0xE0 | cp >> 12), out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                out += static_cast<char>(0x80 | (cp & 0x3F));
        else
            out += static_cast<char>(0xF0 | cp >> 18), out += static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
                out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    // Starts just after the backslash. The two tables run in parallel: n is at index 5 of plain,
    // and index 5 of meant is the line feed.
    void escape(std::string& out) {
        const char c = peek();
        ++at;
        static const char plain[] = "\"\\/bfnrt";
        static const char meant[] = "\"\\/\b\f\n\r\t";
        // strchr would also find the NUL that ends plain, so a NUL is kept away from it and fails
        // at the test for u instead.
        if (const char* hit = c ? std::strchr(plain, c) : nullptr) {
            out += meant[hit - plain];
            return;
        }
        if (c != 'u') fail();
        uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail();  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            expect('\\'), expect('u');
            const uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail();
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_code_point(out, cp);
    }
    // Leaves the decoded bytes in text, so an escaped and a raw spelling of the same character
    // compare equal later.
    Json string() {
        expect('"');
        Json value{Json::string, {}, {}, {}};
        while (peek() != '"') {
            if (!more()) fail();
            const auto byte = static_cast<unsigned char>(in[at]);
            if (byte < 0x20) fail();  // control characters must be escaped
            if (byte == '\\') {
                ++at;
                escape(value.text);
                continue;
            }
            const std::size_t start = at;
            uint32_t cp = 0;
            // The loop relies on decode_utf8 moving the cursor past one character; the bytes from
            // start up to there are then copied as they are.
            if (!decode_utf8(in, at, cp)) fail();
            value.text.append(in.substr(start, at - start));
        }
        ++at;
        return value;
    }
    void word(const char* literal) {
        if (in.substr(at, std::strlen(literal)) != literal) fail();
        at += std::strlen(literal);
    }
    // Chooses the reader by the first character. number() is the fallback, so a stray character
    // fails there for want of a digit. Blanks are skipped on both sides, which is why array() and
    // object() can test for a comma or bracket right after the call.
    Json value() {
        skip_blanks();
        Json result;
        const char c = peek();
        if (c == '{') result = object();
        else if (c == '[') result = array();
        else if (c == '"') result = string();
        else if (c == 't') word("true"), result.kind = Json::boolean;
        else if (c == 'f') word("false"), result.kind = Json::boolean;
        else if (c == 'n') word("null");
        else result = number();
        skip_blanks();
        return result;
    }
    // The empty array is settled before the loop, because inside it a value must follow each
    // comma: [1,] fails.
    Json array() {
        expect('[');
        Json result{Json::array, {}, {}, {}};
        skip_blanks();
        if (peek() == ']') return ++at, result;
        for (;;) {
            result.items.push_back(value());
            if (peek() == ']') return ++at, result;
            expect(',');
        }
    }
    // Repeated keys are stored rather than refused; the member counts and fixed positions checked
    // later expose them.
    Json object() {
        expect('{');
        Json result{Json::object, {}, {}, {}};
        skip_blanks();
        if (peek() == '}') return ++at, result;
        for (;;) {
            skip_blanks();
            std::string key = string().text;
            skip_blanks();
            expect(':');
            result.members.push_back({std::move(key), value()});
            if (peek() == '}') return ++at, result;
            expect(',');
        }
    }
};

// Demands the key and kind at one exact position, which makes the field order part of the check.
// The reference returned points into object and lives no longer than it.
const Json& member(const Json& object, std::size_t index, const char* key, Json::Kind kind) {
    if (object.kind != Json::object || index >= object.members.size()) fail();
    const Member& found = object.members[index];
    if (found.key != key || found.value.kind != kind) fail();
    return found.value;
}

// Compares the literal, not its value, so 1.0 or 1e0 fails where 1 is wanted.
void expect_integer(const Json& object, std::size_t index, const char* key, int64_t value) {
    if (member(object, index, key, Json::number).text != std::to_string(value)) fail();
}

// Separate from expect_integer because a uint64_t above the int64_t range would turn negative
// there.
void expect_unsigned(const Json& object, std::size_t index, const char* key, uint64_t value) {
    if (member(object, index, key, Json::number).text != std::to_string(value)) fail();
}

// The fixed member count makes an extra field fail too. Both rates are worked out again from the
// row's bytes and the report's window.
void check_process(const Json& process, const ReportRow& row, double window) {
    if (process.members.size() != 6) fail();
    expect_integer(process, 0, "pid", row.pid);
    const std::string& comm = member(process, 1, "comm", Json::string).text;
    if (!is_valid_utf8(comm)) fail();
    // row.comm may hold bytes that are not valid UTF-8, so a plain == would not do here.
    if (!name_reads_back(comm, row.comm)) fail();
    expect_unsigned(process, 2, "read_bytes", row.read_bytes);
    expect_unsigned(process, 3, "write_bytes", row.write_bytes);
    expect_unsigned(process, 4, "read_bytes_per_second", rate_of(row.read_bytes, window));
    expect_unsigned(process, 5, "write_bytes_per_second", rate_of(row.write_bytes, window));
}

void check_report(const Json& report, const Report& figures) {
    if (report.members.size() != 8) fail();
    if (member(report, 0, "time", Json::string).text != utc_millis_text(figures.time_millis)) fail();
    // JSON has no spelling for NaN or infinity, so such a window has to be null.
    if (std::isfinite(figures.window_seconds)) {
        const std::string& text = member(report, 1, "window_seconds", Json::number).text;
        // An exact comparison on purpose: the decimal must have enough digits to convert back to
        // the same double.
        if (std::strtod(text.c_str(), nullptr) != figures.window_seconds) fail();
    } else {
        member(report, 1, "window_seconds", Json::null);
    }
    expect_integer(report, 2, "processes_listed", figures.processes_listed);
    expect_integer(report, 3, "processes_sampled", figures.processes_sampled);
    expect_integer(report, 4, "processes_unreadable", figures.processes_unreadable);
    // Unknown totals must be null, not 0, and their keys must still be there.
    if (figures.disk_known) {
        expect_unsigned(report, 5, "disk_read_bytes", figures.disk_read_bytes);
        expect_unsigned(report, 6, "disk_write_bytes", figures.disk_write_bytes);
    } else {
        member(report, 5, "disk_read_bytes", Json::null);
        member(report, 6, "disk_write_bytes", Json::null);
    }
    const Json& processes = member(report, 7, "processes", Json::array);
    // Equal sizes have to be settled before the loop indexes both lists with i.
    if (processes.items.size() != figures.rows.size()) fail();
    for (std::size_t i = 0; i < figures.rows.size(); ++i)
        check_process(processes.items[i], figures.rows[i], figures.window_seconds);
}

}  // namespace

// The order of the consume calls decides which input bytes become which figure, so changing it
// changes what a saved input means.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Report figures;
    consume_rows(input, figures);
    figures.time_millis = input.ConsumeIntegral<int64_t>();
    figures.window_seconds = consume_double_bits(input);
    figures.processes_listed = input.ConsumeIntegral<int>();
    consume_counts_and_disk(input, figures);

    std::string line = "[";  // bytes already in the output stay as they were
    append_json_report(line, figures);
    // Three bytes are the "[" put in above, at least one of JSON and the line feed; this also
    // keeps the size - 2 below from wrapping.
    if (line.size() < 3 || line[0] != '[' || line.back() != '\n') fail();
    const std::string_view json = std::string_view(line).substr(1, line.size() - 2);
    if (json.find('\n') != std::string_view::npos) fail();  // one report, one line
    // Every control character and mark is escaped: no byte of one is left.
    if (!is_safe_output(json, false)) fail();
    Parser parser{json};
    const Json report = parser.value();
    // value() stops after one complete value, so a cursor short of the end means trailing text.
    if (parser.at != json.size() || report.kind != Json::object) fail();
    check_report(report, figures);
    return 0;
}
