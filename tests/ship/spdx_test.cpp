// SPDX-License-Identifier: MIT
// Every tracked file that can hold a comment carries the licence line in its
// first comment, after a shebang line where there is one. Fuzz corpus
// files, pictures and formats without comments are the only exceptions.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

// Checks that the files of the source tree name their licence, and checks the checker itself. A
// file's path and content select a comment syntax, which decides how its first comment is cut out;
// the licence text is then looked for in that comment alone. The file list comes from git or from
// a directory walk. The verdict is a string, empty when there is nothing to report, and the
// checker keeps no state, so a table of made-up paths and contents can drive it.
const char* const kLine = "SPDX-License-Identifier: MIT";

// none lets a file pass unchecked, while unknown is itself a problem, so a new kind of file fails
// the test until syntax_of learns it.
enum class Syntax { none, hash, slash, roff, markup, unknown };

std::string extension(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 starts a hidden file's name, not an extension: .gitignore gives an empty
    // string and has to be matched by its whole name. Only the last dot counts, so x.tar.gz gives
    // gz.
    return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}

// How a file of this path and content writes comments; none for files that
// cannot hold one.
Syntax syntax_of(const std::string& path, const std::string& content) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string ext = extension(path);
    auto any = [](const std::string& s, std::initializer_list<const char*> list) {
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    // Corpus files and formats without comments are settled before the content is looked at, so a
    // corpus file that begins with #! is still exempt. rfind from position 0 is a prefix test on
    // the relative path.
    if (path.rfind("fuzz/corpus/", 0) == 0) return Syntax::none;
    if (any(ext, {"png", "jpg", "jpeg", "gif", "ico", "webp", "json", "csv"})) return Syntax::none;
    // The licence itself, and Debian's changelog syntax, which has no comments.
    if (any(name, {"LICENSE", "changelog"})) return Syntax::none;
    // Scripts without an extension, such as s/run, are known only by their shebang, which also
    // outranks the names and extensions checked below.
    if (content.rfind("#!", 0) == 0) return Syntax::hash;
    if (any(ext, {"c", "cc", "cpp", "cxx", "h", "hpp"})) return Syntax::slash;
    if (any(name, {"CMakeLists.txt", "Makefile", ".gitignore"})) return Syntax::hash;
    if (any(ext, {"sh", "bash", "bash-completion", "py", "cmake", "desktop", "service", "timer", "conf", "yml",
                  "yaml", "toml", "rules"}))
        return Syntax::hash;
    // Manual pages end in their section number, as docs/x.1 does. Just one digit matches, so x.3p
    // is unknown.
    if (ext.size() == 1 && ext[0] >= '1' && ext[0] <= '9') return Syntax::roff;
    if (any(ext, {"xml", "svg", "md", "html"})) return Syntax::markup;
    return Syntax::unknown;
}

std::string trim_left(const std::string& s) {
    const std::size_t at = s.find_first_not_of(" \t");
    return at == std::string::npos ? "" : s.substr(at);
}

bool is_line_comment(const std::string& line, Syntax syntax) {
    const std::string t = trim_left(line);
    switch (syntax) {
    case Syntax::hash: return t.rfind("#", 0) == 0;
    case Syntax::slash: return t.rfind("//", 0) == 0;
    // Roff has two comment openers, one starting with a dot and one with an apostrophe. Markup
    // falls to the default: it has block comments only.
    case Syntax::roff: return t.rfind(".\\\"", 0) == 0 || t.rfind("'\\\"", 0) == 0;
    default: return false;
    }
}

// The text of the file's first comment: a run of line comments, or one
// block comment. A shebang line is not a comment.
std::string first_comment(const std::string& content, Syntax syntax) {
    if (syntax == Syntax::markup || syntax == Syntax::slash) {
        const char* open = syntax == Syntax::markup ? "<!--" : "/*";
        const char* close = syntax == Syntax::markup ? "-->" : "*/";
        const std::size_t block = content.find(open);
        // npos is the largest size_t, so in markup, or in C++ without any //, a block found
        // anywhere compares as earlier. If // comes first, the block is passed over and the lines
        // are scanned below.
        const std::size_t line = syntax == Syntax::slash ? content.find("//") : std::string::npos;
        if (block != std::string::npos && block < line) {
            const std::size_t end = content.find(close, block);
            return content.substr(block, end == std::string::npos ? std::string::npos : end - block);
        }
    }
    std::istringstream in(content);
    std::string line, comment;
    bool first = true, inside = false;
    while (std::getline(in, line)) {
        // Only line one can be a shebang. It starts with #, so without this skip it would count as
        // a hash comment, and a licence text on it would pass.
        const bool shebang = first && line.rfind("#!", 0) == 0;
        first = false;
        if (shebang) continue;
        if (is_line_comment(line, syntax)) {
            inside = true;
            comment += line + "\n";
        } else if (inside) {
            // The first line that is no comment ends the run, a blank one too. A usage comment
            // followed by echo yields just the usage line, and a licence line further down is not
            // seen.
            break;
        }
    }
    return comment;
}

// Empty when the file is fine, else why it is not.
std::string licence_problem(const std::string& path, const std::string& content) {
    const Syntax syntax = syntax_of(path, content);
    if (syntax == Syntax::none) return "";
    if (syntax == Syntax::unknown)
        return "no known comment syntax: teach this test the file's kind, or why it cannot hold a comment";
    if (first_comment(content, syntax).find(kLine) == std::string::npos)
        return std::string("lacks '") + kLine + "' in its first comment";
    return "";
}

bool exists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link counts as absent. A plain file counts as well as a
    // directory, so .git may be either.
    return stat(path.c_str(), &st) == 0;
}

// Files of the tree, relative to it: what git tracks, or in a tree without
// git every file outside build trees (directories holding CMakeCache.txt).
std::vector<std::string> source_files(const std::string& root) {
    std::vector<std::string> files;
    if (exists(root + "/.git")) {
        // With -z the names come NUL-separated and unquoted, so newlines and non-ASCII letters
        // survive. If git fails, the walk below takes over.
        ProcessResult r = run_process({"/usr/bin/env", "git", "-C", root, "ls-files", "-z"});
        if (r.exit_code == 0) {
            std::istringstream in(r.out);
            for (std::string f; std::getline(in, f, '\0');) files.push_back(f);
            return files;
        }
    }
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == ".git" || exists(it->path().string() + "/CMakeCache.txt"))) {
            // Keeps the iterator from entering this directory on its next step; otherwise
            // everything under it would be listed.
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            files.push_back(fs::relative(it->path(), root).string());
        }
    }
    // A directory walk has no fixed order; sorting makes the result comparable with a literal
    // list.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(LicenceLine, EveryTrackedFileCarriesIt) {
    const std::string root = IOTALLY_SOURCE_DIR;
    const std::vector<std::string> files = source_files(root);
    // An empty list would let the loop below pass without checking anything, so a file known to be
    // at the root must be in it.
    ASSERT_NE(std::find(files.begin(), files.end(), "CMakeLists.txt"), files.end()) << "no source tree at " << root;
    std::string problems;
    for (const std::string& file : files) {
        if (!exists(root + "/" + file)) continue;  // deleted, not yet committed
        const std::string content = read_file(root + "/" + file);
        const std::string problem = licence_problem(file, content);
        if (!problem.empty()) problems += "  " + file + ": " + problem + "\n";
    }
    EXPECT_EQ(problems, "") << "files without the licence line:\n" << problems;
}

TEST(LicenceLine, CheckerFindsTheFirstCommentOfEachKind) {
    const std::string ok = "", missing = "lacks";
    const struct {
        const char* path;
        const char* content;
        std::string verdict;  // empty, or the start of the problem
    } cases[] = {
        {"a/x.cpp", "// SPDX-License-Identifier: MIT\nint x;\n", ok},
        {"a/x.h", "/* SPDX-License-Identifier: MIT */\n#pragma once\n", ok},
        {"a/x.cpp", "int x;\n// SPDX-License-Identifier: MIT\n", ok},
        {"a/x.cpp", "// Copyright line first\n// SPDX-License-Identifier: MIT\n", ok},
        {"a/x.cpp", "// a header comment\nint x;\n// SPDX-License-Identifier: MIT\n", missing},
        {"a/x.cpp", "int x;\n", missing},
        {"a/x.cpp", "const char* s = \"SPDX-License-Identifier: MIT\";\n", missing},
        {"s/run", "#!/bin/sh\n# SPDX-License-Identifier: MIT\nexit 0\n", ok},
        {"s/run", "#!/bin/sh\nexit 0\n# SPDX-License-Identifier: MIT\n", ok},
        {"s/run.sh", "#!/bin/sh\n# usage\necho\n# SPDX-License-Identifier: MIT\n", missing},
        {"s/run.sh", "#!/bin/sh SPDX-License-Identifier: MIT\necho\n", missing},
        {"CMakeLists.txt", "# SPDX-License-Identifier: MIT\nproject(x)\n", ok},
        {"tools/CMakeLists.txt", "project(x)\n", missing},
        {"docs/x.1", ".\\\" SPDX-License-Identifier: MIT\n.TH X 1\n", ok},
        {"docs/x.1", ".TH X 1\n", missing},
        {"data/x.svg", "<svg>\n<!-- SPDX-License-Identifier: MIT -->\n</svg>\n", ok},
        {"data/x.xml", "<?xml version=\"1.0\"?>\n<!-- note -->\n<!-- SPDX-License-Identifier: MIT -->\n", missing},
        {"README.md", "# Title\n", missing},
        {"fuzz/corpus/t/abc", "anything", ok},
        {"docs/window.png", "\x89PNG", ok},
        {"LICENSE", "MIT License\n", ok},
        {"data/thing.weird", "# SPDX-License-Identifier: MIT\n", "no known"},
    };
    for (const auto& c : cases) {
        const std::string problem = licence_problem(c.path, c.content);
        // Failures are matched by prefix, so the wording after it can change without touching the
        // table.
        if (c.verdict.empty())
            EXPECT_EQ(problem, "") << c.path << ": " << c.content;
        else
            EXPECT_EQ(problem.rfind(c.verdict, 0), 0u) << c.path << ": " << c.content << " gave '" << problem << "'";
    }
}

// Without git the tree is walked, and build trees are left out.
TEST(LicenceLine, TreeWithoutGitIsWalkedWithoutBuildTrees) {
    namespace fs = std::filesystem;
    const std::string root = make_temp_dir("iotally-tree");
    fs::create_directories(root + "/src");
    fs::create_directories(root + "/build/obj");
    write_file(root + "/CMakeLists.txt", "");
    write_file(root + "/src/a.cpp", "");
    write_file(root + "/build/CMakeCache.txt", "");
    // One level below the marker file: it stays out only if the whole build directory is pruned,
    // not just its top.
    write_file(root + "/build/obj/b.cpp", "");
    EXPECT_EQ(source_files(root), (std::vector<std::string>{"CMakeLists.txt", "src/a.cpp"}));
    fs::remove_all(root);
}

}  // namespace
