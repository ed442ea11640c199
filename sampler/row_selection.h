// SPDX-License-Identifier: MIT
#pragma once
// Which rows a report holds and in what order: the one place where rows
// are filtered, ranked and cut. Pure: the rows come labelled already.

#include <initializer_list>
#include <span>
#include <vector>

#include "sampler/report_model.h"

// Whether a row passes the settings' filters: --filter (a case-sensitive
// substring of the name or the command line), --user and --pid. Idle rows
// pass too; keeping them out is --all's business (see select_rows).
bool row_passes(const ReportRow& row, const ReportSettings& settings);

// Whether a process is one of those --user and --pid choose.
bool process_chosen(const ReportRow& row, const ReportSettings& settings);

// Negative when a ranks before b under key: more bytes of the key first
// (for wait: more wait, an unknown one last), then more bytes in all, then
// the lower pid, so equal rows keep a fixed order from one report to the
// next.
int compare_rows(const ReportRow& a, const ReportRow& b, SortKey key);

// The report's rows from candidates (one or more lists of them): those that pass the filters and, unless
// settings.all, moved at least one byte (or, ranked by wait, waited), ranked by settings.sort and cut
// to settings.top_n (none for a top_n of 0 or less). total gets the bytes
// of every row that passed, shown or not.
std::vector<ReportRow> select_rows(std::initializer_list<std::span<const ReportRow>> candidates,
                                   const ReportSettings& settings, uint64_t& total);

// Group rows are ranked as process rows are, equal ones by name; --filter
// takes the groups whose name holds its text (--user and --pid chose the
// processes they were gathered from).
int compare_groups(const GroupRow& a, const GroupRow& b, SortKey key);
std::vector<GroupRow> select_groups(std::vector<GroupRow> candidates, const ReportSettings& settings,
                                    uint64_t& total);
