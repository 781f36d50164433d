/*
 * Times two loops of calls over the same directories and turns the pass times into a cost per
 * entry. The constructor builds the candidate paths once, which keeps string building out of the
 * timed loops. Each pass() then adds one time for either loop, and cost() reduces the collected
 * times to medians.
 */
#include "entry_cost.hpp"

#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "stats.hpp"

namespace quarn::bench {

namespace {

double now_micros() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // 2 s and 500000 ns give 2000500 microseconds.
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

std::vector<std::string> candidates(const std::vector<std::string>& entries, const char* name) {
    std::vector<std::string> result;
    result.reserve(entries.size());
    for (const std::string& entry : entries) result.push_back(entry + "/" + name);
    return result;
}

// Keeps the compiler from dropping calls whose results are otherwise unused.
volatile long sink = 0;

double clang_shim_pass(const std::vector<std::string>& entries,
                       const std::vector<std::string>& candidates, const std::string& own) {
    const double start = now_micros();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        char* entry = realpath(entries[i].c_str(), nullptr);
        // Resolved anew for every entry, so n entries cost 2n realpath calls and n stat calls.
        char* own_canonical = realpath(own.c_str(), nullptr);
        sink = sink + (entry != nullptr) + (own_canonical != nullptr);
        // realpath allocates its result when given no buffer; for a missing path it returns null,
        // which free accepts.
        std::free(entry);
        std::free(own_canonical);
        struct stat st;
        sink = sink + stat(candidates[i].c_str(), &st);
    }
    return now_micros() - start;
}

double shim_pass(const std::vector<std::string>& entries,
                 const std::vector<std::string>& candidates, const std::string& own) {
    const double start = now_micros();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        // Sizes are compared first, so memcmp never reads past a shorter entry. The match is by
        // bytes alone: "/a/b/" differs from "/a/b".
        sink = sink + (entry.size() == own.size() &&
                       std::memcmp(entry.data(), own.data(), own.size()) == 0);
        struct stat st;
        sink = sink + stat(candidates[i].c_str(), &st);
    }
    return now_micros() - start;
}

}  // namespace

// entries_ is declared before the candidate lists and so is initialised first; they are built from
// it, not from the moved-out parameter.
EntryCostMeter::EntryCostMeter(std::vector<std::string> entries, std::string clang_own_dir,
                               std::string shim_own_dir)
    : entries_(std::move(entries)),
      clang_candidates_(candidates(entries_, "clang")),
      shim_candidates_(candidates(entries_, "quarn")),
      clang_own_dir_(std::move(clang_own_dir)),
      shim_own_dir_(std::move(shim_own_dir)) {}

void EntryCostMeter::pass() {
    clang_times_.push_back(clang_shim_pass(entries_, clang_candidates_, clang_own_dir_));
    shim_times_.push_back(shim_pass(entries_, shim_candidates_, shim_own_dir_));
}

EntryCost EntryCostMeter::cost() const {
    // Avoids a division by zero; both costs are then 0.
    if (entries_.empty()) return {};
    const auto count = static_cast<double>(entries_.size());
    return {spread(clang_times_).median / count, spread(shim_times_).median / count};
}

}  // namespace quarn::bench
