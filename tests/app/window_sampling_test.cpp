// SPDX-License-Identifier: MIT
// The built program's window while it samples, driven through XTEST: a
// 5 s sample runs beside the event loop (expose, typing, a second click,
// the countdown, the close request), live mode follows a real writer
// that syncs its data to the disk, and a live window shows the example on
// request and stops on a bad entry until it is mended.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sampler/logic_output.h"
#include "tests/app/window_layout.h"
#include "tests/app/window_test_support.h"
#include "toolkit/widgets/graph_layout.h"

namespace {

// The status label above the live graph's band, whose box starts at 540.
constexpr Area kStatusLabel{20, 520, 740, 540};
// Inside the Top entry, clear of its border; the cursor follows the text.
constexpr Area kTopEntryText{150, 16, 400, 40};

// Line i of the output view without a theme: 6-pixel margin, 17-pixel rows.
Area view_line(int i) { return Area{24, 193 + 17 * i, 736, 212 + 17 * i}; }

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// An override-redirect window of another colour over part of ours, mapped
// and taken away again, so ours gets an expose for that part.
void cover_and_uncover(Display* d, Window ours, int x, int y, int width, int height) {
    Box box;
    ASSERT_TRUE(window_box(d, ours, box));
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(d, 0);
    const Window cover = XCreateWindow(d, DefaultRootWindow(d), box.x + x, box.y + y, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(d, cover);
    XSync(d, False);
    ASSERT_TRUE(wait_until([&] { return grab(d, ours, x + 10, y + 10, 1, 1).rgb == std::vector<std::uint32_t>{0}; },
                           5.0));
    XDestroyWindow(d, cover);
    XSync(d, False);
}

class WindowSamplingTest : public ::testing::Test {
protected:
    TestDisplay x;
    Display* d = x.display;
};

TEST_F(WindowSamplingTest, AFiveSecondSampleRunsBesideTheLoop) {
    const std::string dir = make_temp_dir("iotally-sampling");
    const std::string log = dir + "/frames.csv";
    WindowRun run(d, {"--logging", log});
    ASSERT_NE(run.window, 0u);
    const Window w = run.window;
    ASSERT_TRUE(shows(d, w, kCommandLabel, "mock data (launch)"));
    click_at(w, kIntervalEntry.x, kIntervalEntry.y);
    type_text("5");
    const Pixels view_before = grab_settled(d, w, 20, 190, 720, 322);

    click_at(w, kSampleButton.x, kSampleButton.y);
    const auto started = std::chrono::steady_clock::now();
    // The countdown counts: first the fifth second, later a lower one.
    EXPECT_TRUE(shows(d, w, kCommandLabel, "sampling: 4.", true, 3.0));
    // A second click while the sample runs starts nothing.
    click_at(w, kSampleButton.x, kSampleButton.y);

    cover_and_uncover(d, w, 40, 220, 500, 200);
    EXPECT_TRUE(wait_until([&] { return grab(d, w, 20, 190, 720, 322) == view_before; }, 1.0))
        << "the uncovered view was not repainted";
    // A blank after the digit keeps the cursor clear of its glyph.
    click_at(w, kTopEntry.x, kTopEntry.y);
    type_text("7 ");
    EXPECT_TRUE(shows(d, w, kTopEntryText, "7", true, 2.0)) << "typing did not reach the entry";

    EXPECT_TRUE(shows(d, w, kCommandLabel, "sampling: ", true, 0.5));
    EXPECT_LT(seconds_since(started), 4.5) << "the checks above ran after the sample, not during it";
    // Later a lower second: which one, depends on how long the checks
    // above took on this machine.
    const bool lower = wait_until(
        [&] {
            for (const char* second : {"sampling: 3.", "sampling: 2.", "sampling: 1.", "sampling: 0."})
                if (area_shows_text(d, w, kCommandLabel.x0, kCommandLabel.y0, kCommandLabel.x1, kCommandLabel.y1,
                                    second, true))
                    return true;
            return false;
        },
        5.0);
    EXPECT_TRUE(lower) << "the countdown did not count down";

    // The result, shown as the Sample action always showed it.
    EXPECT_TRUE(shows(d, w, kCommandLabel, "sample: rc 0"));
    EXPECT_TRUE(shows(d, w, view_line(0), "total disk I/O in sample: ", true));

    // Closing during the next sample ends the program at once.
    click_at(w, kSampleButton.x, kSampleButton.y);
    ASSERT_TRUE(shows(d, w, kCommandLabel, "sampling: ", true));
    send_protocol_message(d, w, "WM_DELETE_WINDOW");
    ProcessResult r = wait_process(run.process, 0.5);
    EXPECT_FALSE(r.timed_out) << "still running half a second after the close request";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The launch example and one sample: the second click and the sample
    // the close cut short added nothing.
    const LogicOutput example = make_example_output();
    EXPECT_EQ(r.out.substr(0, example.out.size()), example.out);
    EXPECT_EQ(count_of(r.out, "total disk I/O in sample: "), 2u) << r.out;
    EXPECT_EQ(r.err, "");
    std::string rows = read_file(log);
    ASSERT_FALSE(rows.empty());
    rows.pop_back();
    const std::string last = rows.substr(rows.rfind('\n') + 1);
    EXPECT_NE(last.find(",iotally,shutdown,"), std::string::npos) << "not the shutdown row last: " << rows;
    std::filesystem::remove_all(dir);
}

// A child that writes and syncs 1 MiB at a time until it is stopped.
struct SyncWriter {
    pid_t pid = -1;
    std::string path;
    explicit SyncWriter(const std::string& file) : path(file) {
        pid = fork();
        if (pid != 0) return;
        prctl(PR_SET_NAME, "fsync-writer");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> block(1 << 20, 'x');
        for (int i = 0; fd >= 0; ++i) {
            if (i % 32 == 0) lseek(fd, 0, SEEK_SET);
            if (write(fd, block.data(), block.size()) < 0) break;
            fdatasync(fd);
            usleep(20000);
        }
        _exit(1);
    }
    ~SyncWriter() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unlink(path.c_str());
    }
};

// The core look's plot in the 760 by 700 live window (6-pixel inset, the
// fixed font's 11 + 2 rows, 66 pixels for the widest rate label).
const PlotRect kPlot = graph_layout(20, 540, 740, 690, 6, 11, 2, 66).plot;
constexpr std::uint32_t kWriteColour = 0xF08200;

// Highest row of the write series in column x, or the plot's bottom + 1
// when none of its pixels is there.
int write_top_at(const Pixels& p, int x) {
    for (int y = kPlot.top - 2; y <= kPlot.bottom + 2; ++y)
        if (p.at(x, y) == kWriteColour) return y;
    return kPlot.bottom + 1;
}

// Highest row of the write series in the columns [x0, x1).
int write_top(const Pixels& p, int x0, int x1) {
    int top = kPlot.bottom + 1;
    for (int x = x0; x < x1; ++x) top = std::min(top, write_top_at(p, x));
    return top;
}

// The series' middle row over the columns [x0, x1): what one burst of
// someone else's writes back to the disk does not move.
int write_median(const Pixels& p, int x0, int x1) {
    std::vector<int> tops;
    for (int x = x0; x < x1; ++x) tops.push_back(write_top_at(p, x));
    std::nth_element(tops.begin(), tops.begin() + tops.size() / 2, tops.end());
    return tops[tops.size() / 2];
}

TEST_F(WindowSamplingTest, LiveFollowsAWriterOnTheDisk) {
    // What earlier tests left in the page cache would otherwise reach the
    // disk while the graph below should be quiet.
    sync();
    WindowRun run(d, {"--live"});
    ASSERT_NE(run.window, 0u);
    const Window w = run.window;
    Box box;
    ASSERT_TRUE(window_box(d, w, box));
    EXPECT_EQ(box.width, 760);
    EXPECT_EQ(box.height, 700);
    // Live samples start by themselves; the buttons start nothing.
    ASSERT_TRUE(shows(d, w, kCommandLabel, "sample: rc 0"));
    click_at(w, kSelftestButton.x, kSelftestButton.y);
    click_at(w, kSampleButton.x, kSampleButton.y);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Pixels quiet_view = grab(d, w, 20, 190, 720, 322);

    // The file lives in the build tree: a temporary directory may be a
    // memory file system, whose writes never reach a disk.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    SyncWriter writer(std::string(cwd) + "/live-writer.data");
    char row[64];
    std::snprintf(row, sizeof row, "%6d %-18.18s R ", writer.pid, "fsync-writer");
    const bool found = wait_until(
        [&] {
            for (int i = 1; i <= 10; ++i)
                if (area_shows_text(d, w, view_line(i).x0, view_line(i).y0, view_line(i).x1, view_line(i).y1, row,
                                    true))
                    return true;
            return false;
        },
        10.0);
    EXPECT_TRUE(found) << "no row for the writer: " << row;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const Pixels busy = grab_settled(d, w, 0, 0, 760, 700);
    EXPECT_FALSE(grab(d, w, 20, 190, 720, 322) == quiet_view) << "the view did not follow";
    // The legend names the machine's I/O pressure, left of the read and
    // write entries, wherever the kernel gives it.
    EXPECT_EQ(area_shows_text(d, w, 380, 545, 626, 561, "io pressure ", true),
              ::access("/proc/pressure/io", R_OK) == 0);
    // The writes of the last seconds stand in the upper half of the plot,
    // above where the series ran before the writer started (at 1 s a
    // point, about 5 pixels a second). The highest of them now: one slow
    // fsync on a loaded disk may leave a point low; the middle of them
    // before: another program's pages written back may leave one high.
    const int now_top = write_top(busy, kPlot.right - 12, kPlot.right + 1);
    const int before_top = write_median(busy, kPlot.right - 60, kPlot.right - 40);
    EXPECT_LT(now_top, (kPlot.top + kPlot.bottom) / 2);
    EXPECT_GT(before_top, now_top + 10) << "the write series did not rise";

    ProcessResult r = run.close(d);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Live reports are not printed: the terminal has the launch example.
    EXPECT_EQ(r.out, make_example_output().out);
    EXPECT_EQ(r.err, "");
}

// Needs no quiet disk, unlike the graph above: it runs beside other tests.
TEST_F(WindowSamplingTest, LiveShowsTheExampleAndStopsOnABadEntry) {
    WindowRun run(d, {"--live"});
    ASSERT_NE(run.window, 0u);
    const Window w = run.window;
    ASSERT_TRUE(shows(d, w, kCommandLabel, "sample: rc 0"));
    // The example shows until the next report replaces it. Three-second
    // windows, taken up from the next window on, leave time to see it.
    click_at(w, kIntervalEntry.x, kIntervalEntry.y);
    type_text("3");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    click_at(w, kExampleButton.x, kExampleButton.y);
    EXPECT_TRUE(shows(d, w, kCommandLabel, "mock data", false, 2.0));
    EXPECT_TRUE(shows(d, w, kCommandLabel, "sample: rc 0", false, 5.0));
    // An invalid entry stops the windows with its message until mended.
    click_at(w, kTopEntry.x, kTopEntry.y);
    type_text("0");
    EXPECT_TRUE(shows(d, w, kCommandLabel, "sample: bad top", false, 5.0));
    EXPECT_TRUE(shows(d, w, kStatusLabel, "iotally: GUI top must be between 1 and 100"));
    press_keys({"BackSpace"});
    EXPECT_TRUE(shows(d, w, kCommandLabel, "sample: rc 0", false, 5.0));

    send_protocol_message(d, w, "WM_DELETE_WINDOW");
    ProcessResult r = wait_process(run.process, 5.0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Live reports are not printed: the terminal has the launch example and
    // the one the button asked for.
    const LogicOutput example = make_example_output();
    EXPECT_EQ(r.out, example.out + example.out);
    EXPECT_EQ(r.err, "");
}

}  // namespace
