// SPDX-License-Identifier: MIT
#include "app/common_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/themes.h"
#include "tests/app/app_expected_text.h"
#include "tests/app/parse_helpers.h"

namespace {

using Args = std::vector<std::string>;

// Labels a failed check with its command line. The brackets make empty words and stray blanks
// visible: {"--logging", ""} reads "[--logging][]", and no arguments at all read "(none)".
std::string describe(const Args& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += "[" + arg + "]";
    }
    return text.empty() ? "(none)" : text;
}

// Parsing leaves its results in process-wide state such as common_options, current_theme and the
// render mode, so that state is reset on both sides of each test: before it, against what ran
// earlier, and after it, for what runs next.
class CommonOptionsTest : public ::testing::Test {
protected:
    void SetUp() override { reset_parser_state(); }
    void TearDown() override { reset_parser_state(); }

    // A reported option error: nothing on stdout, the message and full help
    // on stderr, and 2.
    static void expect_option_error(const Args& args, const std::string& message) {
        const ParseRun run = parse_args(args);
        EXPECT_EQ(run.rc, 2) << describe(args);
        EXPECT_EQ(run.out, "") << describe(args);
        // Compared whole, so a second message or a missing help text fails too. The help has no
        // tail here because parse_args is called without an identity that sets one.
        EXPECT_EQ(run.err, "error: " + message + "\n" + kIotallyHelp) << describe(args);
    }
};

// One command line and its outcome. Width and height count for accepted rows only; refused rows
// are checked against 0 directly.
struct GeometryCase {
    Args args;
    bool accepted;
    int width;
    int height;
};

TEST_F(CommonOptionsTest, GeometryBoundsAndForms) {
    // Both bounds are inclusive, and the last --geometry wins. A blank or a plus sign may stand
    // before either number, but nothing may follow one except the lowercase x: "800x 600" passes
    // while "800 x600" and "800x600 " do not. The two large numbers are 2^32 + 200 and 2^32 + 150,
    // which cut to 32 bits would become 200 and 150, both just inside the range.
    const GeometryCase cases[] = {
        {{"--geometry", "200x150"}, true, 200, 150},
        {{"--geometry", "7680x4320"}, true, 7680, 4320},
        {{"--geometry=1024x768"}, true, 1024, 768},
        {{"--geometry", " 800x600"}, true, 800, 600},
        {{"--geometry", "+800x+600"}, true, 800, 600},
        {{"--geometry", "800x 600"}, true, 800, 600},
        {{"--geometry", "800x600", "--geometry", "640x480"}, true, 640, 480},
        {{"--geometry", "199x150"}, false, 0, 0},
        {{"--geometry", "7681x600"}, false, 0, 0},
        {{"--geometry", "800x149"}, false, 0, 0},
        {{"--geometry", "800x4321"}, false, 0, 0},
        {{"--geometry", "800x600x2"}, false, 0, 0},
        {{"--geometry", "800x600 "}, false, 0, 0},
        {{"--geometry", "800X600"}, false, 0, 0},
        {{"--geometry", "800 x600"}, false, 0, 0},
        {{"--geometry", "800x"}, false, 0, 0},
        {{"--geometry", "x600"}, false, 0, 0},
        {{"--geometry", "-800x600"}, false, 0, 0},
        {{"--geometry", "abc"}, false, 0, 0},
        {{"--geometry="}, false, 0, 0},
        // Numbers past the int range must not wrap around into the range.
        {{"--geometry", "4294967496x600"}, false, 0, 0},
        {{"--geometry", "800x4294967446"}, false, 0, 0},
    };
    for (const GeometryCase& c : cases) {
        // SetUp runs once for the whole test, not once for each row, so every row resets for
        // itself.
        reset_parser_state();
        if (c.accepted) {
            const ParseRun run = parse_args(c.args);
            EXPECT_EQ(run.rc, 0) << describe(c.args) << run.err;
            EXPECT_EQ(common_options.width, c.width) << describe(c.args);
            EXPECT_EQ(common_options.height, c.height) << describe(c.args);
        } else {
            const std::string& last = c.args.back();
            // The message quotes the value alone, so the 11 characters of "--geometry=" are cut
            // from the attached form; "--geometry=" itself leaves an empty value. This needs the
            // refused value to be the last word of the row.
            const std::string value = last.rfind("--geometry=", 0) == 0 ? last.substr(11) : last;
            expect_option_error(c.args, "invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
            // A refused size stores neither half: "800x149" leaves the width at 0 although 800
            // alone would do.
            EXPECT_EQ(common_options.width, 0) << describe(c.args);
            EXPECT_EQ(common_options.height, 0) << describe(c.args);
        }
    }
}

// Seconds counts for accepted rows and shown for refused ones; the other is a filler.
struct IntervalCase {
    Args args;
    bool accepted;
    double seconds;
    const char* shown;  // the value as quoted in the message
};

TEST_F(CommonOptionsTest, IntervalValues) {
    // As with the geometry, a blank may lead but not trail, and the last value wins. "nan" is
    // refused along with the words that are no number, since it is not greater than 0. An empty
    // value is reported as invalid, not as missing.
    const IntervalCase cases[] = {
        {{"--interval", "0.25"}, true, 0.25, ""},
        {{"--interval", "1e-3"}, true, 0.001, ""},
        {{"--interval=7"}, true, 7.0, ""},
        {{"--interval", " 2"}, true, 2.0, ""},
        {{"--interval", "3", "--interval", "4"}, true, 4.0, ""},
        // Logging that effectively never ticks again is a choice, not an error.
        {{"--interval", "1e300"}, true, 1e300, ""},
        {{"--interval", "0"}, false, 0, "0"},
        {{"--interval", "-1"}, false, 0, "-1"},
        {{"--interval", "abc"}, false, 0, "abc"},
        {{"--interval", "2s"}, false, 0, "2s"},
        {{"--interval", "2 "}, false, 0, "2 "},
        {{"--interval", "nan"}, false, 0, "nan"},
        {{"--interval="}, false, 0, ""},
    };
    for (const IntervalCase& c : cases) {
        reset_parser_state();
        if (c.accepted) {
            const ParseRun run = parse_args(c.args);
            EXPECT_EQ(run.rc, 0) << describe(c.args) << run.err;
            EXPECT_DOUBLE_EQ(common_options.interval, c.seconds) << describe(c.args);
        } else {
            expect_option_error(c.args, std::string("invalid --interval '") + c.shown + "' (must be a number > 0)");
        }
    }
}

TEST_F(CommonOptionsTest, MissingValuesAndUnknownOptions) {
    // An empty value counts as missing for --logging, --screenshot and --render-mode, unlike for
    // --geometry and --interval, which quote it as invalid. Option names must match whole, and a
    // switch takes no "=value". Words with a single dash are no errors: in the last row "-n" and
    // "3" are passed over and the parser goes on to the bad geometry.
    const std::pair<Args, const char*> cases[] = {
        {{"--interval"}, "--interval needs seconds"},
        {{"--logging"}, "--logging needs a file"},
        {{"--logging="}, "--logging needs a file"},
        {{"--logging", ""}, "--logging needs a file"},
        {{"--screenshot"}, "--screenshot needs a file"},
        {{"--screenshot="}, "--screenshot needs a file"},
        {{"--geometry"}, "--geometry needs WxH"},
        {{"--render-mode"}, "--render-mode needs immediate|dirty|retained"},
        {{"--render-mode="}, "--render-mode needs immediate|dirty|retained"},
        {{"--render-mode", "fast"}, "invalid --render-mode 'fast' (want immediate|dirty|retained)"},
        {{"--render-mode=Dirty"}, "invalid --render-mode 'Dirty' (want immediate|dirty|retained)"},
        {{"--"}, "unknown option --"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"--selftestx"}, "unknown option --selftestx"},
        {{"--logicx"}, "unknown option --logicx"},
        {{"--themes"}, "unknown option --themes"},
        {{"--verbose=1"}, "unknown option --verbose=1"},
        {{"--fullscreen=yes"}, "unknown option --fullscreen=yes"},
        {{"--live=1"}, "unknown option --live=1"},
        // The first bad option wins; nothing after it is examined.
        {{"--bogus", "--help"}, "unknown option --bogus"},
        {{"--bogus", "--geometry", "1x1"}, "unknown option --bogus"},
        {{"-n", "3", "--geometry", "1x1", "--bogus"}, "invalid --geometry '1x1' (want WxH, 200x150..7680x4320)"},
    };
    for (const auto& [args, message] : cases) {
        reset_parser_state();
        expect_option_error(args, message);
    }
}

TEST_F(CommonOptionsTest, LoggingOptionsOfAnAppThatDoesNotLog) {
    TestIdentity id;
    id.name = "tool";
    id.help = "";
    // An empty field list is what marks an app that does not log. The options are then refused
    // before their values are looked at, so "--logging" without a file and "--interval=abc" get
    // the same answer as well-formed ones.
    id.log_fields = {};
    // Built by the function under the parser instead of written out, as kIotallyHelp describes
    // another app; CommonHelpText checks that function against literal text.
    const std::string help = common_help_text(id.name, id.help, id.log_fields);
    const std::pair<Args, const char*> cases[] = {
        {{"--logging", "x.csv"}, "--logging not supported by this app"},
        {{"--logging"}, "--logging not supported by this app"},
        {{"--interval", "1"}, "--interval not supported by this app (logging is N/A, see README)"},
        {{"--interval=abc"}, "--interval not supported by this app (logging is N/A, see README)"},
        {{"--live"}, "--live not supported by this app"},
    };
    for (const auto& [args, message] : cases) {
        reset_parser_state();
        const ParseRun run = parse_args(args, id);
        EXPECT_EQ(run.rc, 2) << describe(args);
        EXPECT_EQ(run.err, std::string("error: ") + message + "\n" + help) << describe(args);
    }
}

// A command line that is answered by the parser itself, with the text expected on stdout.
struct DoneCase {
    Args args;
    const char* env_theme;  // null: unset
    std::string out;
};

TEST_F(CommonOptionsTest, HelpVersionAndListingEndParsing) {
    // The first of these options to be reached decides, and what follows is not examined, not even
    // "--bogus". A --theme followed by a word that begins with "--" counts as bare and lists the
    // themes; a word with one dash, such as "-x", is taken as a name, as ThemeChoiceAndEnvironment
    // shows.
    const DoneCase cases[] = {
        {{"--help"}, nullptr, kIotallyHelp},
        {{"-h"}, nullptr, kIotallyHelp},
        {{"--help", "--bogus"}, nullptr, kIotallyHelp},
        {{"--help", "--version"}, nullptr, kIotallyHelp},
        {{"-n", "3", "--help"}, nullptr, kIotallyHelp},
        {{"--version"}, nullptr, "iotally 1.0.0\n"},
        {{"--version", "--help"}, nullptr, "iotally 1.0.0\n"},
        {{"--theme"}, nullptr, kThemeListing},
        {{"--theme", "--help"}, nullptr, kThemeListing},
        {{"--theme", "--bogus"}, nullptr, kThemeListing},
        {{"--theme", "--"}, nullptr, kThemeListing},
        // A bad QUARLE_THEME is only looked at after the loop.
        {{"--help"}, "bogus", kIotallyHelp},
        {{"--version"}, "bogus", "iotally 1.0.0\n"},
        {{"--theme"}, "bogus", kThemeListing},
    };
    for (const DoneCase& c : cases) {
        reset_parser_state();
        // Only rows that name a value set the variable, so the others rely on the reset to leave
        // it unset. It has to come after the reset and before the parse.
        if (c.env_theme != nullptr) {
            setenv("QUARLE_THEME", c.env_theme, 1);
        }
        const ParseRun run = parse_args(c.args);
        // The parser's 1 says that the request was answered and parsing ended, as against 0 for
        // going on and 2 for an error.
        EXPECT_EQ(run.rc, 1) << describe(c.args);
        EXPECT_EQ(run.out, c.out) << describe(c.args);
        EXPECT_EQ(run.err, "") << describe(c.args);
    }
}

// At most one of chosen and unknown is set; both null means that no theme is in force and nothing
// is reported.
struct ThemeCase {
    Args args;
    const char* env_theme;  // null: unset
    const char* chosen;     // null: no theme
    const char* unknown;    // null: no error; else the name in the message
};

TEST_F(CommonOptionsTest, ThemeChoiceAndEnvironment) {
    // A theme on the command line keeps the environment from being consulted, so "nord" works
    // beside a bad QUARLE_THEME. Names are case-sensitive. An empty variable counts as unset,
    // whereas "--theme=" is an unknown theme with an empty name. The last row shows that the
    // variable is still checked when --logic has handed the rest of the line to the application.
    const ThemeCase cases[] = {
        {{"--theme", "nord"}, nullptr, "nord", nullptr},
        {{"--theme=dracula"}, nullptr, "dracula", nullptr},
        {{"--theme", "nord", "--theme", "monokai"}, nullptr, "monokai", nullptr},
        {{}, nullptr, nullptr, nullptr},
        {{"--theme", "Nord"}, nullptr, nullptr, "Nord"},
        {{"--theme", "-x"}, nullptr, nullptr, "-x"},
        {{"--theme="}, nullptr, nullptr, ""},
        {{"--theme", "nord", "--theme", "bogus"}, nullptr, nullptr, "bogus"},
        {{}, "github-light", "github-light", nullptr},
        {{"--theme", "nord"}, "github-light", "nord", nullptr},
        {{"--theme", "nord"}, "bogus", "nord", nullptr},
        {{}, "", nullptr, nullptr},
        {{}, "bogus", nullptr, "bogus"},
        {{"-n", "1"}, "Nord", nullptr, "Nord"},
        {{"--logic", "mock"}, "bogus", nullptr, "bogus"},
    };
    for (const ThemeCase& c : cases) {
        reset_parser_state();
        if (c.env_theme != nullptr) {
            setenv("QUARLE_THEME", c.env_theme, 1);
        }
        const ParseRun run = parse_args(c.args);
        const std::string label = describe(c.args) + " env=" + (c.env_theme ? c.env_theme : "(unset)");
        EXPECT_EQ(run.out, "") << label;
        if (c.unknown != nullptr) {
            EXPECT_EQ(run.rc, 2) << label;
            EXPECT_EQ(run.err, std::string("error: unknown theme '") + c.unknown + "'\n" + kThemeListing) << label;
            // Holds for "--theme nord --theme bogus" too: the good name before the bad one is not
            // kept.
            EXPECT_EQ(common_options.theme, nullptr) << label;
            continue;
        }
        EXPECT_EQ(run.rc, 0) << label;
        EXPECT_EQ(run.err, "") << label;
        // The checks below compare pointers, so the parser must hand out the very entry that
        // find_theme returns, not an equal copy. A null expected means that no theme may be set in
        // either place.
        const Theme* expected = c.chosen != nullptr ? find_theme(c.chosen) : nullptr;
        EXPECT_EQ(common_options.theme, expected) << label;
        EXPECT_EQ(current_theme, expected) << label;
    }
}

TEST_F(CommonOptionsTest, ChosenThemeAppliesTheRoundedLook) {
    // Each name is paired with the window background it must bring. The two differ, so a style
    // left over from the first row would fail the second.
    const std::pair<const char*, RGB> cases[] = {{"nord", {46, 52, 64}}, {"github-light", {255, 255, 255}}};
    for (const auto& [name, backdrop] : cases) {
        reset_parser_state();
        ASSERT_EQ(parse_args({"--theme", name}).rc, 0) << name;
        EXPECT_TRUE(rounded_style().applied) << name;
        EXPECT_EQ(rounded_style().window_bg, backdrop) << name;
    }
    reset_parser_state();
    // A successful parse without a theme must leave the rounded style off, and so must the failed
    // one below, where "Nord" differs from a known name only by case.
    ASSERT_EQ(parse_args({"--fullscreen"}).rc, 0);
    EXPECT_FALSE(rounded_style().applied);
    reset_parser_state();
    ASSERT_EQ(parse_args({"--theme", "Nord"}).rc, 2);
    EXPECT_FALSE(rounded_style().applied);
}

// Shows what the command line makes of a mode that was already set, hence a value before and
// after.
struct RenderCase {
    Args args;
    int before;  // the process mode as the environment left it
    int after;
};

TEST_F(CommonOptionsTest, RenderModeFromTheCommandLine) {
    // Modes are 0 for immediate, 1 for dirty and 2 for retained. Without an option the earlier
    // mode stays. "prerender" is accepted as a mode name and gives 2, and --prerender gives 2
    // whether it stands before or after --render-mode=immediate. Of two --render-mode options the
    // last wins. Most rows start from a mode other than the expected one, so that an ignored
    // option shows.
    const RenderCase cases[] = {
        {{}, 0, 0},
        {{}, 1, 1},
        {{}, 2, 2},
        {{"--render-mode", "immediate"}, 2, 0},
        {{"--render-mode=dirty"}, 2, 1},
        {{"--render-mode", "retained"}, 0, 2},
        {{"--render-mode", "prerender"}, 0, 2},
        {{"--prerender"}, 1, 2},
        {{"--render-mode=immediate", "--prerender"}, 0, 2},
        {{"--prerender", "--render-mode=immediate"}, 0, 2},
        {{"--render-mode", "dirty", "--render-mode", "immediate"}, 2, 0},
    };
    // Copied as a plain int, because process_render_mode() gives access to the stored mode itself,
    // which each row overwrites; the copy is put back after the loop.
    const int original = process_render_mode();
    for (const RenderCase& c : cases) {
        reset_parser_state();
        // Plays the part of the environment. It follows the reset so that the reset cannot undo
        // it.
        process_render_mode() = c.before;
        ASSERT_EQ(parse_args(c.args).rc, 0) << describe(c.args);
        EXPECT_EQ(process_render_mode(), c.after) << describe(c.args) << " from " << c.before;
    }
    process_render_mode() = original;
}

// A command line and the complete set of options it must produce, not just the one it changes, so
// side effects on other fields are caught.
struct FieldsCase {
    Args args;
    CommonOptions expected;
};

// Starts from the defaults of CommonOptions, so a row names only what differs from them.
CommonOptions fields(std::vector<std::string> rest) {
    CommonOptions options;
    options.rest = std::move(rest);
    return options;
}

// Applies change on top of the defaults and the given rest; the lambda gets the object by
// reference and edits it in place.
template <typename F>
CommonOptions fields(std::vector<std::string> rest, F change) {
    CommonOptions options = fields(std::move(rest));
    change(options);
    return options;
}

// Compares field by field so that a failure names the field. The theme is not among them and needs
// its own check, as in SecondParseStartsFromDefaults; a field added to CommonOptions goes
// unchecked until it is added here.
void expect_same_fields(const CommonOptions& got, const CommonOptions& want, const std::string& label) {
    EXPECT_EQ(got.width, want.width) << label;
    EXPECT_EQ(got.height, want.height) << label;
    EXPECT_EQ(got.fullscreen, want.fullscreen) << label;
    EXPECT_EQ(got.screenshot_path, want.screenshot_path) << label;
    EXPECT_EQ(got.verbosity, want.verbosity) << label;
    EXPECT_EQ(got.logging_path, want.logging_path) << label;
    EXPECT_DOUBLE_EQ(got.interval, want.interval) << label;
    EXPECT_EQ(got.render_mode, want.render_mode) << label;
    EXPECT_EQ(got.prerender, want.prerender) << label;
    EXPECT_EQ(got.live, want.live) << label;
    EXPECT_EQ(got.rest, want.rest) << label;
}

TEST_F(CommonOptionsTest, FieldsAndPassthrough) {
    // From --logic on every word goes to rest untouched, even --help, --bogus or an option the
    // parser knows, while options before it still apply. --selftest goes to rest as well, with or
    // without a value. --logging takes the next word whatever it looks like, so "--logging
    // --verbose" names a file, and an attached value is split at the first "=" only:
    // "--logging=a=b.csv" gives "a=b.csv". Of --verbose and --quiet the later one wins.
    const FieldsCase cases[] = {
        {{}, fields({})},
        {{"--fullscreen"}, fields({}, [](CommonOptions& o) { o.fullscreen = true; })},
        {{"--verbose", "--quiet"}, fields({}, [](CommonOptions& o) { o.verbosity = -1; })},
        {{"--quiet", "--verbose"}, fields({}, [](CommonOptions& o) { o.verbosity = 1; })},
        {{"--screenshot", "out/shot.png"}, fields({}, [](CommonOptions& o) { o.screenshot_path = "out/shot.png"; })},
        {{"--screenshot=a.png"}, fields({}, [](CommonOptions& o) { o.screenshot_path = "a.png"; })},
        {{"--logging", "log.csv"}, fields({}, [](CommonOptions& o) { o.logging_path = "log.csv"; })},
        {{"--logging=a=b.csv"}, fields({}, [](CommonOptions& o) { o.logging_path = "a=b.csv"; })},
        {{"--logging", "--verbose"}, fields({}, [](CommonOptions& o) { o.logging_path = "--verbose"; })},
        {{"--interval", "2", "-n", "1"}, fields({"-n", "1"}, [](CommonOptions& o) { o.interval = 2.0; })},
        {{"--render-mode", "prerender"}, fields({}, [](CommonOptions& o) { o.render_mode = "prerender"; })},
        {{"--prerender"}, fields({}, [](CommonOptions& o) { o.prerender = true; })},
        {{"--live", "--geometry", "900x800"}, fields({}, [](CommonOptions& o) {
             o.live = true;
             o.width = 900;
             o.height = 800;
         })},
        {{"--logic", "run", "--live"}, fields({"--logic", "run", "--live"})},
        {{"--logic", "--help"}, fields({"--logic", "--help"})},
        {{"--logic", "run", "--theme", "x", "--bogus"}, fields({"--logic", "run", "--theme", "x", "--bogus"})},
        {{"--fullscreen", "--logic", "--fullscreen"},
         fields({"--logic", "--fullscreen"}, [](CommonOptions& o) { o.fullscreen = true; })},
        {{"-n", "3", "--logic", "mock"}, fields({"-n", "3", "--logic", "mock"})},
        {{"--selftest"}, fields({"--selftest"})},
        {{"--selftest=abc"}, fields({"--selftest=abc"})},
        {{"--selftest="}, fields({"--selftest="})},
        {{"--logic=foo"}, fields({"--logic=foo"})},
        {{"-x", "plain", "-", "-h5"}, fields({"-x", "plain", "-", "-h5"})},
    };
    for (const FieldsCase& c : cases) {
        reset_parser_state();
        const ParseRun run = parse_args(c.args);
        EXPECT_EQ(run.rc, 0) << describe(c.args) << run.err;
        // Joined so that one check covers both streams: a successful parse prints nothing.
        EXPECT_EQ(run.out + run.err, "") << describe(c.args);
        expect_same_fields(common_options, c.expected, describe(c.args));
    }
}

TEST_F(CommonOptionsTest, SecondParseStartsFromDefaults) {
    ASSERT_EQ(parse_args({"--theme", "nord", "--geometry", "800x600", "--verbose", "-x"}).rc, 0);
    ASSERT_EQ(common_options.theme, find_theme("nord"));
    // There is no reset before this second parse on purpose: the parser itself has to drop the
    // theme, size, verbosity and rest of the first one.
    ASSERT_EQ(parse_args({}).rc, 0);
    expect_same_fields(common_options, fields({}), "second parse");
    EXPECT_EQ(common_options.theme, nullptr);
    EXPECT_EQ(current_theme, nullptr);
}

// index_after is where the caller's index must stand: still 0 for an attached or missing value, 1
// when the next word was used up.
struct TakeCase {
    Args argv;
    bool found;
    std::string value;
    int index_after;
};

TEST(TakeOptionValue, AttachedSeparateAndMissing) {
    // The function judges no value: "-y" and an empty next word are both taken, and "--x=" gives
    // an empty value without touching "next". Refusing such values is left to its callers. Only an
    // option that is the last word, with nothing attached, has no value.
    const TakeCase cases[] = {
        {{"--x=val"}, true, "val", 0},
        {{"--x=", "next"}, true, "", 0},
        {{"--x=a=b"}, true, "a=b", 0},
        {{"--x", "next"}, true, "next", 1},
        {{"--x", "-y"}, true, "-y", 1},
        {{"--x", ""}, true, "", 1},
        {{"--x"}, false, "", 0},
    };
    for (const TakeCase& c : cases) {
        // Borrows the characters of the row's strings, which outlive the call. No null pointer
        // ends the array; the count passed below bounds it.
        std::vector<const char*> argv;
        for (const std::string& word : c.argv) {
            argv.push_back(word.c_str());
        }
        int index = 0;
        std::string value;
        EXPECT_EQ(take_option_value(static_cast<int>(argv.size()), argv.data(), index, value), c.found)
            << describe(c.argv);
        EXPECT_EQ(value, c.value) << describe(c.argv);
        EXPECT_EQ(index, c.index_after) << describe(c.argv);
    }
}

TEST(CommonHelpText, FollowsTheApplication) {
    EXPECT_EQ(common_help_text(kAppName, kAppHelp, kLogFields), kIotallyHelp);

    // The shared block is the same for every app: lines 3 to 14 of ours.
    const std::string ours = kIotallyHelp;
    // The colon and line feed matter: the first two lines of the help also contain "common
    // options", but not followed by them.
    const std::size_t block_start = ours.find("common options:\n");
    const std::size_t block_end = ours.find("  --logging FILE.csv");
    const std::string block = ours.substr(block_start, block_end - block_start);
    // With no log fields a note replaces the --logging, --interval and --live lines, and an empty
    // application help leaves no blank line behind the usage line.
    EXPECT_EQ(common_help_text("tool", "", {}),
              "usage: tool [common options] [app options]\n" + block +
                  "  --logging/--interval   not supported by this app: one-shot file/content\n"
                  "operation, no sampled state (see README)\n");
    // A help text given without a line feed gets one, and the field names follow the three fixed
    // columns: "timestamp,app,event,a".
    EXPECT_EQ(common_help_text("t", "extra", {"a"}),
              "usage: t [common options] [app options]\nextra\n" + block +
                  "  --logging FILE.csv     CSV log (append; header timestamp,app,event,a)\n"
                  "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n"
                  "  --live                 window samples by itself, with a disk throughput graph\n");
}

TEST_F(CommonOptionsTest, HelpTailFollowsTheHelpWhereverItIsPrinted) {
    TestIdentity id;
    // The tail has to close the output both on stdout with 1 and on stderr with 2. The rest of the
    // identity keeps its defaults, so the text before it is still kIotallyHelp.
    id.help_tail = "more:\n  --more   after the common lines\n";
    const ParseRun help = parse_args({"-n", "2", "--help"}, id);
    EXPECT_EQ(help.rc, 1);
    EXPECT_EQ(help.out, kIotallyHelp + id.help_tail);
    const ParseRun error = parse_args({"--geometry", "1x1"}, id);
    EXPECT_EQ(error.rc, 2);
    EXPECT_EQ(error.err, std::string("error: invalid --geometry '1x1' (want WxH, 200x150..7680x4320)\n") + kIotallyHelp +
                             id.help_tail);
}

TEST(ReportOptionError, PrintsMessageVerbatim) {
    FdCapture err(2);
    // The message holds conversions on purpose. Used as a printf format it would fetch arguments
    // that were never passed, and %n would write through one of them; it must come out letter for
    // letter, followed by the help.
    const int rc = report_option_error("unknown option --%s%n%d", kAppName, kAppHelp, kLogFields);
    const std::string text = err.finish();
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(text, std::string("error: unknown option --%s%n%d\n") + kIotallyHelp);
}

}  // namespace
