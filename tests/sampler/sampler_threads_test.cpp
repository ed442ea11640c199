// SPDX-License-Identifier: MIT
// Samples in several threads at once, each into a table of its own, beside
// a continuous reader: run under ThreadSanitizer too, this shows that one
// sample shares no mutable state with another.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sampler/proc_reader.h"
#include "sampler/proc_sampler.h"
#include "tests/sampler/fake_proc.h"

namespace {

constexpr int entries = 60;
constexpr int rounds = 15;

// Every third process writes a little more at each read of its io file.
void fill(FakeProc& proc) {
    std::vector<std::string> growing;
    for (unsigned step = 0; step < 200; ++step) growing.push_back(io_text(0, step * 512));
    for (int pid = 1; pid <= entries; ++pid) {
        if (pid % 3 == 0) proc.add_changing(pid, growing, "grows\n");
        else proc.add(pid, io_text(1, 1), "idle\n");
    }
}

// Rounds whose sample did not see every process, or named a row wrongly.
int one_shot_failures(const std::string& root) {
    int failures = 0;
    std::vector<SampleRecord> table;
    for (int round = 0; round < rounds; ++round) {
        const SampleResult result = take_sample(0.001, table, root);
        bool right = result.ok && result.processes_sampled == entries && table.size() == entries;
        for (const SampleRecord& record : table)
            right = right && (record_bytes(record) == 0 ? record.comm.empty() : record.comm == "grows");
        failures += !right;
    }
    return failures;
}

int continuous_failures(const std::string& root) {
    int failures = 0;
    std::vector<SampleRecord> table;
    ProcReader reader;
    failures += !reader.baseline(root).ok;
    for (int round = 0; round < rounds; ++round) {
        const SampleResult result = reader.next(table);
        failures += !(result.ok && result.processes_sampled == entries && table.size() == entries);
    }
    reader.close();
    return failures;
}

TEST(SamplerThreads, SamplesInParallelEachIntoItsOwnTable) {
    FakeProc proc;
    fill(proc);
    std::vector<int> failures(4, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] { failures[static_cast<std::size_t>(i)] = one_shot_failures(proc.root()); });
    threads.emplace_back([&] { failures[3] = continuous_failures(proc.root()); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
