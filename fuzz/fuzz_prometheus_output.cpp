// SPDX-License-Identifier: MIT
// The Prometheus writer against a parser of the text format: for any names
// and figures the exposition is valid UTF-8 without a control character
// (but its line ends), C1 control or mark, every family has its HELP and
// TYPE lines before its samples, no sample has a timestamp, and every label
// value unescapes to the valid UTF-8 the name stands for, with its unsafe
// characters as "?".
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzzed_report.h"
#include "sampler/output_text.h"
#include "sampler/prometheus_output.h"
#include "sampler/report.h"

namespace {

// Hands a report drawn from the fuzz input to the Prometheus writer and takes the text apart
// again. Reader moves a cursor over the text, read_families groups the samples under their family
// in written order, and check_exposition compares names, labels and values with the figures. The
// list of family names is matched first, because the later checks pick families by index. fail()
// aborts, which is how the fuzzer learns of a mismatch.
[[noreturn]] void fail() { std::abort(); }

struct Sample {
    std::string name;
    std::vector<std::pair<std::string, std::string>> labels;  // values unescaped
    // Stays text so that process rates are compared digit by digit; value_of converts the
    // window's.
    std::string value;
};

struct Reader {
    std::string_view in;
    std::size_t at = 0;

    // Steps over stop as well. A missing stop fails, so a last line without its line feed is
    // refused.
    std::string until(char stop) {
        const std::size_t end = in.find(stop, at);
        if (end == std::string_view::npos) fail();
        std::string text(in.substr(at, end - at));
        at = end + 1;
        return text;
    }
    std::string metric_name() {
        const std::size_t start = at;
        // The casts matter: isalnum is undefined for a negative char, which bytes above 0x7F can
        // be.
        while (at < in.size() && (std::isalnum(static_cast<unsigned char>(in[at])) || in[at] == '_' || in[at] == ':'))
            ++at;
        if (at == start || std::isdigit(static_cast<unsigned char>(in[start]))) fail();
        return std::string(in.substr(start, at - start));
    }
    std::string label_value() {
        if (at >= in.size() || in[at++] != '"') fail();
        std::string value;
        for (;;) {
            if (at >= in.size() || in[at] == '\n') fail();  // a raw line feed ends the line
            const char c = in[at++];
            if (c == '"') return value;
            if (c != '\\') {
                value += c;
                continue;
            }
            // A backslash at the very end becomes NUL here, which is no known escape and fails
            // below.
            const char escaped = at < in.size() ? in[at++] : '\0';
            if (escaped == '\\' || escaped == '"') value += escaped;
            else if (escaped == 'n') value += '\n';
            else fail();  // the only escapes of the format
        }
    }
    // Labels are optional, and a comma right before the closing brace is accepted. Just one space
    // may precede the value: a second one would land in the value and fail there.
    Sample sample() {
        Sample s{metric_name(), {}, {}};
        if (at < in.size() && in[at] == '{') {
            ++at;
            while (in[at] != '}') {
                std::string label = metric_name();
                if (in[at++] != '=') fail();
                s.labels.emplace_back(label, label_value());
                if (in[at] == ',') ++at;
                else if (in[at] != '}') fail();
            }
            ++at;
        }
        if (at >= in.size() || in[at++] != ' ') fail();
        s.value = until('\n');
        if (s.value.empty() || s.value.find(' ') != std::string::npos) fail();  // a timestamp would follow a space
        return s;
    }
};

// The three special spellings are handled first because strtod takes others, such as inf or nan.
// After that, a result that is not finite is a wrong spelling or an overflow like 1e999. The text
// is not empty, as sample() has seen to that.
double value_of(const std::string& text) {
    if (text == "NaN") return std::nan("");
    if (text == "+Inf") return INFINITY;
    if (text == "-Inf") return -INFINITY;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value)) fail();
    return value;
}

// Reads every family: its # HELP and # TYPE gauge lines, then its samples.
std::vector<std::pair<std::string, std::vector<Sample>>> read_families(std::string_view text) {
    Reader reader{text};
    std::vector<std::pair<std::string, std::vector<Sample>>> families;
    std::set<std::string> seen;
    while (reader.at < text.size()) {
        if (text.substr(reader.at, 7) == "# HELP ") {
            reader.at += 7;
            const std::string name = reader.metric_name();
            // insert reports false for a name already seen, so a family that is opened twice
            // fails.
            if (text[reader.at] != ' ' || !seen.insert(name).second) fail();
            reader.until('\n');
            // The TYPE line must come next and repeat the name. Its length is 7 for "# TYPE ", the
            // name, and 7 for " gauge" with its line feed: 17 for a name of three letters.
            if (text.substr(reader.at, 7 + name.size() + 7) != "# TYPE " + name + " gauge\n") fail();
            reader.at += 7 + name.size() + 7;
            families.push_back({name, {}});
            continue;
        }
        if (families.empty()) fail();
        Sample sample = reader.sample();
        // Samples belong to the header last read, so families may not be interleaved.
        if (sample.name != families.back().first) fail();
        families.back().second.push_back(std::move(sample));
    }
    // A header with no samples fails, so a family without data must be left out altogether.
    for (const auto& family : families)
        if (family.second.empty()) fail();
    return families;
}

// Expects one sample per row in row order, so that index i means the same process on both sides.
void check_process_family(const std::vector<Sample>& samples, const Report& figures, bool read) {
    if (samples.size() != figures.rows.size()) fail();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const ReportRow& row = figures.rows[i];
        const Sample& s = samples[i];
        if (s.labels.size() != 2 || s.labels[0].first != "pid" || s.labels[1].first != "comm") fail();
        if (s.labels[0].second != std::to_string(row.pid)) fail();
        // Only the line feed is escaped; every other unsafe character is "?".
        if (s.labels[1].second != shown_name(row.comm, false, [](uint32_t cp) { return cp == '\n'; })) fail();
        if (s.value != std::to_string(rate_of(read ? row.read_bytes : row.write_bytes, figures.window_seconds))) fail();
    }
}

void check_exposition(std::string_view text, const Report& figures) {
    if (!is_safe_output(text, true)) fail();
    const auto families = read_families(text);
    std::vector<std::string> names;
    for (const auto& family : families) names.push_back(family.first);
    // The expected families in order: the process pair needs at least one row and the disk pair
    // needs known totals, while the last three are unconditional. With neither rows nor totals,
    // just those three remain.
    std::vector<std::string> want;
    if (!figures.rows.empty())
        want = {"iotally_process_read_bytes_per_second", "iotally_process_write_bytes_per_second"};
    if (figures.disk_known)
        for (const char* name : {"iotally_disk_read_bytes_per_second", "iotally_disk_write_bytes_per_second"})
            want.push_back(name);
    for (const char* name : {"iotally_processes_sampled", "iotally_processes_unreadable", "iotally_sample_window_seconds"})
        want.push_back(name);
    // The indexes below rest on this: with rows present, families 0 and 1 are the read and write
    // rates, and the window is last.
    if (names != want) fail();
    if (!figures.rows.empty()) {
        check_process_family(families[0].second, figures, true);
        check_process_family(families[1].second, figures, false);
    }
    const std::vector<Sample>& window = families.back().second;
    const double written = value_of(window.at(0).value);
    // NaN is unequal even to itself, so two NaNs need their own test to count as a match;
    // infinities pass the plain comparison.
    if (written != figures.window_seconds && !(std::isnan(written) && std::isnan(figures.window_seconds))) fail();
}

}  // namespace

// Here too the order of the consume calls fixes what a saved input means. The text starts out
// empty, so the reader can begin at its first byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Report figures;
    consume_rows(input, figures);
    figures.window_seconds = consume_double_bits(input);
    consume_counts_and_disk(input, figures);
    std::string out;
    append_prometheus_report(out, figures);
    check_exposition(out, figures);
    return 0;
}
