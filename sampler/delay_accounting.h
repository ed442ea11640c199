// SPDX-License-Identifier: MIT
#pragma once
// Whether the kernel counts per-task delays (kernel.task_delayacct, off by
// default since Linux 5.14). Only tasks started while it is on are counted:
// a task started before keeps reading 0 wait after it is turned on. This
// program only reads the setting; turning it on is the administrator's
// choice.

#include <string>
#include <string_view>

enum class DelayAccounting {
    on,
    off,
    // No such setting: a kernel before 5.14, which counts unless booted
    // with nodelayacct; its figures are taken as they read.
    unknown,
};

// "1" (or any other non-zero number) is on, "0" off; anything else unknown.
DelayAccounting parse_delay_accounting(std::string_view text);

// <proc_root>/sys/kernel/task_delayacct.
DelayAccounting read_delay_accounting(const std::string& proc_root);
