// SPDX-License-Identifier: MIT
// The examples for many machines: promtool checks the alert rules and runs
// their unit tests, the README shows exactly the rules and queries that
// were tested, systemd accepts the service, and the capabilities the
// service keeps are enough to read another user's counters.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

const std::string source = IOTALLY_SOURCE_DIR;

bool on_path(const std::string& program) {
    return run_process({"/bin/sh", "-c", "command -v \"$0\" >/dev/null", program}).exit_code == 0;
}

TEST(FleetExamples, PromtoolChecksAndTestsTheAlertRules) {
    const ProcessResult check = run_process({"/usr/bin/env", "promtool", "check", "rules", source + "/data/iotally.rules.yml"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("SUCCESS: 3 rules found"), std::string::npos) << check.out;
    const ProcessResult unit = run_process({"/usr/bin/env", "promtool", "test", "rules", source + "/tests/ship/fleet_rules_test.yml"});
    EXPECT_EQ(unit.exit_code, 0) << unit.out << unit.err;
}

TEST(FleetExamples, ReadmeShowsTheTestedRulesAndQueries) {
    const std::string readme = read_file(source + "/README.md");
    ASSERT_NE(readme.find("\n## Many machines\n"), std::string::npos);
    // The rules file from "groups:" on, as an indented block.
    std::string block;
    bool started = false;
    for (const std::string& line : split_lines(read_file(source + "/data/iotally.rules.yml"))) {
        started = started || line == "groups:";
        if (started) block += (line.empty() ? "" : "    " + line) + "\n";
    }
    ASSERT_FALSE(block.empty());
    EXPECT_NE(readme.find(block), std::string::npos) << "README lacks the rules as:\n" << block;
    // Every query the README shows is one that was tested.
    std::set<std::string> tested;
    for (const std::string& line : split_lines(read_file(source + "/tests/ship/fleet_rules_test.yml"))) {
        const std::size_t at = line.find("- expr: ");
        if (at != std::string::npos) tested.insert(line.substr(at + 8));
    }
    std::set<std::string> shown;
    for (const std::string& line : split_lines(readme))
        if (line.rfind("    topk(", 0) == 0) shown.insert(line.substr(4));
    EXPECT_FALSE(shown.empty());
    for (const std::string& query : shown) EXPECT_EQ(tested.count(query), 1u) << "not tested: " << query;
}

const std::string prometheus_unit = "iotally-prometheus.service";
const std::string record_unit = "iotally-record.service";

TEST(FleetExamples, SystemdAcceptsTheServices) {
    if (!on_path("systemd-analyze")) GTEST_SKIP() << "systemd-analyze not found (Debian package systemd)";
    for (const std::string& name : {prometheus_unit, record_unit}) {
        SCOPED_TRACE(name);
        // The unit names the program by its bare name; verify wants it to exist.
        std::string unit = read_file(source + "/data/" + name);
        const std::string exec = "\nExecStart=iotally ";
        const std::size_t at = unit.find(exec);
        ASSERT_NE(at, std::string::npos);
        unit.replace(at, exec.size(), "\nExecStart=" + iotally_binary() + " ");
        const std::string dir = make_temp_dir("iotally-unit");
        write_file(dir + "/" + name, unit);
        const ProcessResult verify = run_process({"/usr/bin/env", "systemd-analyze", "verify", "--man=no", dir + "/" + name});
        run_process({"/bin/rm", "-rf", dir});
        EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
        EXPECT_EQ(verify.out + verify.err, "");
    }
}

// The words of every "Key=" line of the service, in order.
std::vector<std::string> unit_values(const std::string& key) {
    std::vector<std::string> values;
    for (const std::string& line : split_lines(read_file(source + "/data/iotally-prometheus.service"))) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::istringstream words(line.substr(key.size() + 1));
        for (std::string word; words >> word;) values.push_back(word);
    }
    return values;
}

// systemd-analyze verify passes a unit whose directories are missing, and
// systemd then refuses to start it: a ReadWritePaths= that does not exist
// fails the start (status 226/NAMESPACE), and a missing directory for
// --output leaves nothing to write into. Only a StateDirectory= is made by
// systemd itself before the start, and kept writable under ProtectSystem.
TEST(FleetExamples, ServiceDeclaresTheDirectoryItWritesInto) {
    const std::vector<std::string> exec = unit_values("ExecStart");
    std::string output;
    for (std::size_t i = 0; i + 1 < exec.size(); ++i)
        if (exec[i] == "--output") output = exec[i + 1];
    ASSERT_EQ(output.rfind("/var/lib/", 0), 0u) << "the service writes outside /var/lib: " << output;
    const std::string directory = output.substr(0, output.rfind('/'));
    const std::vector<std::string> state = unit_values("StateDirectory");
    std::set<std::string> made;
    for (const std::string& name : state) made.insert("/var/lib/" + name);
    EXPECT_EQ(made.count(directory), 1u) << "no StateDirectory= makes " << directory;
    // A path that must already exist is one more way for the start to fail.
    for (const std::string& path : unit_values("ReadWritePaths"))
        EXPECT_TRUE(path.rfind('-', 0) == 0 || made.count(path) == 1) << "ReadWritePaths= " << path << " may be missing";
}

// "CAP_A CAP_B" of the unit as setpriv's "+a,+b".
std::vector<std::string> bounding_set(const std::string& name = prometheus_unit) {
    std::vector<std::string> caps;
    for (const std::string& line : split_lines(read_file(source + "/data/" + name))) {
        if (line.rfind("CapabilityBoundingSet=", 0) != 0) continue;
        std::istringstream words(line.substr(22));
        for (std::string word; words >> word;) {
            std::string name = word.substr(4);  // without "CAP_"
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            caps.push_back(name);
        }
    }
    return caps;
}

// Root holding only `caps` reads the io file of a process of user nobody.
ProcessResult read_as_root_with(const std::vector<std::string>& caps, int pid) {
    std::string set = "-all";
    for (const std::string& cap : caps) set += ",+" + cap;
    return run_process({"/usr/bin/setpriv", "--bounding-set=" + set, "--inh-caps=-all", "/bin/cat",
                        "/proc/" + std::to_string(pid) + "/io"});
}

TEST(FleetExamples, ServiceCapabilitiesReadEveryProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: it drops root's capabilities to the service's set";
    const std::vector<std::string> caps = bounding_set();
    ASSERT_EQ(caps.size(), 2u);
    RunningProcess other = start_process({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                          "/bin/sleep", "30"});
    // Until setpriv has become nobody and run sleep: in between, the
    // process is not dumpable and its files belong to root.
    const std::string proc = "/proc/" + std::to_string(other.pid);
    for (int tries = 0; tries < 200 && read_file(proc + "/comm") != "sleep\n"; ++tries) usleep(10 * 1000);
    ASSERT_EQ(read_file(proc + "/comm"), "sleep\n");
    ASSERT_NE(read_file(proc + "/status").find("\nUid:\t65534\t"), std::string::npos);
    const ProcessResult full = read_as_root_with(caps, other.pid);
    EXPECT_EQ(full.exit_code, 0) << full.err;
    EXPECT_NE(full.out.find("write_bytes:"), std::string::npos);
    // Each of the two is needed: without it the kernel refuses.
    for (std::size_t drop = 0; drop < caps.size(); ++drop) {
        std::vector<std::string> fewer = caps;
        fewer.erase(fewer.begin() + static_cast<long>(drop));
        const ProcessResult refused = read_as_root_with(fewer, other.pid);
        EXPECT_NE(refused.exit_code, 0) << "without " << caps[drop];
        EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
    }
    kill(other.pid, SIGKILL);
    wait_process(other, 5);
}

// The words of the service's command after the program's name.
std::vector<std::string> service_arguments(const std::string& name = prometheus_unit) {
    for (const std::string& line : split_lines(read_file(source + "/data/" + name))) {
        if (line.rfind("ExecStart=iotally ", 0) != 0) continue;
        std::istringstream words(line.substr(18));
        std::vector<std::string> args;
        for (std::string word; words >> word;) args.push_back(word);
        return args;
    }
    return {};
}

// The service's own command, with only its capabilities and a umask that
// hides new files, while a process of another user runs: every process is
// read, and the file it leaves is one a collector of another user reads.
// Only the window (15 s there), the directory and a count differ.
TEST(FleetExamples, ServiceCommandReadsEveryProcessIntoAFileForAll) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: it drops root's capabilities to the service's set";
    std::vector<std::string> args = service_arguments();
    ASSERT_FALSE(args.empty());
    const std::string dir = make_temp_dir("iotally-service");
    const std::string file = dir + "/node-exporter/iotally.prom";
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--interval") args[i + 1] = "0.3";
        if (args[i] == "--output") args[i + 1] = file;
    }
    args.insert(args.end(), {"--count", "2"});
    RunningProcess other = start_process({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                          "/bin/sleep", "30"});
    const std::string proc = "/proc/" + std::to_string(other.pid);
    for (int tries = 0; tries < 200 && read_file(proc + "/comm") != "sleep\n"; ++tries) usleep(10 * 1000);
    std::string set = "-all";
    for (const std::string& cap : bounding_set()) set += ",+" + cap;
    std::vector<std::string> argv{"/bin/sh", "-c", "umask 077 && exec \"$@\"", "sh", "/usr/bin/setpriv",
                                  "--bounding-set=" + set, "--inh-caps=-all", iotally_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "TERM", "QUARLE_THEME"};
    options.timeout_seconds = 20;
    const ProcessResult run = run_process(argv, options);
    kill(other.pid, SIGKILL);
    wait_process(other, 5);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0) << run.err;
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    const std::string exposition = read_file(file);
    EXPECT_NE(exposition.find("\niotally_processes_unreadable 0\n"), std::string::npos) << exposition;
    // The time between the readings: about the 0.3 s asked for, more or
    // less as each reading woke late or took long on a loaded machine.
    const std::string window_line = "\niotally_sample_window_seconds ";
    const std::size_t at = exposition.find(window_line);
    ASSERT_NE(at, std::string::npos) << exposition;
    const double window = std::strtod(exposition.c_str() + at + window_line.size(), nullptr);
    EXPECT_GT(window, 0.2) << exposition;
    EXPECT_LT(window, 0.6) << exposition;
    run_process({"/bin/rm", "-rf", dir});
}

// The recorder keeps the Prometheus service's capabilities, and its
// directory is the one systemd makes for it.
TEST(FleetExamples, TheRecordServiceKeepsTheSameCapabilitiesAndItsStateDirectory) {
    EXPECT_EQ(bounding_set(record_unit), bounding_set(prometheus_unit));
    const std::vector<std::string> args = service_arguments(record_unit);
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[0], "--record");
    EXPECT_EQ(args[1].rfind("/var/lib/iotally/", 0), 0u) << args[1];
    const std::string unit = read_file(source + "/data/" + record_unit);
    EXPECT_NE(unit.find("\nStateDirectory=iotally\n"), std::string::npos);
    EXPECT_NE(unit.find("\nProtectSystem=strict\n"), std::string::npos);
    EXPECT_EQ(unit.find("ReadWritePaths="), std::string::npos) << "nothing writable but its state directory";
    EXPECT_NE(unit.find("CAP_NET_ADMIN"), std::string::npos) << "the comment on exit records";
}

// The recorder's own command, with only the unit's capabilities and its
// umask, while a process of another user runs: every process is read, and
// the recording is its owner's alone.
TEST(FleetExamples, RecordServiceCommandReadsEveryProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: it drops root's capabilities to the service's set";
    std::vector<std::string> args = service_arguments(record_unit);
    ASSERT_GE(args.size(), 2u);
    const std::string dir = make_temp_dir("iotally-record-service");
    args[1] = dir + "/iotally/io.db";
    args.insert(args.end(), {"--interval", "0.3", "--count", "2"});
    RunningProcess other = start_process({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                          "/bin/sleep", "30"});
    const std::string proc = "/proc/" + std::to_string(other.pid);
    for (int tries = 0; tries < 200 && read_file(proc + "/comm") != "sleep\n"; ++tries) usleep(10 * 1000);
    std::string set = "-all";
    for (const std::string& cap : bounding_set(record_unit)) set += ",+" + cap;
    std::vector<std::string> argv{"/bin/sh", "-c", "umask 077 && exec \"$@\"", "sh", "/usr/bin/setpriv",
                                  "--bounding-set=" + set, "--inh-caps=-all", iotally_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.unset_env = {"DISPLAY", "TERM", "QUARLE_THEME"};
    options.timeout_seconds = 20;
    const ProcessResult run = run_process(argv, options);
    kill(other.pid, SIGKILL);
    wait_process(other, 5);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    struct stat info{};
    ASSERT_EQ(stat(args[1].c_str(), &info), 0) << run.err;
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const ProcessResult refused = run_process(
        {"/usr/bin/env", "sqlite3", "-readonly", args[1], "SELECT count(*), max(processes_refused) FROM windows"});
    EXPECT_EQ(refused.out, "2|0\n") << refused.err;
    run_process({"/bin/rm", "-rf", dir});
}

}  // namespace
