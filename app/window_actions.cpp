// SPDX-License-Identifier: MIT
#include "app/window_actions.h"

#include <climits>
#include <cstdlib>

#include "sampler/logic_driver.h"
#include "sampler/report.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"

namespace {

// Turns the texts of two entry widgets into a sample request, runs it, and puts the outcome into
// an output view and two labels. An entry text is first checked into a plan; a refused plan
// carries its own failure output, which goes through the same print-then-display path as a real
// result. Text from an output passes through one sanitizer before a widget gets it, and the status
// line is picked from the sanitized text. Nothing is kept between calls: widgets and runner come
// in as arguments.
constexpr std::size_t kStatusLimit = 110;
constexpr char kEsc = 27;

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// atoi without its undefined overflow: out-of-range text saturates, which
// the range check then refuses.
int ascii_to_int(const std::string& text) {
    // Text without leading digits gives 0, and digits followed by other text give the leading
    // number, so "12x" is 12. Where long is wider than int, the two checks below keep the cast
    // from changing the value.
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

LogicOutput failure_output(const char* line) {
    LogicOutput output;
    output.err.emplace_back(line);
    output.rc = 2;
    return output;
}

// An empty std::function throws when called, so it is tested first; without a runner the driver
// samples under its default roots.
SampleOutcome run_with(const SampleRunner& runner, const SampleRequest& request) {
    return runner ? runner(request) : take_one_report(request, SamplerRoots{});
}

std::string cut_status(std::string line) {
    if (line.size() > kStatusLimit) line.resize(kStatusLimit);
    return line;
}

}  // namespace

std::string sanitize_for_display(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Only ESC followed by "[" starts a skipped sequence; a lone ESC falls through and becomes
        // "?". For ESC "[31m" at index 0, j stops at 4 on the "m" and the loop resumes at 5. A
        // sequence with no final letter drops the rest of the text.
        if (c == kEsc && i + 1 < text.size() && text[i + 1] == '[') {
            // A control sequence runs up to and including its final letter.
            std::size_t j = i + 2;
            while (j < text.size() && !is_ascii_letter(static_cast<unsigned char>(text[j]))) ++j;
            i = j;  // the loop's ++i steps past the letter (or the end)
            continue;
        }
        const bool keep = c == '\t' || c == '\n' || (c >= 32 && c <= 126);
        clean.push_back(keep ? static_cast<char>(c) : '?');
    }
    return clean;
}

std::string status_line_from(std::string_view out) {
    const std::string clean = sanitize_for_display(out);
    const std::size_t last = clean.find_last_not_of('\n');
    if (last == std::string::npos) return {};
    // Searching backwards from last skips the trailing line feeds. For "a\nb\n\n", last is 2,
    // newline is 1 and begin is 2, which leaves "b".
    const std::size_t newline = clean.rfind('\n', last);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    return cut_status(clean.substr(begin, last + 1 - begin));
}

std::string status_text(const LogicOutput& output) {
    if (output.err.empty()) return status_line_from(output.out);
    return sanitize_for_display(output.err.back());
}

std::string status_text(const LogicOutput& output, const Report& report) {
    if (!output.err.empty()) return sanitize_for_display(output.err.back());
    return cut_status(sanitize_for_display(text_report_last_line(report)));
}

std::string view_text(const LogicOutput& output) {
    std::string text = sanitize_for_display(output.out);
    for (const std::string& line : output.err) {
        text += sanitize_for_display(line);
        text += '\n';
    }
    return text;
}

GuiSamplePlan plan_gui_sample(std::string_view top_text, std::string_view interval_text) {
    const std::string top = trim_blanks(top_text);
    const std::string interval = trim_blanks(interval_text);
    GuiSamplePlan plan;
    // A blank entry means the default of 10, while text that is not a number converts to 0 and is
    // refused below.
    const int count = top.empty() ? 10 : ascii_to_int(top);
    if (count < 1 || count > 100) {
        plan.failure = failure_output("iotally: GUI top must be between 1 and 100");
        plan.command = "sample: bad top";
        return plan;
    }
    double window = 1.0;
    if (!interval.empty()) {
        // atof gives 0 for text that is not a number, which the lower bound refuses.
        window = std::atof(interval.c_str());
        // Written so that a NaN fails as well.
        if (!(window >= 0.2 && window <= 10.0)) {
            plan.failure = failure_output("iotally: GUI interval must be between 0.2 and 10 seconds");
            plan.command = "sample: bad interval";
            return plan;
        }
    }
    // Set only once both entries have passed, so a plan with run false always carries a failure
    // and its command text.
    plan.run = true;
    plan.top_n = count;
    plan.window = window;
    return plan;
}

SampleRequest request_of(const GuiSamplePlan& plan) {
    SampleRequest request;
    request.settings.top_n = plan.top_n;
    request.window = plan.window;
    return request;
}

SampleRequest selftest_request() {
    SampleRequest request;
    request.selftest = true;
    request.settings.top_n = 5;
    request.window = 0.2;
    return request;
}

void show_output(const ActionTargets& targets, const LogicOutput& output, const std::string& command) {
    print_output(output);
    display_output(targets, output, command);
}

void display_output(const ActionTargets& targets, const LogicOutput& output, const std::string& command) {
    // The view cuts to its own limit and resets cursor and scroll.
    targets.output_view->set_text(view_text(output));
    targets.command_label->set_text(sanitize_for_display(command));
    // An error line takes precedence here over anything in out.
    targets.status_label->set_text(status_text(output));
}

void show_outcome(const ActionTargets& targets, const SampleOutcome& outcome, const std::string& command) {
    print_output(outcome.output);
    display_outcome(targets, outcome, command);
}

void display_outcome(const ActionTargets& targets, const SampleOutcome& outcome, const std::string& command) {
    display_output(targets, outcome.output, command);
    // display_output has already set a status from the output text; a sampled outcome replaces it
    // with the report's last line, unless there is an error line. Without a sample the report is
    // not consulted and the first status stays.
    if (outcome.sampled) targets.status_label->set_text(status_text(outcome.output, outcome.report));
}

void show_example_data(const ActionTargets& targets, const std::string& command) {
    const LogicOutput example = make_example_output();
    print_output(example);
    // Only out is shown: the example never has err lines worth a view.
    targets.output_view->set_text(sanitize_for_display(example.out));
    targets.command_label->set_text(command);
    targets.status_label->set_text(status_line_from(example.out));
}

void run_gui_sample(const ActionTargets& targets, const SampleRunner& runner) {
    GuiSamplePlan plan = plan_gui_sample(targets.top_entry->text, targets.interval_entry->text);
    if (!plan.run) {
        show_output(targets, plan.failure, plan.command);
        return;
    }
    // The runner is called directly, so this action returns only after the sample is done and
    // shown.
    const SampleOutcome outcome = run_with(runner, request_of(plan));
    show_outcome(targets, outcome, format_to_string("sample: rc %d", outcome.output.rc));
}

void run_gui_selftest(const ActionTargets& targets, const SampleRunner& runner) {
    const SampleOutcome outcome = run_with(runner, selftest_request());
    show_outcome(targets, outcome, format_to_string("selftest: rc %d", outcome.output.rc));
}
