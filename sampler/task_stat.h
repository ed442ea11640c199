// SPDX-License-Identifier: MIT
#pragma once
// The fields of one /proc/<pid>/task/<tid>/stat line that the wait figure
// needs. The name in parentheses is whatever the process chose (spaces,
// parentheses, up to 15 bytes), so fields are counted after the last ')':
// nothing after the name can hold one. Pure.

#include <cstdint>
#include <string_view>

struct TaskStat {
    char state = '?';              // field 3
    uint64_t num_threads = 0;      // field 20: the threads of the whole group, from any thread's line
    uint64_t blkio_ticks = 0;      // field 42: delay accounting's block I/O wait, in clock ticks
};

// False when the line has no ')', or fewer than 42 fields, or field 20 or
// 42 is not plain decimal digits; stat is then left alone.
bool parse_task_stat(std::string_view line, TaskStat& stat);

// The name between the first '(' and the last ')'; empty when there is no
// such pair.
std::string_view task_stat_name(std::string_view line);
