// quarn-bench: what each shim adds to a call, against the least a static glibc program can add
// (the floor) and against the sh script a user would write instead.
//
// Every call starts a chain that ends in a target that exits at once, so the figures are the
// cost of the programs in front of it. The variants of a group run interleaved, each once per
// round, so that a machine that drifts hits them all alike, and every ratio is taken between
// medians of the same run.

#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "callgrind.hpp"
#include "entry_cost.hpp"
#include "peak_rss.hpp"
#include "scratch.hpp"
#include "spawn.hpp"
#include "stats.hpp"

#ifndef QUARN_BENCH_SHIM
#define QUARN_BENCH_SHIM ""
#endif
#ifndef QUARN_BENCH_CLANG_SHIM
#define QUARN_BENCH_CLANG_SHIM ""
#endif

namespace {

using namespace quarn::bench;

// PATH entries in front of the wanted program in the "behind" variants, and the lengths of
// the per-entry runs.
constexpr int kBehind = 15;
constexpr int kFrontEntries = 15;
constexpr int kEntryRuns[] = {10, 100, 1000};
constexpr int kMaxFillers = 1000;

// Goals, as limits on ratios of medians.
constexpr double kFrontLimit = 1.15;
constexpr double kBehindLimit = 1.3;
constexpr double kShLimit = 0.5;
constexpr double kPerEntryLimit = 1.3;

// The exit status CTest reads as "skipped".
constexpr int kSkipStatus = 77;

struct Options {
    int calls = 3000;
    bool quick = false;
    bool callgrind = true;
    bool keep = false;
    bool check_instructions = false;
    std::string target = QUARN_BENCH_TARGET;
    std::string floor = QUARN_BENCH_FLOOR;
    std::string peak_rss = QUARN_BENCH_PEAK_RSS;
    std::string shim = QUARN_BENCH_SHIM;
    std::string clang_shim = QUARN_BENCH_CLANG_SHIM;
};

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: quarn-bench [--calls N] [--quick] [--no-callgrind] [--keep] "
                 "[--check-instructions]\n"
                 "                   [--target PATH] [--floor PATH] [--shim PATH] "
                 "[--clang-shim PATH]\n"
                 "  --calls N       calls per variant in the main group (default 3000)\n"
                 "  --quick         minimal warm-up and in-process passes (smoke test)\n"
                 "  --no-callgrind  skip the instruction counts\n"
                 "  --keep          keep the scratch directory\n"
                 "  --check-instructions  only count instructions up to execve and fail (status\n"
                 "                  1) when a shim's count exceeds its budget; no timings\n"
                 "  --shim, --clang-shim  the programs to measure; an empty path skips one\n");
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--calls" && has_value) {
            o.calls = std::atoi(argv[++i]);
            if (o.calls < 1) return std::nullopt;
        } else if (arg == "--quick") {
            o.quick = true;
        } else if (arg == "--no-callgrind") {
            o.callgrind = false;
        } else if (arg == "--keep") {
            o.keep = true;
        } else if (arg == "--check-instructions") {
            o.check_instructions = true;
        } else if (arg == "--target" && has_value) {
            o.target = argv[++i];
        } else if (arg == "--floor" && has_value) {
            o.floor = argv[++i];
        } else if (arg == "--shim" && has_value) {
            o.shim = argv[++i];
        } else if (arg == "--clang-shim" && has_value) {
            o.clang_shim = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return o;
}

struct Variant {
    std::string name;
    Command command;
    std::vector<double> micros;
    std::optional<long> peak_rss_kib;
    std::optional<long long> instructions;

    double median() const { return spread(micros).median; }
};

// One set of variants measured together.
struct Group {
    std::vector<Variant> variants;

    Variant* find(std::string_view name) {
        for (Variant& v : variants) {
            if (v.name == name) return &v;
        }
        return nullptr;
    }
};

// Every call of every variant must end in the target with status 0, or its figures would be
// those of a failure. One checked call each, with standard error kept for the report.
bool probe(const Variant& v) {
    std::FILE* err = std::tmpfile();
    CallResult result;
    const int error = run_call(v.command, {-1, err != nullptr ? fileno(err) : -1}, result);
    bool ok = error == 0 && WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 0;
    if (!ok) {
        std::fprintf(
            stderr, "quarn-bench: variant %s (%s) does not reach the target: %s\n", v.name.c_str(),
            v.command.file(),
            error != 0 ? std::strerror(error) : describe_status(result.wait_status).c_str());
        if (err != nullptr) {
            std::rewind(err);
            char line[512];
            while (std::fgets(line, sizeof line, err) != nullptr) {
                std::fprintf(stderr, "  %s", line);
            }
        }
    }
    if (err != nullptr) std::fclose(err);
    return ok;
}

bool run_group(Group& group, int warmup, int rounds,
               const std::function<void()>& after_round = {}) {
    for (const Variant& v : group.variants) {
        if (!probe(v)) return false;
    }
    for (Variant& v : group.variants) {
        v.micros.reserve(static_cast<std::size_t>(rounds));
    }
    // Every round runs each variant once, in an order shuffled afresh: a call can leave the
    // machine warmer or busier for the next one (the sh wrapper tears down a dynamically linked
    // process), and a fixed order would charge that to the same variant every time. The seed is
    // fixed so that runs are alike.
    std::vector<std::size_t> order(group.variants.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 shuffle(12345);
    for (int round = -warmup; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const std::size_t index : order) {
            Variant& v = group.variants[index];
            CallResult result;
            const int error = run_call(v.command, {}, result);
            if (error != 0 || !WIFEXITED(result.wait_status) ||
                WEXITSTATUS(result.wait_status) != 0) {
                std::fprintf(stderr, "quarn-bench: a call of %s failed: %s\n", v.name.c_str(),
                             error != 0 ? std::strerror(error)
                                        : describe_status(result.wait_status).c_str());
                return false;
            }
            if (round < 0) continue;
            v.micros.push_back(result.micros);
        }
        if (round >= 0 && after_round) after_round();
    }
    return true;
}

// The arguments of a typical compile, the same for every variant.
constexpr const char* kArguments[] = {"-O2", "-c", "main.c", "-o", "main.o"};

Command command_of(const std::string& file, const std::string& path_text, const Scratch& scratch) {
    std::vector<std::string> argv = {file};
    argv.insert(argv.end(), std::begin(kArguments), std::end(kArguments));
    return Command(std::move(argv), {"HOME=" + scratch.root, "PATH=" + path_text});
}

std::vector<std::string> fillers(const Scratch& scratch, int count) {
    return {scratch.fillers.begin(), scratch.fillers.begin() + count};
}

// own directory, the wanted program's directory, then other directories up to 15 entries.
std::string front_path(const Scratch& s, const std::string& own) {
    std::vector<std::string> entries = {own, s.tools_dir};
    for (const std::string& f : fillers(s, kFrontEntries - 2)) entries.push_back(f);
    return path_of(entries);
}

// own directory, `count` other directories, then the wanted program's directory.
std::string behind_path(const Scratch& s, const std::string& own, int count) {
    std::vector<std::string> entries = {own};
    for (const std::string& f : fillers(s, count)) entries.push_back(f);
    entries.push_back(s.tools_dir);
    return path_of(entries);
}

constexpr const char* kShim = "quarn-shim";
constexpr const char* kClangShim = "quarn-clang-shim";
constexpr const char* kShimBehind = "quarn-shim, behind 15";
constexpr const char* kClangShimBehind = "quarn-clang-shim, behind 15";

Group main_group(const Options& o, const Scratch& s) {
    Group g;
    const std::string path = front_path(s, s.shim_dir);
    g.variants.push_back({"direct", command_of(o.target, path, s), {}, {}, {}});
    g.variants.push_back({"floor", command_of(s.cc, path, s), {}, {}, {}});
    g.variants.push_back({"sh", command_of(s.sh_wrapper, path, s), {}, {}, {}});
    if (!o.shim.empty()) {
        g.variants.push_back({kShim, command_of(s.rustc, path, s), {}, {}, {}});
    }
    if (!o.clang_shim.empty()) {
        g.variants.push_back(
            {kClangShim, command_of(s.clang, front_path(s, s.clang_dir), s), {}, {}, {}});
    }
    if (!o.shim.empty()) {
        g.variants.push_back(
            {kShimBehind, command_of(s.rustc, behind_path(s, s.shim_dir, kBehind), s), {}, {}, {}});
    }
    if (!o.clang_shim.empty()) {
        g.variants.push_back({kClangShimBehind,
                              command_of(s.clang, behind_path(s, s.clang_dir, kBehind), s),
                              {},
                              {},
                              {}});
    }
    return g;
}

Group entry_group(const Options& o, const Scratch& s, int count) {
    Group g;
    const std::string path = behind_path(s, s.shim_dir, count);
    g.variants.push_back({"direct", command_of(o.target, path, s), {}, {}, {}});
    g.variants.push_back({"floor", command_of(s.cc, path, s), {}, {}, {}});
    if (!o.shim.empty()) {
        g.variants.push_back({kShim, command_of(s.rustc, path, s), {}, {}, {}});
    }
    if (!o.clang_shim.empty()) {
        g.variants.push_back(
            {kClangShim, command_of(s.clang, behind_path(s, s.clang_dir, count), s), {}, {}, {}});
    }
    return g;
}

std::string cell(std::optional<double> value, const char* format) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

void print_main_table(Group& g) {
    const double direct = g.find("direct")->median();
    const double floor = g.find("floor")->median() - direct;
    const double sh = g.find("sh")->median() - direct;
    std::printf("%-28s %9s %9s %9s %9s %7s %6s %8s %11s\n", "variant", "median", "p10", "p90",
                "overhead", "/floor", "/sh", "peak KiB", "Ir to exec");
    for (Variant& v : g.variants) {
        const Spread t = spread(v.micros);
        std::optional<double> rss;
        if (v.peak_rss_kib) rss = static_cast<double>(*v.peak_rss_kib);
        const bool is_direct = v.name == "direct";
        const double overhead = t.median - direct;
        std::optional<double> instructions;
        if (v.instructions) instructions = static_cast<double>(*v.instructions);
        std::printf("%-28s %9.1f %9.1f %9.1f %9s %7s %6s %8s %11s\n", v.name.c_str(), t.median,
                    t.p10, t.p90, is_direct ? "-" : cell(overhead, "%.1f").c_str(),
                    is_direct ? "-" : cell(overhead / floor, "%.2f").c_str(),
                    is_direct ? "-" : cell(overhead / sh, "%.2f").c_str(),
                    cell(rss, "%.0f").c_str(), cell(instructions, "%.0f").c_str());
    }
}

struct EntrySlopes {
    std::optional<double> shim;
    std::optional<double> clang_shim;
};

// Per-entry cost of a shim: the slope of its overhead over the floor (which does no search but
// gets the same environment) against the number of entries in front of the hit.
EntrySlopes print_entry_table(std::vector<Group>& groups, const EntryCost& required) {
    std::printf("%-28s", "entries before the hit");
    for (int n : kEntryRuns) std::printf(" %9d", n);
    std::printf(" %11s %11s %6s\n", "us/entry", "required", "ratio");
    EntrySlopes slopes;
    for (const char* name : {"direct", "floor", kShim, kClangShim}) {
        if (groups.front().find(name) == nullptr) continue;
        const bool is_floor =
            std::string_view(name) == "floor" || std::string_view(name) == "direct";
        std::vector<double> x;
        std::vector<double> y;
        std::printf("%-28s",
                    (std::string(name) + (is_floor ? " (median)" : " (overhead)")).c_str());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const double floor = groups[i].find("floor")->median();
            const double own = groups[i].find(name)->median();
            const double value = is_floor ? own : own - floor;
            x.push_back(kEntryRuns[i]);
            y.push_back(value);
            std::printf(" %9.1f", value);
        }
        if (is_floor) {
            std::printf("\n");
            continue;
        }
        const double per_entry = slope(x, y);
        const bool is_shim = std::string_view(name) == kShim;
        const double needed = is_shim ? required.shim_micros : required.clang_shim_micros;
        std::printf(" %11.3f %11.3f %6.2f\n", per_entry, needed, per_entry / needed);
        (is_shim ? slopes.shim : slopes.clang_shim) = per_entry / needed;
    }
    return slopes;
}

// The overheads of one search next to the floor, the sh wrapper and `least`: a program that
// makes nothing but the calls the search rules require, whose cost in this run is the floor's
// plus those calls for the entries searched up to the hit.
struct Beside {
    double overhead = 0;
    double least = 0;
    double floor = 0;
    double sh = 0;
};

void print_goal(const std::string& program, const char* what, double value, double limit,
                std::optional<Beside> beside) {
    std::printf("  %-18s %-36s %6.3f <= %4.2f  ", program.c_str(), what, value, limit);
    const char* verdict = value <= limit ? "met" : "MISSED";
    if (!beside) {
        std::printf("%s\n", verdict);
        return;
    }
    const Beside& b = *beside;
    std::printf("%-6s %7.3f %7.3f %7.3f %8.3f\n", verdict, b.overhead / b.floor, b.overhead / b.sh,
                b.least / b.floor, b.least / b.sh);
}

// A search costs at least what the calls the rules require cost on this machine at this moment,
// and on a loaded machine system calls grow dearer than process start-up, so the goals of the
// searches are stated against `least` of the same run; against the sh wrapper, the goal is the
// wrapper's overhead itself.
void print_goals(Group& g, const EntrySlopes& slopes, const EntryCost& required) {
    const double direct = g.find("direct")->median();
    const double floor = g.find("floor")->median() - direct;
    const double sh = g.find("sh")->median() - direct;
    std::printf("\ngoals (ratios of medians from this run)%48s %7s %7s %8s\n", "/floor", "/sh",
                "least/fl", "least/sh");
    for (const char* name : {kShim, kClangShim}) {
        Variant* front = g.find(name);
        Variant* behind = g.find(std::string_view(name) == kShim ? kShimBehind : kClangShimBehind);
        if (front == nullptr || behind == nullptr) {
            std::printf("  %-18s not built: no goal measured\n", name);
            continue;
        }
        const bool is_shim = std::string_view(name) == kShim;
        // Entries whose required calls a search makes up to the hit: the toolchain shim drops
        // its own directory while it rebuilds PATH (a comparison) and then stats each entry;
        // the Clang shim resolves its own directory's entry as well.
        const double per_entry = is_shim ? required.shim_micros : required.clang_shim_micros;
        const double visited_front = is_shim ? 1 : 2;
        const Beside next{front->median() - direct, floor + visited_front * per_entry, floor, sh};
        const Beside far{behind->median() - direct, floor + (visited_front + kBehind) * per_entry,
                         floor, sh};
        print_goal(name, "overhead / least, wanted next", next.overhead / next.least, kFrontLimit,
                   next);
        print_goal(name, "overhead / least, behind 15 entries", far.overhead / far.least,
                   kBehindLimit, far);
        print_goal(name, "overhead / sh overhead", next.overhead / sh, kShLimit, next);
        const std::optional<double> entry_ratio = is_shim ? slopes.shim : slopes.clang_shim;
        if (entry_ratio) {
            print_goal(name, "per-entry cost / required calls", *entry_ratio, kPerEntryLimit,
                       std::nullopt);
        }
    }
}

void print_header(const Options& o, const Scratch& s, int rounds) {
    utsname u{};
    uname(&u);
    std::printf("quarn-bench: %d calls per variant, interleaved; wall time per call in us\n",
                rounds);
    std::printf("machine: %ld cores online, Linux %s%s\n", sysconf(_SC_NPROCESSORS_ONLN), u.release,
                o.quick ? "; quick run: the figures mean nothing" : "");
    std::printf("each call: argv[0] and");
    for (const char* arg : kArguments) std::printf(" %s", arg);
    std::printf("; environment HOME and PATH only; PATH entries like %s\n",
                s.fillers.front().c_str());
}

void print_notes() {
    std::printf(
        "\noverhead: median minus the median of direct (the target started directly).\n"
        "/floor, /sh: overhead over the floor's overhead (a static C program that only execv()s\n"
        "  the target) and over the sh wrapper's (exec target \"$@\"), all from this run.\n"
        "peak KiB: ru_maxrss from wait4, the high-water mark of the process over every image it\n"
        "  ran (the program, then the target), largest of a few calls started from a launcher\n"
        "  without a C library, so that nothing of the harness counts; direct is the target,\n"
        "  whose few pages the kernel's per-CPU counts can show as 0.\n"
        "Ir to exec: instructions callgrind counts (--trace-children=no, "
        "--dump-before=*execve*)\n"
        "  from the first instruction of the process up to its call of execve.\n"
        "per-entry: slope of the overhead over the floor against the entries before the hit;\n"
        "  required: the calls the search rules oblige per entry, timed in this process\n"
        "  (Clang shim: realpath of entry and of own directory, stat; toolchain shim: a byte\n"
        "  comparison and stat).\n"
        "least: a glibc program doing only the required calls: the floor plus the required\n"
        "  calls of the entries searched up to the hit, in this run. The goals of the searches\n"
        "  are stated against it; /floor, /sh, least/fl and least/sh put the same overhead and\n"
        "  least's beside the floor's and the sh wrapper's.\n");
}

// Budgets for the instructions up to execve, as multiples of the floor's count in the same run.
// The count of a static program hardly moves from run to run on one kind of machine, and its
// ratio to the floor's barely moves between machines, so unlike a timing it can fail a test.
// Each budget is the ratio the programs had when it was set (in the comment) with a margin of
// about 7%, so that a shim that starts doing more work on its way to the hand-off crosses it.
// Callgrind counts instructions in the process alone: a system call adds the few of its
// wrapper, so it is work in the process (a resolved path, a copy, a scan) that these catch.
struct InstructionBudget {
    const char* variant;
    double limit;
};
constexpr InstructionBudget kInstructionBudgets[] = {
    {kShim, 1.6},             // 1.48
    {kClangShim, 1.9},        // 1.76
    {kShimBehind, 1.8},       // 1.67
    {kClangShimBehind, 5.0},  // 4.68
};

// Counts the instructions of the floor and of each shim up to execve and holds each shim to its
// budget. Returns the exit status: 0 within every budget, 1 over one or when a count could not
// be taken, kSkipStatus without valgrind unless QUARN_REQUIRE_REAL_TOOLS=1 asks for it.
int check_instructions(const Options& o, const Scratch& s) {
    const std::optional<std::string> valgrind = find_on_own_path("valgrind");
    if (!valgrind) {
        const char* require = std::getenv("QUARN_REQUIRE_REAL_TOOLS");
        if (require != nullptr && std::string_view(require) == "1") {
            std::printf("FAIL: valgrind not found on PATH, and QUARN_REQUIRE_REAL_TOOLS=1\n");
            return 1;
        }
        std::printf("SKIP: valgrind not found on PATH: the instruction counts are not checked\n");
        return kSkipStatus;
    }
    Group g = main_group(o, s);
    for (const Variant& v : g.variants) {
        if (!probe(v)) return 1;
    }
    const std::optional<long long> floor =
        instructions_before_exec(*valgrind, g.find("floor")->command, s.root + "/callgrind.out");
    if (!floor || *floor <= 0) {
        std::printf("FAIL: callgrind gave no count for the floor\n");
        return 1;
    }
    std::printf("instructions up to execve (callgrind), against the floor's\n");
    std::printf("%-28s %11s %7s %7s\n", "variant", "Ir to exec", "/floor", "budget");
    std::printf("%-28s %11lld %7.2f %7s\n", "floor", *floor, 1.0, "-");
    bool within = true;
    for (const InstructionBudget& budget : kInstructionBudgets) {
        Variant* v = g.find(budget.variant);
        if (v == nullptr) continue;
        const std::optional<long long> count =
            instructions_before_exec(*valgrind, v->command, s.root + "/callgrind.out");
        if (!count) {
            std::printf("%-28s %11s %7s %7.2f  FAIL: callgrind gave no count\n", budget.variant,
                        "-", "-", budget.limit);
            within = false;
            continue;
        }
        const double ratio = static_cast<double>(*count) / static_cast<double>(*floor);
        const bool ok = ratio <= budget.limit;
        std::printf("%-28s %11lld %7.2f %7.2f  %s\n", budget.variant, *count, ratio, budget.limit,
                    ok ? "within" : "FAIL: over budget");
        within = within && ok;
    }
    return within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> parsed = parse_options(argc, argv);
    if (!parsed) {
        usage(stderr);
        return 2;
    }
    const Options& o = *parsed;
    for (const std::string* program : {&o.target, &o.floor, &o.peak_rss, &o.shim, &o.clang_shim}) {
        if (!program->empty() && access(program->c_str(), X_OK) != 0) {
            std::fprintf(stderr, "quarn-bench: %s: %s\n", program->c_str(), std::strerror(errno));
            return 1;
        }
    }

    std::string error;
    // The instruction check runs the main group alone, whose PATHs need no more fillers than
    // the longest of them.
    const int filler_count = o.check_instructions ? std::max(kBehind, kFrontEntries) : kMaxFillers;
    const std::optional<Scratch> scratch =
        lay_out_scratch({o.target, o.floor, o.shim, o.clang_shim, filler_count}, error);
    if (!scratch) {
        std::fprintf(stderr, "quarn-bench: %s\n", error.c_str());
        return 1;
    }
    if (o.check_instructions) {
        const int status = check_instructions(o, *scratch);
        if (!o.keep) remove_scratch(*scratch);
        return status;
    }
    const int warmup = o.quick ? 1 : std::max(10, o.calls / 50);

    bool ok = true;
    Group main = main_group(o, *scratch);
    ok = run_group(main, warmup, o.calls);

    // The required calls are timed against the directories of the longest run, one pass after
    // each of its rounds.
    EntryCostMeter meter(fillers(*scratch, kMaxFillers), scratch->clang_dir, scratch->shim_dir);
    std::vector<Group> entry_groups;
    for (int n : kEntryRuns) {
        if (!ok) break;
        // Long searches need fewer calls for the same precision.
        const int rounds = std::max(5, n >= 1000 ? o.calls / 10 : o.calls / 3);
        entry_groups.push_back(entry_group(o, *scratch, n));
        ok = run_group(entry_groups.back(), warmup / 4 + 1, rounds,
                       n == kMaxFillers ? std::function<void()>([&] { meter.pass(); })
                                        : std::function<void()>());
    }
    const EntryCost required = meter.cost();

    const std::optional<std::string> valgrind =
        o.callgrind ? find_on_own_path("valgrind") : std::nullopt;
    for (Variant& v : main.variants) {
        if (!ok) break;
        v.peak_rss_kib = peak_rss_kib(o.peak_rss, v.command, o.quick ? 1 : 5);
        if (valgrind && v.name != "direct") {
            v.instructions =
                instructions_before_exec(*valgrind, v.command, scratch->root + "/callgrind.out");
        }
    }

    if (ok) {
        print_header(o, *scratch, o.calls);
        std::printf(
            "\nPATH of %d entries: own directory first, then the wanted program's "
            "(behind 15: %d others in between)\n",
            kFrontEntries, kBehind);
        print_main_table(main);
        std::printf(
            "\nper-entry search cost (medians; floor in us, shims as overhead over the "
            "floor in us)\n");
        const EntrySlopes slopes = print_entry_table(entry_groups, required);
        print_goals(main, slopes, required);
        if (!valgrind) {
            std::printf("\nIr to exec: valgrind not found%s\n",
                        o.callgrind ? " on PATH" : " (--no-callgrind)");
        }
        print_notes();
    }
    if (o.keep) {
        std::printf("scratch directory kept: %s\n", scratch->root.c_str());
    } else {
        remove_scratch(*scratch);
    }
    return ok ? 0 : 1;
}
