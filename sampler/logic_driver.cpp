// SPDX-License-Identifier: MIT
#include "sampler/logic_driver.h"

#include <pwd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sampler/csv_log.h"
#include "sampler/delay_accounting.h"
#include "sampler/option_table.h"
#include "sampler/disk_totals.h"
#include "sampler/exit_note.h"
#include "sampler/proc_sampler.h"
#include "sampler/refusal_note.h"
#include "sampler/report_emitter.h"
#include "sampler/report_model.h"
#include "sampler/sampling_run.h"
#include "sampler/report.h"
#include "toolkit/fs/same_file.h"

namespace {

// Options of the window; a console run refuses them.
constexpr const char* window_only_options[] = {"--theme", "--geometry", "--fullscreen", "--screenshot", "--live"};

bool names_option(const std::string& arg, const char* name) {
    const std::size_t length = std::strlen(name);
    return arg.compare(0, length, name) == 0 && (arg.size() == length || arg[length] == '=');
}

bool fail(LogicOutput& output, std::string line) {
    output.err.push_back(std::move(line));
    output.rc = 2;
    return false;
}

// Seconds > 0 with nothing left over; value is set only when valid.
bool parse_interval(const std::string& text, double& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(start, &end);
    if (end == start || *end != '\0') return false;
    if (std::isnan(parsed) || parsed > 1e308 || !(parsed > 0)) return false;
    value = parsed;
    return true;
}

// An option's value, attached ("--name=value") or following. Returns
// false on an error; index moves past a consumed value.
bool take_value(const std::vector<std::string>& args, std::size_t& index, const char* name, std::string& value) {
    const std::string& arg = args[index];
    if (arg.size() != std::strlen(name)) {
        value = arg.substr(arg.find('=') + 1);
        return true;
    }
    if (index + 1 >= args.size()) return false;
    value = args[++index];
    return true;
}

bool first_pass_interval(const std::vector<std::string>& args, std::size_t& index, DriverOptions& options,
                         LogicOutput& output) {
    // A value given apart is handed on to the second pass as well.
    const bool separate = args[index] == "--interval";
    std::string value;
    if (!take_value(args, index, "--interval", value))
        return fail(output, "iotally: error: --interval needs a value (seconds > 0)");
    if (!parse_interval(value, options.logging_interval))
        return fail(output, format_to_string("iotally: error: invalid --interval '%s' (want seconds > 0)", value.c_str()));
    if (separate) {
        options.forwarded.push_back("--interval");
        options.forwarded.push_back(value);
    }
    return true;
}

// Decimal digits only, least to most; value is set only when valid. No
// sign, blanks, base prefix or trailing letters: a count that is not
// exactly what was typed would be taken for what was meant.
bool parse_whole_number(const std::string& text, int least, int most, int& value) {
    if (text.empty()) return false;
    long long parsed = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        parsed = parsed * 10 + (c - '0');
        if (parsed > most) return false;
    }
    if (parsed < least) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool parse_count(const std::string& text, int& value) { return parse_whole_number(text, 1, max_watch_count, value); }

bool parse_top(const std::string& text, int& value) { return parse_whole_number(text, 0, max_top_n, value); }

// "-n" and its count are checked here, so that a bad count beats help and
// the log as other option errors do, and a count is never taken for an
// option ("-n --selftest"). Both words go on to the second pass; "-n" as
// the last word goes on alone, as an unknown option.
bool first_pass_top(const std::vector<std::string>& args, std::size_t& index, DriverOptions& options,
                    LogicOutput& output) {
    options.forwarded.push_back(args[index]);
    if (index + 1 >= args.size()) return true;
    const std::string& value = args[++index];
    int top = 0;
    if (!parse_top(value, top))
        return fail(output, format_to_string("iotally: error: invalid -n '%s' (want a whole number from 0 to %d)",
                                             value.c_str(), max_top_n));
    options.forwarded.push_back(value);
    return true;
}

bool first_pass_count(const std::vector<std::string>& args, std::size_t& index, DriverOptions& options,
                      LogicOutput& output) {
    std::string value;
    if (!take_value(args, index, "--count", value))
        return fail(output, "iotally: error: --count needs a value (a whole number >= 1)");
    if (!parse_count(value, options.count))
        return fail(output,
                    format_to_string("iotally: error: invalid --count '%s' (want a whole number >= 1)", value.c_str()));
    options.watch = true;
    return true;
}

bool first_pass_format(const std::vector<std::string>& args, std::size_t& index, DriverOptions& options,
                       LogicOutput& output) {
    std::string value;
    if (!take_value(args, index, "--format", value) || value.empty())
        return fail(output, "iotally: error: --format needs a value (text, json, csv or prometheus)");
    if (!parse_report_format(value, options.emitter.format))
        return fail(output, format_to_string("iotally: error: invalid --format '%s' (want text, json, csv or prometheus)",
                                             value.c_str()));
    return true;
}

bool first_pass_output(const std::vector<std::string>& args, std::size_t& index, DriverOptions& options,
                       LogicOutput& output) {
    std::string file;
    if (!take_value(args, index, "--output", file) || file.empty())
        return fail(output, "iotally: error: --output needs a file");
    options.emitter.output_path = file;
    return true;
}

// A report replacing the log as a whole would lose its history, and rows
// appended to the report would spoil it.
bool outputs_are_distinct(const DriverOptions& options, LogicOutput& output) {
    if (options.logging_path.empty() || options.emitter.output_path.empty()) return true;
    if (!names_same_file(options.emitter.output_path, options.logging_path)) return true;
    return fail(output, "iotally: error: --output and --logging name the same file");
}

// Options of --record or --replay without it, or both of them.
bool recording_fits(DriverOptions& options, LogicOutput& output) {
    std::string error;
    return recording_options_fit(options.recording, error) || fail(output, std::move(error));
}

// A declared option: a flag, or a value attached or following. A value
// that starts with "--" is another option, so the value is missing.
bool first_pass_declared(const std::vector<std::string>& args, std::size_t& index, const DeclaredOption& option,
                         DriverOptions& options, LogicOutput& output) {
    std::string value;
    if (option.value != nullptr) {
        const std::string& arg = args[index];
        const bool attached = arg.size() > std::strlen(option.name);
        if (attached) value = arg.substr(arg.find('=') + 1);
        else if (index + 1 < args.size() && args[index + 1].rfind("--", 0) != 0) value = args[++index];
        if (value.empty()) return fail(output, option.missing);
    }
    std::string error;
    return option.apply(value, options, error) || fail(output, std::move(error));
}

void append_common_help(std::string& out) {
    out += "common console options:\n";
    out += "  --help                 show this help and exit 0\n";
    out += "  --version              print app name + version and exit 0\n";
    out += "  --logging FILE.csv     CSV log, append (header timestamp,app,event,disk_reads_completed,"
           "disk_writes_completed,disk_read_sectors,disk_write_sectors)\n";
    out += "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    out += "  --verbose / --quiet    common-option diagnostics\n";
    out += "watch options:\n";
    out += "  --watch                a report for every window, back to back, until q, Ctrl-C or SIGTERM\n";
    out += "  --count N              stop after N reports (implies --watch)\n";
}

void append_output_help(std::string& out) {
    out += "output options:\n";
    out += "  --format FORMAT        text (default), json, csv or prometheus\n";
    out += "  --output FILE          write each report to FILE, replaced whole, mode 0644\n";
}

// The row is written once every option was accepted: a run that ends on a
// bad option samples nothing, so it logs nothing. A row the file cannot
// take is reported, and the sample still runs.
bool log_console_sample(const DriverOptions& options, LogicOutput& output) {
    if (options.logging_path.empty()) return true;
    std::string error_line;
    if (!open_console_log(options.logging_path, error_line)) return fail(output, std::move(error_line));
    if (!write_console_sample_row(error_line)) {
        output.err.push_back(std::move(error_line));
        output.rc = 2;
    }
    return true;
}

void keep_first_failure(LogicOutput& output, int rc) {
    if (output.rc == 0) output.rc = rc;
}

// The report in the chosen form, to standard output or the output file.
// False with the error line when the file cannot be written.
bool emit_sample_report(DriverOptions& options, const Report& report, LogicOutput& output, std::string& error_line) {
    std::string text;
    if (options.emitter.format == ReportFormat::text) append_text_report(text, report);
    return emit_report(options.emitter, report, text, output.out, error_line);
}

}  // namespace

bool parse_first_pass(const std::vector<std::string>& args, DriverOptions& options, LogicOutput& output) {
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h" || arg == "--version") options.help_requested = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        for (const char* name : window_only_options)
            if (names_option(arg, name))
                return fail(output,
                            format_to_string("iotally: error: console-only app: GUI option %s is not supported", name));
        if (names_option(arg, "--logging")) {
            std::string file;
            if (!take_value(args, i, "--logging", file) || file.empty())
                return fail(output, "iotally: error: --logging needs a file");
            options.logging_path = file;
        } else if (names_option(arg, "--interval")) {
            if (!first_pass_interval(args, i, options, output)) return false;
        } else if (names_option(arg, "--format")) {
            if (!first_pass_format(args, i, options, output)) return false;
        } else if (names_option(arg, "--output")) {
            if (!first_pass_output(args, i, options, output)) return false;
        } else if (arg == "--verbose") {
            options.verbosity = 1;
        } else if (arg == "--quiet") {
            options.verbosity = -1;
        } else if (arg == "-n") {
            if (!first_pass_top(args, i, options, output)) return false;
        } else if (arg == "--watch") {
            options.watch = true;
        } else if (names_option(arg, "--count")) {
            if (!first_pass_count(args, i, options, output)) return false;
        } else if (const DeclaredOption* declared = declared_option_for(arg)) {
            if (!first_pass_declared(args, i, *declared, options, output)) return false;
        } else {
            options.forwarded.push_back(arg);
        }
    }
    return outputs_are_distinct(options, output) && recording_fits(options, output);
}

bool answer_help(const DriverOptions& options, LogicOutput& output) {
    if (!options.help_requested) return false;
    for (const std::string& arg : options.forwarded) {
        if (arg == "--version") {
            output.out += "iotally " IOTALLY_VERSION "\n";
            return true;
        }
        if (arg == "--help" || arg == "-h") {
            append_usage(output.out);
            append_common_help(output.out);
            append_output_help(output.out);
            output.out += declared_help_text();
            return true;
        }
    }
    return false;
}

bool parse_second_pass(DriverOptions& options, LogicOutput& output) {
    const std::vector<std::string>& args = options.forwarded;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_next = i + 1 < args.size();
        if (arg == "--selftest") {
            options.selftest = true;
        } else if (arg == "-n" && has_next) {
            // The first pass has already checked it.
            parse_top(args[++i], options.settings.top_n);
            options.top_n_given = true;
        } else if (arg == "--interval" && has_next) {
            options.sample_window = std::atof(args[++i].c_str());
        } else {
            return fail(output, format_to_string("iotally: unknown option %s", arg.c_str()));
        }
    }
    return true;
}

bool parse_user(const std::string& text, uint32_t& uid) {
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 10) {
        const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
        if (value > UINT32_MAX - 1) return false;
        uid = static_cast<uint32_t>(value);
        return true;
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r(text.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return false;
    uid = found->pw_uid;
    return true;
}

std::string console_options_line(const DriverOptions& options) {
    return format_to_string("iotally: console options: logging=%s interval=%gs verbosity=1",
                            options.logging_path.empty() ? "off" : options.logging_path.c_str(),
                            options.logging_interval);
}

bool check_wait_sort(const DriverOptions& options, const std::string& proc_root, LogicOutput& output) {
    if (options.settings.sort != SortKey::wait) return true;
    if (read_delay_accounting(proc_root) != DelayAccounting::off) return true;
    return fail(output, "iotally: error: --sort wait needs delay accounting (sysctl kernel.task_delayacct=1)");
}

bool check_watch_combination(const DriverOptions& options, LogicOutput& output) {
    if (options.watch && options.selftest)
        return fail(output, "iotally: error: --watch cannot be combined with --selftest");
    // Expositions one after another are not one valid exposition; a
    // collector reads a file that is replaced.
    if (options.watch && options.emitter.format == ReportFormat::prometheus && options.emitter.output_path.empty())
        return fail(output, "iotally: error: --format prometheus with --watch needs --output FILE");
    return true;
}

namespace {

// One sample and its report; the notes follow it on err.
void sample_and_report(DriverOptions& options, const SamplerRoots& roots, LogicOutput& output) {
    SampleRequest request;
    request.settings = options.settings;
    request.window = options.sample_window;
    request.selftest = options.selftest;
    SampleOutcome outcome = take_one_report(request, roots);
    if (!outcome.sampled) {
        output.err = std::move(outcome.output.err);
        keep_first_failure(output, outcome.output.rc);
        return;
    }
    std::string error_line;
    const bool emitted = emit_sample_report(options, outcome.report, output, error_line);
    if (options.verbosity != -1) {
        for (std::string& line : report_notes(outcome.report, true)) output.err.push_back(std::move(line));
        for (std::string& line : wait_unknown_note(outcome.report)) output.err.push_back(std::move(line));
    }
    // An output file that cannot be written fails the run as a failed
    // standard output does; the error comes last, after the notes.
    if (!emitted) {
        output.err.push_back(std::move(error_line));
        keep_first_failure(output, 1);
    }
}

}  // namespace

SampleOutcome take_one_report(const SampleRequest& request, const SamplerRoots& roots) {
    SampleOutcome outcome;
    SamplingRun run;
    run.roots = roots;
    run.needs = needs_for(request.settings);
    SampleResult failure;
    // The last reading also admits the processes started during the
    // window: each has a row with what it moved since it started.
    if (run_begin(run, failure)) {
        // A whole window from the end of the first reading: never shorter than asked.
        sleep_until(monotonic_now(), request.window);
        outcome.sampled = run_end_window(run, ProcReader::Scope::kept_and_born, failure);
    }
    if (!outcome.sampled) {
        outcome.output.err.push_back(proc_failure_line(failure.error_code));
        outcome.output.rc = 1;
        return outcome;
    }
    outcome.report = run_report(run, request.settings, request.window);
    outcome.report.selftest = request.selftest;
    run_close(run);
    append_text_report(outcome.output.out, outcome.report);
    outcome.output.err = report_notes(outcome.report, true);
    for (std::string& line : wait_unknown_note(outcome.report)) outcome.output.err.push_back(std::move(line));
    return outcome;
}

LogicOutput run_logic(const std::vector<std::string>& args, const SamplerRoots& roots) {
    LogicOutput output;
    DriverOptions options;
    if (!parse_first_pass(args, options, output)) return output;
    if (answer_help(options, output)) return output;
    // One call is one report; the entry point hands watch runs to the loop.
    if (options.watch) {
        fail(output, "iotally: error: --watch needs the console watch loop");
        return output;
    }
    if (recording_mode(options.recording) != RecordingMode::none) {
        fail(output, "iotally: error: --record and --replay need the recording loop");
        return output;
    }
    if (options.verbosity == 1)
        output.err.push_back(console_options_line(options));
    if (!parse_second_pass(options, output)) return output;
    if (!check_wait_sort(options, roots.proc, output)) return output;
    if (!log_console_sample(options, output)) return output;
    if (options.selftest) {
        options.settings.top_n = 5;
        options.sample_window = 0.2;
    }
    sample_and_report(options, roots, output);
    return output;
}

LogicOutput run_logic(const std::vector<std::string>& args, const std::string& proc_root,
                      const std::string& sys_root) {
    return run_logic(args, SamplerRoots{proc_root, sys_root});
}

LogicOutput run_logic(const std::vector<std::string>& args) { return run_logic(args, SamplerRoots{}); }
