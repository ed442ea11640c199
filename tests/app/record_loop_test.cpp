// SPDX-License-Identifier: MIT
// The recorder's windows follow the machine's I/O pressure: one second
// long while the share of the last window in which some task was stalled
// on I/O is above --detail-above, the interval otherwise, and the interval
// where there is no /proc/pressure/io. The pressure file of a fixture /proc
// tree grows as a stalled machine's would while the real loop records.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/record_loop.h"
#include "sampler/recording_reader.h"
#include "tests/sampler/fake_proc.h"

namespace {

// Rewrites <root>/pressure/io every 20 ms, its "some" total growing by
// share of the time that passes; replaced by a rename, so a reading never
// sees half of it.
class GrowingPressure {
public:
    GrowingPressure(const std::string& root, double share) : dir_(root + "/pressure"), share_(share) {
        ::mkdir(dir_.c_str(), 0755);
        write(0);
        writer_ = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            while (!stop_) {
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
                write(static_cast<long long>(static_cast<double>(us) * share_));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~GrowingPressure() {
        stop_ = true;
        writer_.join();
    }
    GrowingPressure(const GrowingPressure&) = delete;
    GrowingPressure& operator=(const GrowingPressure&) = delete;

private:
    void write(long long total) {
        write_file(dir_ + "/.io", "some avg10=0.00 avg60=0.00 avg300=0.00 total=" + std::to_string(total) +
                                      "\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
        std::rename((dir_ + "/.io").c_str(), (dir_ + "/io").c_str());
    }

    std::string dir_;
    double share_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

struct Window {
    double seconds;
    bool detail;
};

std::vector<Window> record(const std::string& proc_root, const std::string& path, const std::string& above,
                           const std::string& count) {
    const LogicOutput output = run_record(
        {"--record", path, "--interval", "1.3", "--count", count, "--detail-above", above}, {proc_root, "/sys"});
    EXPECT_EQ(output.rc, 0) << testing::PrintToString(output.err);
    std::vector<Window> windows;
    RecordingReader reader;
    std::string error;
    if (!reader_open(reader, path, error)) {
        ADD_FAILURE() << error;
        return windows;
    }
    reader_each_window(reader, reader_span(reader), [&](const RecordedWindow& w) {
        windows.push_back({w.seconds, w.detail});
        return true;
    });
    reader_close(reader);
    return windows;
}

class RecordLoop : public ::testing::Test {
protected:
    void SetUp() override {
        proc_.add(100, io_text(0, 0), "idle");
        proc_.add(101, io_text(0, 0), "idle");
    }
    FakeProc proc_;
    TempDir dir_{"iotally-record-loop"};
};

TEST_F(RecordLoop, OneSecondWindowsWhileThePressureIsAboveTheThreshold) {
    GrowingPressure pressure(proc_.root(), 0.5);
    const std::vector<Window> windows = record(proc_.root(), dir_ / "io.db", "10", "3");
    ASSERT_EQ(windows.size(), 3u);
    // The first window has no pressure of a window before it.
    EXPECT_NEAR(windows[0].seconds, 1.3, 0.1);
    EXPECT_FALSE(windows[0].detail);
    for (std::size_t i = 1; i < windows.size(); ++i) {
        EXPECT_NEAR(windows[i].seconds, 1.0, 0.1) << i;
        EXPECT_TRUE(windows[i].detail) << i;
    }
}

TEST_F(RecordLoop, TheIntervalWhileThePressureIsBelowIt) {
    GrowingPressure pressure(proc_.root(), 0.5);
    const std::vector<Window> windows = record(proc_.root(), dir_ / "io.db", "60", "2");
    ASSERT_EQ(windows.size(), 2u);
    for (const Window& w : windows) {
        EXPECT_NEAR(w.seconds, 1.3, 0.1);
        EXPECT_FALSE(w.detail);
    }
}

TEST_F(RecordLoop, TheIntervalWithoutAPressureFile) {
    const std::vector<Window> windows = record(proc_.root(), dir_ / "io.db", "0", "2");
    ASSERT_EQ(windows.size(), 2u);
    for (const Window& w : windows) {
        EXPECT_NEAR(w.seconds, 1.3, 0.1);
        EXPECT_FALSE(w.detail);
    }
}

}  // namespace
