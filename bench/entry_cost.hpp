#pragma once
// What the search rules oblige each shim to spend on one PATH entry that does not hold the
// wanted program, measured in this process so that it can stand beside the shims' own figures.

#include <string>
#include <vector>

namespace quarn::bench {

struct EntryCost {
    double clang_shim_micros = 0;  // realpath of the entry, realpath of the own directory, stat
    double shim_micros = 0;        // a byte comparison with the own directory, stat
};

// Times, in this process, exactly the calls the rules require of each shim for each of
// `entries`, the shims' own directories being `clang_own_dir` and `shim_own_dir`. Each pass
// goes once over all entries; the cost is the median pass divided by the number of entries.
// A pass right after a spawned call finds the caches as a shim's search finds them, not as a
// tight loop of passes leaves them, so the harness runs one pass after each round of calls.
class EntryCostMeter {
  public:
    EntryCostMeter(std::vector<std::string> entries, std::string clang_own_dir,
                   std::string shim_own_dir);

    void pass();
    EntryCost cost() const;

  private:
    std::vector<std::string> entries_;
    std::vector<std::string> clang_candidates_;
    std::vector<std::string> shim_candidates_;
    std::string clang_own_dir_;
    std::string shim_own_dir_;
    std::vector<double> clang_times_;
    std::vector<double> shim_times_;
};

}  // namespace quarn::bench
