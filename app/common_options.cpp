// SPDX-License-Identifier: MIT
#include "app/common_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/themes.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/fs/checked_stdout.h"

// Turns the argument list into a CommonOptions record, printing help, a version or an error where
// asked or needed. parse_common_options walks the arguments with one shared context and offers
// them to a table of handlers; an argument that no handler claims goes to the application or is
// refused. Negative results steer the loop, while 1 and 2 end the parse at once. After the loop,
// post_process lets the environment fill in what the command line left open, so it has to run
// last. A parse also changes the process-wide current theme and render mode.
CommonOptions common_options;

namespace {

// An unset, empty or unknown value falls back to 2 without a message, unlike a bad --render-mode,
// which ends the parse with an error.
int render_mode_from_env() {
    const char* value = std::getenv("QUARLE_RENDER_MODE");
    if (value == nullptr) {
        return 2;
    }
    if (std::strcmp(value, "immediate") == 0) {
        return 0;
    }
    if (std::strcmp(value, "dirty") == 0) {
        return 1;
    }
    return 2;
}

// Loop results besides the parser's own 0/1/2.
constexpr int kNext = -1;     // argument handled, go on
// Negative, so that handler results can share one int with the exit codes 0, 1 and 2 without
// clashing.
constexpr int kEndLoop = -2;  // stop examining, go to post-processing
constexpr int kNoMatch = -3;  // not this handler's option

// Lives for one parse and owns nothing: the references are to the caller's objects. Handlers write
// to options as they go and move index forward when they consume a separate value.
struct ParseContext {
    int argc;
    const char* const* argv;
    const std::string& app_name;
    const std::string& version;
    const std::string& app_help;
    const std::string& help_tail;
    const std::vector<std::string>& app_options;
    const std::vector<std::string>& log_fields;
    CommonOptions& options;
    int index;
};

bool starts_with(const char* text, std::string_view prefix) {
    return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

// The option itself, or the option with "=" and a value attached.
bool names_option(const char* arg, std::string_view name) {
    // Reading arg[name.size()] stays in bounds because the prefix test has already matched that
    // many characters; at worst it reads the terminator. "--theme" and "--theme=x" match,
    // "--themes" does not.
    return starts_with(arg, name) && (arg[name.size()] == '\0' || arg[name.size()] == '=');
}

int report(const ParseContext& ctx, const std::string& message) {
    return report_option_error(message, ctx.app_name, ctx.app_help, ctx.log_fields, ctx.help_tail);
}

// Follows the error with the list of themes instead of the help text, but yields the same 2 as
// report. It serves both --theme and QUARLE_THEME.
int unknown_theme(const std::string& name) {
    std::fprintf(stderr, "error: unknown theme '%s'\n", name.c_str());
    print_theme_listing(stderr);
    return 2;
}

// The theme takes effect at once, so with several --theme options the last one wins. A miss leaves
// options.theme null, and both callers then end the parse through unknown_theme.
bool choose_theme(CommonOptions& options, const std::string& name) {
    options.theme = find_theme(name.c_str());
    if (options.theme != nullptr) {
        current_theme = options.theme;
    }
    return options.theme != nullptr;
}

// Does not use take_option_value, because here a missing value is a request for the listing and
// not an error. A following word that starts with "--" counts as missing: "--theme --verbose"
// prints the list and ends with 1.
int handle_theme(ParseContext& ctx) {
    const char* arg = ctx.argv[ctx.index];
    if (!names_option(arg, "--theme")) {
        return kNoMatch;
    }
    std::string name;
    // "--theme" is 7 characters long, so index 7 holds either "=" or the terminator, and the
    // attached name starts at 8.
    if (arg[7] == '=') {
        name = arg + 8;
    } else if (ctx.index + 1 >= ctx.argc || starts_with(ctx.argv[ctx.index + 1], "--")) {
        stdout_write(theme_listing_text());
        stdout_flush();
        return 1;
    } else {
        // Moves index onto the name, so that the main loop's own increment steps past it.
        name = ctx.argv[++ctx.index];
    }
    return choose_theme(ctx.options, name) ? kNext : unknown_theme(name);
}

// One "%d" conversion: blanks, an optional sign, digits. Values beyond the
// geometry range are refused here instead of wrapping around.
bool scan_int(const char*& p, std::int32_t& out) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so value never exceeds 10000009 before the refusal, and
        // neither the long long nor the later cast can overflow however long the digit string is.
        if (value > 1000000) {
            return false;
        }
    }
    out = static_cast<std::int32_t>(negative ? -value : value);
    return true;
}

// The pattern "%dx%d" with nothing after the height.
bool parse_geometry(const std::string& text, std::int32_t& width, std::int32_t& height) {
    const char* p = text.c_str();
    // The order matters, as p advances through each test: "800x600" gives 800, steps over the "x",
    // gives 600 and must then stand on the terminator. "800x600+10" stops at "+" and is refused.
    if (!scan_int(p, width) || *p++ != 'x' || !scan_int(p, height) || *p != '\0') {
        return false;
    }
    // Negative numbers pass scan_int and are turned away here. Both ends of each range are
    // allowed.
    return width >= 200 && width <= 7680 && height >= 150 && height <= 4320;
}

int handle_geometry(ParseContext& ctx) {
    if (!names_option(ctx.argv[ctx.index], "--geometry")) {
        return kNoMatch;
    }
    std::string value;
    if (!take_option_value(ctx.argc, ctx.argv, ctx.index, value)) {
        return report(ctx, "--geometry needs WxH");
    }
    // Parsed into locals, because parse_geometry may have stored a width before it fails; the
    // record changes only when both numbers are good.
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (!parse_geometry(value, width, height)) {
        return report(ctx, "invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
    }
    ctx.options.width = width;
    ctx.options.height = height;
    return kNext;
}

// "--screenshot" and "--logging": a file name that may not be empty.
int handle_file_option(ParseContext& ctx, std::string_view name, std::string& target) {
    if (!names_option(ctx.argv[ctx.index], name)) {
        return kNoMatch;
    }
    // Tested before the value is taken, so an application without log fields gets this message
    // even when the file name is missing too.
    if (name == "--logging" && ctx.log_fields.empty()) {
        return report(ctx, "--logging not supported by this app");
    }
    std::string value;
    // take_option_value succeeds with an empty text for "--screenshot=", hence the separate test
    // for empty.
    if (!take_option_value(ctx.argc, ctx.argv, ctx.index, value) || value.empty()) {
        return report(ctx, std::string(name) + " needs a file");
    }
    target = value;
    return kNext;
}

// Whole value consumed and above zero. A huge or infinite interval is
// accepted: the monitor treats it as waiting indefinitely.
bool parse_interval(const std::string& text, double& seconds) {
    const char* start = text.c_str();
    char* end = nullptr;
    double value = std::strtod(start, &end);
    // An unmoved end means no number was found, and a leftover character means trailing text, as
    // in "5s". The negated comparison also refuses NaN, which "value <= 0.0" would let through.
    if (end == start || *end != '\0' || !(value > 0.0)) {
        return false;
    }
    seconds = value;
    return true;
}

int handle_interval(ParseContext& ctx) {
    if (!names_option(ctx.argv[ctx.index], "--interval")) {
        return kNoMatch;
    }
    if (ctx.log_fields.empty()) {
        return report(ctx, "--interval not supported by this app (logging is N/A, see README)");
    }
    std::string value;
    if (!take_option_value(ctx.argc, ctx.argv, ctx.index, value)) {
        return report(ctx, "--interval needs seconds");
    }
    // A refused value leaves interval as it was, since parse_interval stores only on success.
    if (!parse_interval(value, ctx.options.interval)) {
        return report(ctx, "invalid --interval '" + value + "' (must be a number > 0)");
    }
    return kNext;
}

// Only checks and stores the word; settle_render_mode turns it into a number after the loop, once
// it is known whether --prerender was given as well.
int handle_render_mode(ParseContext& ctx) {
    if (!names_option(ctx.argv[ctx.index], "--render-mode")) {
        return kNoMatch;
    }
    std::string value;
    if (!take_option_value(ctx.argc, ctx.argv, ctx.index, value) || value.empty()) {
        return report(ctx, "--render-mode needs immediate|dirty|retained");
    }
    // "prerender" is accepted as a value although the messages do not list it; it ends up as mode
    // 2.
    if (value != "immediate" && value != "dirty" && value != "retained" && value != "prerender") {
        return report(ctx, "invalid --render-mode '" + value + "' (want immediate|dirty|retained)");
    }
    ctx.options.render_mode = value;
    return kNext;
}

// An entry matches as a whole word, or as a prefix when it ends in "=". An entry "--size=" thus
// accepts "--size=3", but not "--size" alone.
bool is_app_option(const ParseContext& ctx, const char* arg) {
    for (const std::string& option : ctx.app_options) {
        if (option == arg) {
            return true;
        }
        if (!option.empty() && option.back() == '=' && starts_with(arg, option)) {
            return true;
        }
    }
    return false;
}

// Options that are a single word and take no value.
int handle_flag(ParseContext& ctx) {
    const std::string_view arg = ctx.argv[ctx.index];
    CommonOptions& options = ctx.options;
    // Whole words are compared, so "--quiet=1" is not claimed here. Of --verbose and --quiet, the
    // later one wins.
    if (arg == "--fullscreen") {
        options.fullscreen = true;
    } else if (arg == "--verbose") {
        options.verbosity = 1;
    } else if (arg == "--quiet") {
        options.verbosity = -1;
    } else if (arg == "--prerender") {
        options.prerender = true;
    } else {
        return kNoMatch;
    }
    return kNext;
}

// Help, version and the "--logic" passthrough: each ends the loop.
int handle_terminal(ParseContext& ctx) {
    const std::string_view arg = ctx.argv[ctx.index];
    if (arg == "--logic") {
        // Starts at "--logic" itself, because plan_dispatch recognises a logic command by finding
        // that word first in rest. Nothing after it is examined, so common options there reach the
        // command untouched.
        for (int i = ctx.index; i < ctx.argc; ++i) {
            ctx.options.rest.emplace_back(ctx.argv[i]);
        }
        return kEndLoop;
    }
    if (arg == "--help" || arg == "-h") {
        stdout_write(common_help_text(ctx.app_name, ctx.app_help, ctx.log_fields) + ctx.help_tail);
        stdout_flush();
        return 1;
    }
    if (arg == "--version") {
        stdout_write(ctx.app_name + " " + ctx.version + "\n");
        stdout_flush();
        return 1;
    }
    return kNoMatch;
}

// "--live" needs an application that samples, as "--logging" does.
int handle_live(ParseContext& ctx) {
    if (std::strcmp(ctx.argv[ctx.index], "--live") != 0) {
        return kNoMatch;
    }
    if (ctx.log_fields.empty()) {
        return report(ctx, "--live not supported by this app");
    }
    ctx.options.live = true;
    return kNext;
}

int handle_screenshot(ParseContext& ctx) {
    return handle_file_option(ctx, "--screenshot", ctx.options.screenshot_path);
}

int handle_logging(ParseContext& ctx) {
    return handle_file_option(ctx, "--logging", ctx.options.logging_path);
}

using Handler = int (*)(ParseContext&);

// Tried in this order; the first that claims the argument decides.
constexpr Handler kHandlers[] = {handle_terminal,   handle_theme,   handle_geometry, handle_flag,
                                 handle_screenshot, handle_logging, handle_interval, handle_render_mode,
                                 handle_live};

// Yields the first handler result other than kNoMatch. Words without a leading "--", such as "-n"
// or a plain number, are never refused here but kept in order for the application.
int handle_argument(ParseContext& ctx) {
    for (Handler handler : kHandlers) {
        const int result = handler(ctx);
        if (result != kNoMatch) {
            return result;
        }
    }
    const char* arg = ctx.argv[ctx.index];
    if (starts_with(arg, "--") && !is_app_option(ctx, arg)) {
        return report(ctx, std::string("unknown option ") + arg);
    }
    ctx.options.rest.emplace_back(arg);
    return kNext;
}

// Reading the mode first runs its one-time set-up from the environment, so
// the assignment below is what makes the command line win.
void settle_render_mode(const CommonOptions& options) {
    // A reference, so that the assignments below change the process-wide mode and not a copy.
    int& mode = process_render_mode();
    if (!options.render_mode.empty()) {
        const std::string& value = options.render_mode;
        const int number = value == "immediate" ? 0 : value == "dirty" ? 1 : 2;
        // Prerendering overrides the named mode: "--render-mode dirty --prerender" makes number 1
        // but sets the mode to 2.
        mode = (options.prerender || value == "prerender") ? 2 : number;
    } else if (options.prerender) {
        mode = 2;
    }
}

int post_process(CommonOptions& options) {
    if (options.theme == nullptr) {
        const char* env = std::getenv("QUARLE_THEME");
        // An empty QUARLE_THEME counts as unset, while an unknown name is an error, just as on the
        // command line. The variable is not read at all once --theme has chosen a theme.
        if (env != nullptr && env[0] != '\0' && !choose_theme(options, env)) {
            return unknown_theme(env);
        }
    }
    settle_render_mode(options);
    // Runs after the theme is settled; the pointer is still null here when neither the command
    // line nor the environment named one.
    apply_rounded_style(options.theme);
    return 0;
}

}  // namespace

// The environment is read once per process, so changing the variable later has no effect. Callers
// get the variable itself and can overwrite it.
int& process_render_mode() {
    // A function-local static: its initialisation is safe against
    // concurrent first use.
    static int mode = render_mode_from_env();
    return mode;
}

int parse_common_options(int argc, const char* const* argv, const std::string& app_name,
                         const std::string& version, const std::string& app_help,
                         const std::vector<std::string>& app_options,
                         const std::vector<std::string>& log_fields, CommonOptions& options,
                         const std::string& help_tail) {
    // A fresh record each call, so a second parse never sees the first one's
    // choices, and the current theme never outlives the record's theme.
    options = CommonOptions{};
    current_theme = nullptr;
    // The index starts at 1 to skip the program path; with an argc of 0 or 1 the loop does not
    // run, and only the post-processing happens.
    ParseContext ctx{argc, argv, app_name, version, app_help, help_tail, app_options, log_fields, options, 1};
    for (; ctx.index < argc; ++ctx.index) {
        const int result = handle_argument(ctx);
        if (result == kEndLoop) {
            break;
        }
        if (result != kNext) {
            // A result of 1 or 2 leaves without post_process, so the render mode and rounded style
            // are not touched and the record holds only what was read so far.
            return result;
        }
    }
    return post_process(options);
}

// The log fields decide the ending: without them the logging options are described as unsupported
// and --live is left out, which matches the handlers that refuse those options.
std::string common_help_text(const std::string& app_name, const std::string& app_help,
                             const std::vector<std::string>& log_fields) {
    std::string text = "usage: " + app_name + " [common options] [app options]\n";
    if (!app_help.empty()) {
        text += app_help + "\n";
    }
    text +=
        "common options:\n"
        "  --help                 show this help and exit 0 (no GUI)\n"
        "  --version              print app name + version and exit 0\n"
        "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
        "  --theme=<name>         same; QUARLE_THEME env fallback, CLI wins\n"
        "  --geometry WxH         window size, 200x150..7680x4320\n"
        "  --fullscreen           fullscreen window\n"
        "  --screenshot FILE.png  capture own window after settle, then exit\n"
        "  --verbose / --quiet    log verbosity\n"
        "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
        "                         QUARLE_RENDER_MODE env fallback)\n"
        "  --prerender            retained + warm caches on first frame\n";
    if (log_fields.empty()) {
        text +=
            "  --logging/--interval   not supported by this app: one-shot file/content\n"
            "operation, no sampled state (see README)\n";
        return text;
    }
    text += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
    // Continues the header line begun above: fields "a" and "b" make it read
    // "timestamp,app,event,a,b)".
    for (const std::string& field : log_fields) {
        text += "," + field;
    }
    text += ")\n  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    text += "  --live                 window samples by itself, with a disk throughput graph\n";
    return text;
}

int report_option_error(std::string_view message, const std::string& app_name,
                        const std::string& app_help, const std::vector<std::string>& log_fields,
                        const std::string& help_tail) {
    std::string text = "error: ";
    text += message;
    text += "\n";
    text += common_help_text(app_name, app_help, log_fields);
    text += help_tail;
    // Written as plain bytes and not as a format, so a "%" in a user's argument is printed as it
    // stands.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return 2;
}

// Callers match the option name first, so the first "=" is the one right after it, and
// "--logging=a=b" yields "a=b". A separate value is taken whatever it looks like, even with a
// leading "--".
bool take_option_value(int argc, const char* const* argv, int& index, std::string& value) {
    const char* equals = std::strchr(argv[index], '=');
    if (equals != nullptr) {
        value = equals + 1;
        return true;
    }
    if (index + 1 < argc) {
        value = argv[++index];
        return true;
    }
    return false;
}
