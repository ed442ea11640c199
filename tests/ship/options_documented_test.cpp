// SPDX-License-Identifier: MIT
// Every option the program knows appears in its man page and in one of its
// help texts. The options are read out of the built program itself: every
// string constant in its .rodata section that looks like an option.

#include <gtest/gtest.h>

#include <elf.h>

#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "sampler/option_table.h"
#include "tests/support/process_runner.h"
#include "tests/support/text_pattern.h"

namespace {

// The bytes of the ELF64 section named .rodata, where string constants live.
std::string rodata_section(const std::string& elf) {
    Elf64_Ehdr header;
    if (elf.size() < sizeof header) return {};
    std::memcpy(&header, elf.data(), sizeof header);
    auto section = [&](std::size_t i) {
        Elf64_Shdr sh{};
        std::size_t at = header.e_shoff + i * header.e_shentsize;
        if (at + sizeof sh <= elf.size()) std::memcpy(&sh, elf.data() + at, sizeof sh);
        return sh;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (names.sh_offset + sh.sh_name >= elf.size()) continue;
        if (std::strcmp(elf.c_str() + names.sh_offset + sh.sh_name, ".rodata") == 0 &&
            sh.sh_offset + sh.sh_size <= elf.size())
            return elf.substr(sh.sh_offset, sh.sh_size);
    }
    return {};
}

// NUL- or control-separated runs that have the form of an option word.
std::set<std::string> option_literals(const std::string& bytes) {
    static const TextPattern option_form("-{1,2}[a-z][a-z-]*=?");
    std::set<std::string> found;
    std::string run;
    for (char c : bytes) {
        if (c != '\0' && std::isprint(static_cast<unsigned char>(c))) {
            run += c;
            continue;
        }
        if (matches_whole(run, option_form)) {
            if (run.back() == '=') run.pop_back();
            found.insert(run);
        }
        run.clear();
    }
    return found;
}

std::string rendered_man_page() {
    ProcessResult r = run_process({"/bin/sh", "-c", "groff -man -Tascii -P-cbou \"$0\"",
                                   std::string(IOTALLY_SOURCE_DIR) + "/docs/iotally.1"});
    return r.out;
}

// A word occurs when it is not part of a longer option word.
bool mentions(const std::string& text, const std::string& option) {
    for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        char before = at == 0 ? ' ' : text[at - 1];
        std::size_t end = at + option.size();
        char after = end < text.size() ? text[end] : ' ';
        bool word_before = std::isalnum(static_cast<unsigned char>(before)) || before == '-';
        bool word_after = std::isalnum(static_cast<unsigned char>(after)) || after == '-';
        if (!word_before && !word_after) return true;
    }
    return false;
}

// A man page line that names the option with another one that help shows
// ("--help, -h") makes it an alias covered by that help line.
bool documented_alias(const std::string& man, const std::string& option, const std::string& help) {
    std::istringstream lines(man);
    std::string line;
    while (std::getline(lines, line)) {
        if (!mentions(line, option)) continue;
        std::string words = line;
        for (char& c : words)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '\0';
        for (const std::string& other : option_literals(words + '\0'))
            if (other != option && mentions(help, other)) return true;
    }
    return false;
}

TEST(OptionsDocumented, EveryOptionInManPageAndHelp) {
    std::set<std::string> options = option_literals(rodata_section(read_file(iotally_binary())));
    ASSERT_GE(options.size(), 10u) << "no option literals found in the binary";
    ProcessResult common = run_process({iotally_binary(), "--help"});
    ProcessResult console = run_process({iotally_binary(), "--logic", "run", "--help"});
    ASSERT_EQ(common.exit_code, 0);
    ASSERT_EQ(console.exit_code, 0);
    const std::string help = common.out + console.out;
    const std::string man = rendered_man_page();
    ASSERT_FALSE(man.empty());
    for (const std::string& option : options) {
        EXPECT_TRUE(mentions(man, option)) << option << " is missing from the man page";
        EXPECT_TRUE(mentions(help, option) || documented_alias(man, option, help))
            << option << " is missing from --help";
    }
}

// The report options are declared once; their help lines, the man page and
// the completion are checked against that declaration.
TEST(OptionsDocumented, DeclaredOptionsInHelpManPageAndCompletion) {
    const std::string common = run_process({iotally_binary(), "--help"}).out;
    const std::string console = run_process({iotally_binary(), "--logic", "run", "--help"}).out;
    const std::string man = rendered_man_page();
    const std::string completion = read_file(std::string(IOTALLY_SOURCE_DIR) + "/data/iotally.bash-completion");
    const std::size_t scan = completion.find("_iotally_scan() {");
    const std::string value_options = completion.substr(scan, completion.find("value_of=${words[i]}", scan) - scan);
    const std::string console_words = completion.substr(0, completion.find("_iotally_options="));
    ASSERT_NE(scan, std::string::npos);
    for (const DeclaredOption& option : declared_options()) {
        const std::string line = "\n" + declared_help_line(option) + "\n";
        EXPECT_NE(common.find(line), std::string::npos) << option.name << " in --help";
        EXPECT_NE(console.find(line), std::string::npos) << option.name << " in --logic run --help";
        const std::string heading = option.value ? std::string(option.name) + " " + option.value : option.name;
        // A tagged paragraph: the heading starts a line, alone or before its text.
        const std::size_t at = man.find("\n       " + heading);
        const char after = at == std::string::npos ? 'x' : man[at + 8 + heading.size()];
        EXPECT_TRUE(after == '\n' || after == ' ') << heading << " in the man page";
        EXPECT_TRUE(mentions(console_words, option.name)) << option.name << " offered by completion";
        EXPECT_EQ(mentions(value_options, option.name), option.value != nullptr)
            << option.name << ": completion reads a value after it exactly when it takes one";
    }
}

}  // namespace
