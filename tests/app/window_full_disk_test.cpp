// SPDX-License-Identifier: MIT
// The window's writes on a tmpfs that is really full: the screenshot fails
// with its message and status and leaves the earlier picture and no
// temporary file; the frame log reports a run of failed rows once, loses
// nothing, and writes rows again once there is room.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/window_test_support.h"
#include "tests/draw/png_decode.h"
#include "tests/support/scratch_tmpfs.h"
#include "tests/support/text_pattern.h"

namespace {

constexpr const char* kFrameHeader = "timestamp,app,event,disk_read_sectors,disk_write_sectors";

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(WindowFullDisk, ScreenshotKeepsTheEarlierPicture) {
    ScratchTmpfs fs(256 * 1024);
    IOTALLY_REQUIRE_TMPFS(fs);
    TestDisplay x;
    const std::string path = fs / "shot.png";
    const std::string earlier = "an earlier picture";
    write_file(path, earlier);
    ASSERT_TRUE(fs.fill());
    RunningProcess p = start_process(iotally_argv({"--screenshot", path, "--geometry", "300x200"}));
    ProcessResult r = wait_process(p, 30.0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: cannot write screenshot " + path + "\n");
    EXPECT_EQ(read_file(path), earlier);
    EXPECT_EQ(names_in(fs.path()), (std::set<std::string>{"filler", "shot.png"}));

    // With room again the picture replaces the old file whole.
    fs.release();
    p = start_process(iotally_argv({"--screenshot", path, "--geometry", "300x200"}));
    r = wait_process(p, 30.0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(names_in(fs.path()), (std::set<std::string>{"shot.png"}));
    // Decoded from a copy: the decoder writes its pixels beside the file.
    const std::string copy = make_temp_dir("iotally-shot") + "/shot.png";
    write_file(copy, read_file(path));
    const DecodedPng png = decode_png(copy);
    ASSERT_TRUE(png.ok) << png.message;
    EXPECT_EQ(png.width, 300);
    EXPECT_EQ(png.height, 200);
    std::filesystem::remove_all(copy.substr(0, copy.rfind('/')));
}

// A frame log that fills its last page exactly, so that the first new row
// needs a page the full file system does not have.
std::string frame_log_filling_a_page() {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return log_of_size(kFrameHeader, "2024-05-01T12:00:07Z,iotally,sample,1,2\n", page, '9');
}

TEST(WindowFullDisk, FrameLogReportsARunOfFailuresOnceAndRecovers) {
    ScratchTmpfs fs(256 * 1024);
    IOTALLY_REQUIRE_TMPFS(fs);
    TestDisplay x;
    const std::string path = fs / "frame.csv";
    const std::string old = frame_log_filling_a_page();
    write_file(path, old);
    ASSERT_TRUE(fs.fill());
    RunningProcess p = start_process(iotally_argv({"--logging", path, "--interval", "0.2", "--geometry", "300x200"}));
    ASSERT_NE(find_top_level(x.display, kWindowTitle, 15.0), 0u);
    // Several ticks fail while the disk is full; the window stays up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(read_file(path), old);
    ASSERT_EQ(::kill(p.pid, 0), 0) << "the window ended";
    fs.release();
    ASSERT_TRUE(wait_until([&] { return split_lines(read_file(path)).size() >= split_lines(old).size() + 2; }, 15.0));
    ::kill(p.pid, SIGTERM);
    const ProcessResult r = wait_process(p, 20.0);
    EXPECT_EQ(r.exit_code, 0);
    const std::string failure = "error: cannot write logging file " + path + ": No space left on device\n";
    EXPECT_EQ(count_of(r.err, failure), 1u) << r.err;
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    // The old rows as they were, then whole new rows, the shutdown row last.
    const std::string now = read_file(path);
    ASSERT_EQ(now.compare(0, old.size(), old), 0);
    const std::vector<std::string> added = split_lines(now.substr(old.size()));
    ASSERT_GE(added.size(), 2u);
    const TextPattern sample(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,iotally,sample,\d+,\d+)");
    for (std::size_t i = 0; i + 1 < added.size(); ++i) EXPECT_TRUE(matches_whole(added[i], sample)) << added[i];
    EXPECT_TRUE(matches_whole(added.back(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,iotally,shutdown,,)"))
        << added.back();
    EXPECT_EQ(now.back(), '\n');
}

}  // namespace
