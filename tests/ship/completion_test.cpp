// SPDX-License-Identifier: MIT
// The bash completion, driven the way bash drives it: the file is sourced in
// a non-interactive bash, COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT
// are set for a command line and the function registered for iotally runs.
// Each case runs with bash-completion's own helpers and with a tiny
// stand-in for them, so the file relies on nothing beyond their contract.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/text_pattern.h"

namespace {

const char* const kHelpers = "/usr/share/bash-completion/bash_completion";

// $1 helpers (real or stand-in), $2 completion file, $3 the line up to the
// cursor. Prints one candidate per line.
const char* const kDriver = R"(
if [[ $1 == real ]]; then
    . /usr/share/bash-completion/bash_completion || exit 3
else
    _init_completion() {
        local line=${COMP_LINE:0:COMP_POINT}
        read -ra words <<<"$line"
        [[ -z $line || $line == *[[:blank:]] ]] && words+=("")
        cword=$((${#words[@]} - 1))
        cur=${words[cword]} prev=${words[cword - 1]} split=false
        if [[ $cur == -*=* ]]; then
            prev=${cur%%=*} cur=${cur#*=} split=true
        fi
        COMPREPLY=()
    }
    _filedir() { mapfile -t COMPREPLY < <(compgen -f -- "$cur"); }
fi
. "$2" || exit 3
COMP_LINE=$3
COMP_POINT=${#COMP_LINE}
# As readline splits: at blanks, and "=" is a word of its own.
read -ra COMP_WORDS <<<"${COMP_LINE//=/ = }"
[[ $COMP_LINE == *[[:blank:]] ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
registered=$(complete -p iotally) || exit 4
[[ $registered =~ -F\ ([^ ]+) ]] || exit 4
COMPREPLY=()
"${BASH_REMATCH[1]}" iotally "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

using Words = std::set<std::string>;

bool helpers_installed() {
    struct stat st {};
    return stat(kHelpers, &st) == 0;
}

Words lines_of(const std::string& text) {
    Words words;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) words.insert(line);
    return words;
}

// Every option word a help text names, at the start of a word.
Words options_in(const std::string& help) {
    Words found;
    for (const std::string& option : every_match(help, "(^|[^A-Za-z0-9_-])(-{1,2}[a-z][a-z0-9-]*)", 2))
        found.insert(option);
    return found;
}

std::string help_of(const std::vector<std::string>& args) {
    ProcessResult r = run_process(iotally_argv(args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

std::string describe(const Words& words) {
    std::string text;
    for (const std::string& w : words) text += " " + w;
    return text.empty() ? " (none)" : text;
}

class Completion : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !helpers_installed())
            GTEST_SKIP() << "bash-completion is not installed; the stand-in case covers the file";
    }

    // Candidates bash would offer for this line, with the cursor at its end.
    Words complete(const std::string& line, const std::string& dir = "") {
        ProcessOptions options;
        options.working_dir = dir;
        options.timeout_seconds = 20;
        ProcessResult r = run_process({"/bin/bash", "-c", kDriver, "complete", GetParam() ? "real" : "stand-in",
                                       std::string(IOTALLY_SOURCE_DIR) + "/data/iotally.bash-completion", line},
                                      options);
        EXPECT_EQ(r.exit_code, 0) << "completing '" << line << "': " << r.err;
        return lines_of(r.out);
    }
};

// Options the program's own help texts name; a help line added without a
// completion fails here, naming the option.
TEST_P(Completion, OffersEveryOptionOfTheHelpTexts) {
    const Words common = options_in(help_of({"--help"}));
    const Words console = options_in(help_of({"--logic", "run", "--help"}));
    ASSERT_TRUE(common.count("--theme") && console.count("-n")) << "help texts not recognised";

    const Words top = complete("iotally -");
    for (const Words* help : {&common, &console})
        for (const std::string& option : *help)
            EXPECT_TRUE(top.count(option)) << "iotally " << option << " is not completed";
    const Words after_run = complete("iotally --logic run -");
    for (const std::string& option : console)
        EXPECT_TRUE(after_run.count(option)) << "iotally --logic run " << option << " is not completed";
}

// The console sampler refuses window options, so they are not offered there.
TEST_P(Completion, OffersNoWindowOptionToTheConsoleSampler) {
    const Words after_run = complete("iotally --logic run --");
    for (const char* option : {"--theme", "--geometry", "--fullscreen", "--screenshot", "--render-mode",
                               "--prerender", "--live", "--logic"})
        EXPECT_FALSE(after_run.count(option)) << option << " offered after --logic run";
}

TEST_P(Completion, ThemeNamesAreThoseTheProgramLists) {
    std::istringstream listing(help_of({"--theme"}));
    Words themes;
    std::string line;
    std::getline(listing, line);  // the heading
    while (std::getline(listing, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name) themes.insert(name);
    }
    ASSERT_EQ(themes.size(), 12u);
    EXPECT_EQ(complete("iotally --theme "), themes);
}

TEST_P(Completion, CandidatesForCommandLines) {
    const struct {
        const char* line;
        Words expected;
    } cases[] = {
        {"iotally --th", {"--theme"}},
        {"iotally --theme n", {"nord"}},
        {"iotally --theme=n", {"nord"}},
        {"iotally --theme sol", {"solarized-dark", "solarized-light"}},
        {"iotally --render-mode ", {"immediate", "dirty", "retained", "prerender"}},
        {"iotally --render-mode=d", {"dirty"}},
        {"iotally --logic ", {"mock", "selftest", "run"}},
        {"iotally --logic r", {"run"}},
        {"iotally --format ", {"text", "json", "csv", "prometheus"}},
        {"iotally --logic run --format=p", {"prometheus"}},
        {"iotally --logic run --se", {"--selftest"}},
        {"iotally --lo", {"--logging", "--logic"}},
        {"iotally --logic mock -", {}},
        {"iotally --logic selftest --", {}},
        {"iotally --verbose=", {}},
        // A value is not an option: after "--theme nord" options again.
        {"iotally --theme nord --fu", {"--fullscreen"}},
        {"iotally --logging --logic --li", {"--live"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(complete(c.line), c.expected) << "'" << c.line << "' gives" << describe(complete(c.line));
}

// File options complete names in the current directory; numbers and sizes
// complete nothing, not even the files that are there.
TEST_P(Completion, FileNamesOnlyForFileOptions) {
    const std::string dir = make_temp_dir("iotally-complete");
    write_file(dir + "/io.csv", "");
    write_file(dir + "/shot.png", "");
    ASSERT_EQ(mkdir((dir + "/logs").c_str(), 0755), 0);
    const Words all{"io.csv", "logs", "shot.png"};
    const struct {
        const char* line;
        Words expected;
    } cases[] = {
        {"iotally --logging ", all},
        {"iotally --screenshot ", all},
        {"iotally --output ", all},
        {"iotally --output=s", {"shot.png"}},
        {"iotally --logic run --logging i", {"io.csv"}},
        {"iotally --logging l", {"logs"}},
        {"iotally -n ", {}},
        {"iotally --interval ", {}},
        {"iotally --count ", {}},
        {"iotally --geometry ", {}},
        {"iotally --record ", all},
        {"iotally --replay=i", {"io.csv"}},
        {"iotally --logic run --replay l", {"logs"}},
        {"iotally --record io.db --keep ", {"1h", "12h", "1d", "7d", "2w"}},
        {"iotally --record io.db --max-size 1", {"100M", "1G"}},
        {"iotally --record io.db --detail-above ", {}},
        {"iotally --replay io.db --from ", {}},
        {"iotally --replay io.db --to=", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(complete(c.line, dir), c.expected) << "'" << c.line << "'";
    run_process({"/bin/rm", "-rf", dir});
}

INSTANTIATE_TEST_SUITE_P(Helpers, Completion, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("BashCompletion") : std::string("StandIn");
                         });

}  // namespace
