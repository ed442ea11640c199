// SPDX-License-Identifier: MIT
// A docker container's name from config.v2.json: the top-level "Name" and
// nothing else, escapes decoded, and bounded reads of hostile files.
#include "sampler/docker_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

namespace {

// Table-driven checks of docker_name_from_config on JSON text, then checks of read_docker_name on
// a temporary docker root. The first test compares parsed names, without their leading slash,
// against the table. The second reuses one container directory and replaces its config file step
// by step, so its order matters: each read sees what the step before left there.
struct NameCase {
    const char* name;
    std::string json;
    std::optional<std::string> expected;
};

TEST(DockerName, TakesTheTopLevelNameOnly) {
    // 100000 arrays inside one another: a parser that recursed once per level could run out of
    // stack before it reached the name that follows.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const NameCase cases[] = {
        {"plain", R"({"ID":"abc","Name":"/web","Driver":"overlay2"})", "web"},
        {"after nested objects holding Name",
         R"({"Config":{"Labels":{"Name":"/label"},"Env":["Name=/env"]},"State":{"Running":true},"Name":"/db"})", "db"},
        {"blanks", " {\n \"Name\" : \"/spaced\" \n}", "spaced"},
        {"escapes", R"({"Name":"/a\"b\\c\u00e9\ud83d\ude00"})", "a\"b\\c\xc3\xa9\xf0\x9f\x98\x80"},
        {"lone surrogate", R"({"Name":"/x\ud800y"})", "x\xef\xbf\xbdy"},
        {"numbers and literals before", R"({"Pid":-12.5e3,"Ok":false,"N":null,"Name":"/n"})", "n"},
        {"strings with braces before", R"({"Path":"}{][\"","Name":"/b"})", "b"},
        {"no name", R"({"ID":"abc"})", std::nullopt},
        {"a name that is not a string", R"({"Name":7})", std::nullopt},
        {"an empty name", R"({"Name":"/"})", std::nullopt},
        {"too long a name", "{\"Name\":\"/" + std::string(300, 'x') + "\"}", std::nullopt},
        {"not an object", R"(["Name","/x"])", std::nullopt},
        {"cut short", R"({"Config":{"A":"b)", std::nullopt},
        {"cut inside the name", R"({"Name":"/we)", std::nullopt},
        {"deep nesting before", "{\"A\":" + deep + ",\"Name\":\"/deep\"}", "deep"},
        {"unbalanced", R"({"A":]],"Name":"/x"})", std::nullopt},
        {"bad escape", R"({"Name":"/a\q"})", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const NameCase& c : cases) EXPECT_EQ(docker_name_from_config(c.json), c.expected) << c.name;
}

TEST(DockerName, ReadsOnlyARegularFileOfBoundedSize) {
    TempDir root("iotally-docker");
    const std::string id(64, 'a');
    const std::string dir = root.path + "/containers/" + id;
    ::mkdir((root.path + "/containers").c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    write_file(dir + "/config.v2.json", R"({"Name":"/web"})");
    EXPECT_EQ(read_docker_name(root.path, id), "web");
    // No directory exists for this id, so a missing file gives no name rather than an error.
    EXPECT_EQ(read_docker_name(root.path, std::string(64, 'b')), std::nullopt);
    // Past the bound, however the name is placed.
    write_file(dir + "/config.v2.json", R"({"Name":"/web","Pad":")" + std::string(max_docker_config_bytes, 'p') + "\"}");
    // The name sits at the very start, so parsing just the first bytes of an oversized file would
    // wrongly find it.
    EXPECT_EQ(read_docker_name(root.path, id), std::nullopt);
    // A link at the file is not followed; a pipe there does not hang.
    ::unlink((dir + "/config.v2.json").c_str());
    write_file(root.path + "/elsewhere.json", R"({"Name":"/planted"})");
    // Asserted because a failed symlink would leave no file, and the next check would pass without
    // testing links.
    ASSERT_EQ(::symlink((root.path + "/elsewhere.json").c_str(), (dir + "/config.v2.json").c_str()), 0);
    EXPECT_EQ(read_docker_name(root.path, id), std::nullopt);
    ::unlink((dir + "/config.v2.json").c_str());
    // Nothing opens the write end, so a plain blocking open for reading would wait here for ever.
    ASSERT_EQ(::mkfifo((dir + "/config.v2.json").c_str(), 0644), 0);
    EXPECT_EQ(read_docker_name(root.path, id), std::nullopt);
}

}  // namespace
