// SPDX-License-Identifier: MIT
#pragma once
// What a row says about its process besides its bytes: the name (comm),
// the command line and the owner, read from /proc for the rows that need
// them. Read through the sampler's open /proc descriptor, so a fixture
// tree serves them as well as the kernel does.
//
// A busy row's labels are read afresh at every report (exec changes a
// process's name and command line); an idle row's come from a cache kept
// by the sampler's identity of the process, so a view of every process
// reads each idle one once in its life.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sampler/report_model.h"

// The command line's bytes read, at most.
inline constexpr std::size_t max_cmdline_bytes = 4096;

// /proc/<pid>/cmdline, its first max_cmdline_bytes, each NUL between
// arguments a space, trailing NULs dropped; empty when unreadable or empty
// (kernel threads, zombies).
std::string read_cmdline_at(int dir_fd, int32_t pid);

// The owner of /proc/<pid>; false when it is gone.
bool read_owner_at(int dir_fd, int32_t pid, uint32_t& uid);

// The user name of a uid, or the uid in digits where it has none.
std::string user_name_of(uint32_t uid);

// Which labels the rows need besides the name.
struct LabelNeeds {
    bool cmdline = false;  // a filter on it, or a view that shows it
    bool owner = false;    // a user filter, or a view that shows it
    bool cache_idle = false;  // idle rows are labelled too: keep their labels
};

struct LabelCache {
    struct Labels {
        std::string comm;
        std::string cmdline;
        std::optional<uint32_t> uid;
        std::string user;
        bool has_cmdline = false;
        bool has_owner = false;
        uint64_t seen = 0;  // the last labelling that used it
    };
    std::unordered_map<uint64_t, Labels> by_serial;
    std::unordered_map<uint32_t, std::string> user_names;
    uint64_t generation = 0;
};

// Fills the labels of rows; a busy row reads its own afresh, an idle row
// takes cached ones when needs.cache_idle. Entries of processes no longer
// among the rows are dropped.
void label_rows(LabelCache& cache, int dir_fd, std::vector<ReportRow>& rows, const LabelNeeds& needs);
