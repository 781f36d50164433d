#pragma once
// Peak resident memory of a call.

#include <optional>
#include <string>

#include "spawn.hpp"

namespace quarn::bench {

// Runs the command `runs` times through the launcher `peak_rss` (bench/peak_rss.c) and
// returns the largest ru_maxrss in KiB, or nothing when a run failed.
std::optional<long> peak_rss_kib(const std::string& launcher, const Command& command, int runs);

}  // namespace quarn::bench
