#pragma once
// The console program proper: options, optional console log, one sample,
// one report. Never prints and never exits.

#include <string>
#include <vector>

#include "sampler/logic_output.h"

LogicOutput run_logic(const std::vector<std::string>& args);
