// SPDX-License-Identifier: MIT
#include "app/window_runner.h"

#include <cstdlib>
#include <memory>

#include "sampler/disk_counters.h"
#include "sampler/logic_driver.h"

namespace {

struct DiskTotals {
    std::uint64_t read = 0;
    std::uint64_t write = 0;
};

DiskTotals disk_now() {
    const std::vector<std::string> sectors = read_disk_sectors();
    return DiskTotals{std::strtoull(sectors[0].c_str(), nullptr, 10) * 512,
                      std::strtoull(sectors[1].c_str(), nullptr, 10) * 512};
}

WorkerResult run_live(const SampleJob& job, const std::string& proc_root) {
    WorkerResult result;
    const DiskTotals before = disk_now();
    result.output = run_logic({"-n", std::to_string(job.top_n), "--interval", std::to_string(job.window)}, proc_root);
    const DiskTotals after = disk_now();
    result.ended = WorkerClock::now();
    result.window = job.window;
    result.continues = job.continues;
    result.disk_known = true;
    result.disk_read_bytes = after.read - before.read;
    result.disk_write_bytes = after.write - before.write;
    return result;
}

}  // namespace

WorkerRunner make_window_runner(const std::string& proc_root) {
    return [proc_root](const SampleJob& job, const WorkerWait&) {
        if (job.live) return run_live(job, proc_root);
        WorkerResult result;
        result.output = run_logic(job.args, proc_root);
        return result;
    };
}
