// Whole runs of both programs, generated from a seed: argv[0] in many shapes, PATH values that
// name the shim's own directory in several spellings, links and copies of the shim, empty,
// relative and ill-formed entries, directories named like the wanted program, and argument
// lists full of --target forms. Every run goes through the rig with the probe standing in for
// quarn and the compilers, and is held to a model of the answer the run must give:
//   - the exit status is one the program defines, or the probe ran;
//   - standard error holds at most one line, starting with the program's name;
//   - the probe, when it ran, was the right file and received the arguments byte for byte;
//   - the shim was executed once: it never started itself again.
// The model shares no code with the programs: it knows argv[0] and PATH from the parts the
// generator put together, renders the few characters the pools hold with its own small code, and
// writes the messages out in full. The runs are split into shards, each its own test, so that
// CTest runs them side by side. QUARN_RANDOM_SEED in the test's environment replaces the fixed
// seed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rig/fixture.hpp"
#include "rig/launcher.hpp"
#include "rig/probe_record.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kShards = 8;
constexpr int kRunsPerShard = 200;
constexpr std::uint64_t kDefaultSeed = 0x5eed2024;

std::uint64_t base_seed() {
    const char* value = std::getenv("QUARN_RANDOM_SEED");
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : kDefaultSeed;
}

enum class Program { toolchain, clang };

// ---------------------------------------------------------------------------------------------
// Paths as the model sees them.

using rig::real_path;

// `path` as the run sees it from its working directory `cwd` (absolute and canonical).
std::string from_cwd(const std::string& cwd, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return path.empty() ? cwd : cwd + "/" + path;
}

std::optional<struct stat> status_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string shown(const std::string& bytes) {
    return ::testing::PrintToString(bytes);
}

// ---------------------------------------------------------------------------------------------
// Text as the model sees it. Every byte the pools below hold outside ASCII belongs to one of
// three ill-formed pieces: a lone \xFF, a lone \xFE, or \xE2\x82 (the start of a three-byte
// sequence) before an ASCII byte. As text each piece is one U+FFFD; in a quoted path each of its
// bytes is an \xHH escape. The only ASCII controls the pools hold are tab and line feed.

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the ill-formed piece at the front of `bytes`, or 0 for an ASCII byte.
std::size_t ill_formed_piece(std::string_view bytes) {
    const auto byte = static_cast<unsigned char>(bytes[0]);
    if (byte < 0x80) return 0;
    if (byte == 0xFF || byte == 0xFE) return 1;
    if (bytes.substr(0, 2) == "\xE2\x82" &&
        (bytes.size() == 2 || static_cast<unsigned char>(bytes[2]) < 0x80)) {
        return 2;
    }
    throw std::logic_error("a byte outside the generator's alphabet: " + shown(std::string(bytes)));
}

bool well_formed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (ill_formed_piece(bytes.substr(i)) != 0) return false;
    }
    return true;
}

std::string as_text(std::string_view bytes) {
    std::string text;
    while (!bytes.empty()) {
        const std::size_t piece = ill_formed_piece(bytes);
        text += piece == 0 ? bytes.substr(0, 1) : kReplacement;
        bytes.remove_prefix(piece == 0 ? 1 : piece);
    }
    return text;
}

// Between double quotes, with the escapes the programs' messages use for these characters.
// `path` shows the bytes of an ill-formed piece as \xHH; otherwise `bytes` must be text.
std::string quoted(std::string_view bytes, bool path) {
    std::string out = "\"";
    while (!bytes.empty()) {
        if (bytes.substr(0, kReplacement.size()) == kReplacement) {
            out += kReplacement;  // U+FFFD stands as itself
            bytes.remove_prefix(kReplacement.size());
            continue;
        }
        const std::size_t piece = ill_formed_piece(bytes);
        if (piece != 0) {
            if (!path) throw std::logic_error("quoted text that is not text");
            constexpr char kHex[] = "0123456789ABCDEF";
            for (const char c : bytes.substr(0, piece)) {
                const auto byte = static_cast<unsigned char>(c);
                out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            }
            bytes.remove_prefix(piece);
            continue;
        }
        const char c = bytes[0];
        bytes.remove_prefix(1);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += {'\\', c};
        } else if (c >= 0x20 && c < 0x7F) {
            out += c;
        } else {
            throw std::logic_error("a control character outside the generator's alphabet");
        }
    }
    return out + "\"";
}

std::string quoted_text(std::string_view text) {
    return quoted(text, false);
}

std::string quoted_bytes(std::string_view bytes) {
    return quoted(bytes, true);
}

// The MSVC target rule read straight from its statement: each argument after argv[0], as text
// with replacement characters, in order; an argument longer than 8 bytes matches when it is at
// least 25 bytes, begins with "--target=" and ends with "-pc-windows-msvc"; "--target" matches
// when the argument after it, read the same way, ends with the suffix; the first match decides.
bool names_msvc_target(const std::vector<std::string>& args) {
    constexpr std::string_view kSuffix = "-pc-windows-msvc";
    const auto ends_with_suffix = [&](const std::string& text) {
        return text.size() >= kSuffix.size() &&
               text.compare(text.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string text = as_text(args[i]);
        if (text.size() > 8) {
            if (text.size() >= 25 && text.compare(0, 9, "--target=") == 0 &&
                ends_with_suffix(text)) {
                return true;
            }
            continue;
        }
        if (text != "--target") continue;
        if (i + 1 == args.size()) return false;
        if (ends_with_suffix(as_text(args[i + 1]))) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The tree every run of a shard works in. "@" in the pools below stands for its root.
//
//   own/        both shims, and links to them under every name they answer to
//   ownlink     a link to own/
//   x           a link to own/ too, so that "x/.." (the root) and "x" (own/) differ
//   hardlinks/  hard links to the Clang shim under the compiler names
//   copies/     copies of the Clang shim under the compiler names (another build of it)
//   real1/      links to the probe as quarn, clang, clang++ and clang-cl
//   real2/      links to the probe as quarn and clang
//   bad\xFF/    links to the probe under every name, in a directory whose name is not UTF-8
//   badlink     a link to bad\xFF/
//   dirnamed/   directories named quarn, clang, clang++ and clang-cl
//   noexec/     regular files without execute permission under every name
//   dangling/   links to nothing under every name
//   empty/      nothing

const char* const kWanted[] = {"quarn", "clang", "clang++", "clang-cl"};

class RandomRuns : public ::testing::TestWithParam<int> {
  public:
    RandomRuns() {
        root_ = *real_path(tree_.root());
        toolchain_shim_ = tree_.copy_file("own/quarn-shim", QUARN_PROGRAM_QUARN_SHIM);
        clang_shim_ = tree_.copy_file("own/quarn-clang-shim", QUARN_PROGRAM_QUARN_CLANG_SHIM);
        for (const char* tool : {"cargo", "rustc", "rustfmt", "clippy-driver", "rustdoc"}) {
            tree_.symlink(std::string("own/") + tool, "quarn-shim");
        }
        tree_.symlink("own/clang", "quarn-clang-shim");
        tree_.symlink("own/clang++", "quarn-clang-shim");
        tree_.symlink("ownlink", "own");
        tree_.symlink("x", "own");
        probe_ = tree_.install_probe("probe/real-probe");
        for (const char* name : kWanted) {
            const std::string n = name;
            tree_.symlink("real1/" + n, "../probe/real-probe");
            tree_.symlink("bad\xFF/" + n, "../probe/real-probe");
            tree_.mkdir("dirnamed/" + n);
            tree_.write_file("noexec/" + n, "#!/bin/sh\n", 0644);
            tree_.symlink("dangling/" + n, "../nothing/" + n);
            if (n != "quarn") {
                tree_.hardlink("hardlinks/" + n, clang_shim_);
                shim_files_.push_back(tree_.copy_file("copies/" + n, clang_shim_));
            }
        }
        tree_.symlink("real2/quarn", "../probe/real-probe");
        tree_.symlink("real2/clang", "../probe/real-probe");
        tree_.symlink("badlink", "bad\xFF");
        tree_.mkdir("empty");
        shim_files_.push_back(clang_shim_);
        shim_files_.push_back(toolchain_shim_);
        // Hard links share the shim's inode, so they are covered by its entry.
        for (const auto& file : shim_files_) shim_inodes_.push_back(*status_of(file));
        probe_status_ = *status_of(probe_);
        noexec_status_ = *status_of(tree_.path("noexec/clang"));
    }

    std::string expand(std::string_view text) const {
        std::string out;
        for (const char c : text) {
            if (c == '@') {
                out += root_;
            } else {
                out += c;
            }
        }
        return out;
    }

    bool is_shim(const struct stat& status) const {
        return std::any_of(shim_inodes_.begin(), shim_inodes_.end(),
                           [&](const struct stat& s) { return same_file(s, status); });
    }

    bool is_shim_path(const std::string& path) const {
        const auto status = status_of(path);
        return status && is_shim(*status);
    }

    rig::TempTree tree_;
    std::string root_;  // canonical
    std::string toolchain_shim_;
    std::string clang_shim_;
    std::string probe_;
    std::vector<std::string> shim_files_;
    std::vector<struct stat> shim_inodes_;
    struct stat probe_status_ {};
    struct stat noexec_status_ {};
};

// ---------------------------------------------------------------------------------------------
// The generator.

const char* const kEntries[] = {
    "@/own",     "@/own/",     "@/own/.",  "@//own",     "@/ownlink", "@/own/../own",  "own",
    "./own",     ".",          "",         "",           "@/real1",   "@/real1/",      "real1",
    "@/real2",   "@/dirnamed", "@/noexec", "@/dangling", "@/copies",  "@/hardlinks",   "@/bad\xFF",
    "@/bad\xFE", "@/badlink",  "@/empty",  "@/nothing",  "nothing",   "@/real1/quarn", "/",
    "@/own\xFF", "@/real2/",
};

// argv[0] is a prefix, a name prefix, a name and a suffix. Each prefix says what it makes of
// argv[0]: its directory part when a name follows, and its last component when nothing follows
// that is a name (nullptr: that component is no name). No prefix's last component is a name the
// programs answer to.
struct Argv0Prefix {
    const char* text;
    const char* directory;
    const char* last;
};

const Argv0Prefix kArgv0Prefixes[] = {
    {"", "", nullptr},
    {"", "", nullptr},
    {"", "", nullptr},
    {"./", ".", nullptr},
    {"@/own/", "@/own", "own"},
    {"own/", "own", "own"},
    {"ownlink/", "ownlink", "ownlink"},
    {"@/ownlink/", "@/ownlink", "ownlink"},
    {"@/own/./", "@/own", "own"},
    {"@//own//", "@//own", "own"},
    {"@/real1/", "@/real1", "real1"},
    {"real1/", "real1", "real1"},
    {"@/nothing/", "@/nothing", "nothing"},
    {"nothing/", "nothing", "nothing"},
    {"x/../", "x/..", nullptr},
    {"../", "..", nullptr},
    {"/", "/", nullptr},
    {"@/badlink/", "@/badlink", "badlink"},
    {"@/bad\xFF/", "@/bad\xFF", "bad\xFF"},
    {"@/hardlinks/", "@/hardlinks", "hardlinks"},
};

const char* const kNames[] = {
    "cargo",      "rustc", "rustfmt",  "clippy-driver",
    "rustdoc",    "clang", "clang++",  "quarn-clang-shim",
    "quarn-shim", "quarn", "clang-cl", "gcc",
    "Cargo",      "CLANG", "",
};

const char* const kNameSuffixes[] = {
    "", "", "", "", "", ".exe", ".", "..", "-1.70", ".tar.gz", "/", "/.", "/..", "\xFF", ".\xFF",
};

const char* const kNamePrefixes[] = {"", "", "", "", "", "", ".", "x.", "\n", "\"", "\t"};

const char* const kArguments[] = {
    "-c",
    "a.c",
    "",
    " ",
    "--version",
    "--",
    "@rsp",
    "a\nb",
    "\xFF",
    "-target",
    "--TARGET",
    "-target=x86_64-pc-windows-msvc",
    "--target:x86_64-pc-windows-msvc",
    "--target x86_64-pc-windows-msvc",
    "--TARGET=x86_64-pc-windows-msvc",
};

// What follows "--target" or "--target=": triples that end in the MSVC suffix and others that
// come close to it.
const char* const kTriples[] = {
    "x86_64-pc-windows-msvc",
    "-pc-windows-msvc",
    "pc-windows-msvc",
    "x86_64-pc-windows-msvc19.0",
    "x86_64-PC-Windows-MSVC",
    "x86_64-pc-windows-gnu",
    "x86_64-unknown-linux-gnu",
    "\xFF-pc-windows-msvc",
    "\xE2\x82-pc-windows-msvc",
    "x86_64-pc-windows-msvc\xFF",
    "obj-pc-windows-msvc",
    "",
    "--target",
    "--target=x86_64-pc-windows-msvc",
    "--target=pc-windows-msvc",
};

const char* const kCwds[] = {"", "own", "real2", "dirnamed", "empty"};

// Where the Clang shim is started from, and the directory its executable is in.
struct ClangStart {
    const char* file;
    const char* own_directory;
};

const ClangStart kClangStarts[] = {
    {"own/quarn-clang-shim", "own"},
    {"own/clang", "own"},
    {"ownlink/clang++", "own"},
    {"hardlinks/clang", "hardlinks"},
};

struct Argv0 {
    const Argv0Prefix* prefix;
    std::string name_prefix;
    std::string name;
    std::string suffix;
};

struct Case {
    std::string program;
    std::string own_directory;  // the Clang shim's, canonical
    Argv0 argv0;                // argv[0] as put together
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string cwd;                               // canonical, absolute
    std::optional<std::vector<std::string>> path;  // PATH as its entries, when it is set
};

template <class T, std::size_t N>
const T& pick(std::mt19937_64& random, const T (&pool)[N]) {
    return pool[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

bool chance(std::mt19937_64& random, int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
}

Case generate(std::mt19937_64& random, Program program, const RandomRuns& fixture,
              const std::string& root) {
    Case c;
    const auto expand = [&](std::string_view text) { return fixture.expand(text); };
    if (program == Program::toolchain) {
        c.program = root + "/own/quarn-shim";
    } else {
        const ClangStart& start = pick(random, kClangStarts);
        c.program = root + "/" + start.file;
        c.own_directory = root + "/" + start.own_directory;
    }

    Argv0& a = c.argv0;
    a.prefix = &pick(random, kArgv0Prefixes);
    a.name_prefix = pick(random, kNamePrefixes);
    const char* const kToolchainNames[] = {"cargo", "rustc", "rustfmt", "clippy-driver", "rustdoc"};
    const char* const kClangNames[] = {"clang", "clang++", "quarn-clang-shim"};
    if (!chance(random, 60)) {
        a.name = pick(random, kNames);
    } else if (program == Program::toolchain) {
        a.name = pick(random, kToolchainNames);
    } else {
        a.name = pick(random, kClangNames);
    }
    a.suffix = pick(random, kNameSuffixes);
    c.argv.push_back(expand(a.prefix->text) + a.name_prefix + a.name + a.suffix);
    const int arguments = std::uniform_int_distribution<int>(0, 5)(random);
    for (int i = 0; i < arguments; ++i) {
        const int kind = std::uniform_int_distribution<int>(0, 99)(random);
        if (kind < 25) {
            c.argv.emplace_back("--target");
            c.argv.emplace_back(pick(random, kTriples));
        } else if (kind < 45) {
            c.argv.push_back(std::string("--target=") + pick(random, kTriples));
        } else if (kind < 50) {
            c.argv.emplace_back("--target");
        } else {
            c.argv.emplace_back(pick(random, kArguments));
        }
    }

    std::string value;
    if (!chance(random, 8)) {
        c.path.emplace();
        if (!chance(random, 5)) {
            const int entries = std::uniform_int_distribution<int>(1, 6)(random);
            for (int i = 0; i < entries; ++i) {
                if (i != 0) value += ':';
                c.path->push_back(expand(pick(random, kEntries)));
                value += c.path->back();
            }
        } else {
            c.path->emplace_back();  // an empty value is one empty entry
        }
    }
    const char* const kOthers[] = {"HOME=/nonexistent", "A=\xFF", "EMPTY="};
    for (const char* other : kOthers) {
        if (chance(random, 30)) c.env.emplace_back(other);
    }
    if (c.path) {
        const auto at = std::uniform_int_distribution<std::size_t>(0, c.env.size())(random);
        c.env.insert(c.env.begin() + static_cast<std::ptrdiff_t>(at), "PATH=" + value);
    }
    // LeakSanitizer cannot run in a process that is being traced.
    if (rig::sanitized_build()) c.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");

    const std::string cwd = pick(random, kCwds);
    c.cwd = cwd.empty() ? root : root + "/" + cwd;
    return c;
}

std::string describe_case(const Case& c) {
    std::string out = "program " + shown(c.program) + "\n  argv:";
    for (const auto& a : c.argv) out += " " + shown(a);
    out += "\n  env:";
    for (const auto& e : c.env) out += " " + shown(e);
    out += "\n  cwd " + shown(c.cwd);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The model: what a run must end in.

enum class Outcome { probe, exec_fails, not_found, unknown_name, fatal };

struct Expected {
    Outcome outcome;
    std::string found;         // the candidate's path as the search builds it (probe, exec_fails)
    bool found_bare = false;   // the candidate of an empty entry, in the working directory
    std::string stderr_bytes;  // exact, except for fatal and a bare exec failure
    std::vector<std::string> probe_args;  // after the probe's argv[0]
    std::vector<std::string> probe_env;
};

Outcome classify(const RandomRuns& f, const std::string& candidate) {
    const auto status = status_of(candidate);
    return same_file(*status, f.probe_status_) ? Outcome::probe : Outcome::exec_fails;
}

// The last component of argv[0] when it is a name, and whether it is the generated name (with
// its name prefix and a suffix without "/") rather than the prefix's last component. A suffix
// "/" or "/." leaves the generated name last; "/.." ends argv[0] in "..". An empty generated name
// or "." leaves the prefix's last component; ".." is no name.
struct LastName {
    std::string text;
    bool generated;
};

std::optional<LastName> last_name(const Argv0& a) {
    if (a.suffix == "/..") return std::nullopt;
    std::string name = a.name_prefix + a.name;
    if (a.suffix.find('/') == std::string::npos) name += a.suffix;
    if (name == "..") return std::nullopt;
    if (name.empty() || name == ".") {
        if (a.prefix->last == nullptr) return std::nullopt;
        return LastName{a.prefix->last, false};
    }
    return LastName{name, true};
}

// A name cut before its last ".", unless it has none or its only "." is its first byte.
std::string stem_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The candidate a search builds from a PATH entry: a "/" between them unless the entry is
// empty or already ends in one.
std::string candidate_in(const std::string& entry, const std::string& name) {
    if (entry.empty() || entry.back() == '/') return entry + name;
    return entry + "/" + name;
}

// The toolchain shim: every argument must be UTF-8; the stem picks the tool; PATH loses its
// empty entries and those equal to the canonical directory part of argv[0]; quarn is the first
// regular file on what is left.
Expected expect_toolchain(const RandomRuns& f, const Case& c) {
    Expected e{};
    for (const auto& a : c.argv) {
        if (!well_formed(a)) {
            e.outcome = Outcome::fatal;
            return e;
        }
    }
    const auto name = last_name(c.argv0);
    const std::optional<std::string> stem =
        name ? std::optional<std::string>(stem_of(name->text)) : std::nullopt;
    const char* const kTools[] = {"cargo", "rustc", "rustfmt", "clippy-driver", "rustdoc"};
    const auto tool = std::find_if(std::begin(kTools), std::end(kTools),
                                   [&](const char* t) { return stem && *stem == t; });
    if (tool == std::end(kTools)) {
        e.outcome = Outcome::unknown_name;
        e.stderr_bytes =
            "quarn-shim: unknown tool basename from argv[0]=" + quoted_text(c.argv[0]) +
            "; expected one of: [\"cargo\", \"rustc\", \"rustfmt\", "
            "\"clippy-driver\", \"rustdoc\"]\n";
        return e;
    }
    if (!name->generated) throw std::logic_error("a prefix ends in a tool's name");
    e.probe_env = c.env;
    const auto give_up = [&] {
        e.outcome = Outcome::not_found;
        e.stderr_bytes = "quarn-shim: could not locate `quarn` on PATH after self-strip\n";
        return e;
    };
    if (!c.path) return give_up();

    const std::string dir = f.expand(c.argv0.prefix->directory);
    std::string own = dir;
    if (!dir.empty()) {
        if (auto canonical = real_path(from_cwd(c.cwd, dir))) own = *canonical;
    }
    // Entries are compared and kept as bytes, so that a directory whose name is not UTF-8
    // stays reachable (the program's documented choice over storing U+FFFD in its place).
    std::vector<std::string> kept;
    std::string stored;
    for (const auto& entry : *c.path) {
        if (entry.empty() || entry == own) continue;
        if (!kept.empty()) stored += ':';
        kept.push_back(entry);
        stored += entry;
    }
    for (auto& var : e.probe_env) {
        if (var.rfind("PATH=", 0) == 0) {
            var = "PATH=" + stored;
            break;
        }
    }
    // The search reads PATH as stored: left empty, it is one empty entry, the working directory.
    if (kept.empty()) kept.emplace_back();
    for (const auto& entry : kept) {
        const std::string candidate = candidate_in(entry, "quarn");
        const auto status = status_of(from_cwd(c.cwd, candidate));
        if (!status || !S_ISREG(status->st_mode)) continue;
        e.found = candidate;
        e.outcome = classify(f, from_cwd(c.cwd, candidate));
        e.probe_args.push_back(*tool);
        e.probe_args.insert(e.probe_args.end(), c.argv.begin() + 1, c.argv.end());
        if (e.outcome == Outcome::exec_fails) {
            e.stderr_bytes = "quarn-shim: failed to exec `" + as_text(candidate) +
                             "`: " + std::strerror(EACCES) + " (os error 13)\n";
        }
        return e;
    }
    return give_up();
}

// The Clang shim: the stem of argv[0] as text picks the base compiler, an MSVC target picks
// clang-cl; the search passes over entries that are the executable's own directory (both made
// canonical) and over any file that is the shim itself, and takes the first regular file.
Expected expect_clang(const RandomRuns& f, const Case& c) {
    Expected e{};
    const auto name = last_name(c.argv0);
    const std::optional<std::string> stem =
        name ? std::optional<std::string>(stem_of(as_text(name->text))) : std::nullopt;
    std::optional<std::string> base;
    if (stem == "clang" || stem == "quarn-clang-shim") base = "clang";
    if (stem == "clang++") base = "clang++";
    if (!base) {
        e.outcome = Outcome::unknown_name;
        e.stderr_bytes = "quarn-clang-shim: unrecognized argv[0] basename " +
                         quoted_text(as_text(c.argv[0])) +
                         "; expected one of: clang, clang++, quarn-clang-shim\n";
        return e;
    }
    if (!name->generated) throw std::logic_error("a prefix ends in a compiler's name");
    const std::vector<std::string> args(c.argv.begin() + 1, c.argv.end());
    const bool msvc = names_msvc_target(args);
    const std::string wanted = msvc ? "clang-cl" : *base;
    e.probe_env = c.env;
    e.probe_args = args;

    // An entry is the own directory when it resolves to it; one that does not resolve cannot
    // be an existing directory.
    const auto is_own = [&](const std::string& entry) {
        return !entry.empty() && real_path(from_cwd(c.cwd, entry)) == c.own_directory;
    };
    for (const auto& entry : c.path.value_or(std::vector<std::string>{""})) {
        if (is_own(entry)) continue;
        const std::string candidate = candidate_in(entry, wanted);
        const auto status = status_of(from_cwd(c.cwd, candidate));
        if (!status || !S_ISREG(status->st_mode) || f.is_shim(*status)) continue;
        e.found = candidate;
        e.found_bare = entry.empty();
        e.outcome = classify(f, from_cwd(c.cwd, candidate));
        if (e.outcome == Outcome::exec_fails) {
            e.stderr_bytes = "quarn-clang-shim: exec(" + quoted_bytes(candidate) +
                             ") failed: " + std::strerror(EACCES) + " (os error 13)\n";
        }
        return e;
    }
    e.outcome = Outcome::not_found;
    e.stderr_bytes = msvc ? "quarn-clang-shim: detected --target=*-pc-windows-msvc in argv but "
                            "`clang-cl` is not on PATH\n"
                          : "quarn-clang-shim: passthrough mode but `" + wanted +
                                "` is not on PATH after stripping the shim's own directory\n";
    return e;
}

// ---------------------------------------------------------------------------------------------
// Checking one run.

// The probe's argv[0] names the file found: exactly as the search built it, or for the
// candidate of an empty entry any spelling of that name in the working directory.
bool names_found_file(const Expected& e, const std::string& argv0, const std::string& cwd) {
    if (!e.found_bare) return argv0 == e.found;
    if (argv0 == e.found) return true;
    const std::size_t slash = argv0.rfind('/');
    if (slash == std::string::npos || argv0.substr(slash + 1) != e.found) return false;
    const std::string dir = slash == 0 ? "/" : argv0.substr(0, slash);
    return real_path(from_cwd(cwd, dir)) == std::optional<std::string>(cwd);
}

void check_run(RandomRuns& f, Program program, const Case& c, const std::string& context) {
    rig::RunSpec setup;
    setup.program = c.program;
    setup.argv = c.argv;
    setup.env = c.env;
    setup.cwd = c.cwd;
    setup.trace_execs = true;
    setup.timeout = 5s;
    const rig::RunResult result = rig::run(setup);
    const std::string record_file = rig::record_path(f.probe_);
    const std::vector<rig::ProbeRecord> records = rig::read_records(record_file);
    if (!records.empty()) {
        ASSERT_EQ(::truncate(record_file.c_str(), 0), 0);
    }

    const Expected e = program == Program::toolchain ? expect_toolchain(f, c) : expect_clang(f, c);
    const std::string name = program == Program::toolchain ? "quarn-shim" : "quarn-clang-shim";
    const auto why = [&] {
        std::string out = context + "\n" + describe_case(c) +
                          "\n  ended: " + rig::describe(result) + ", stderr " +
                          shown(result.stderr_bytes) + ", executed:";
        for (const auto& x : result.executed) out += " " + shown(x);
        if (!e.found.empty()) out += "\n  expected the file " + shown(e.found);
        return out;
    };

    // The invariants that hold whatever the answer.
    ASSERT_FALSE(result.timed_out) << why();
    ASSERT_GE(result.executed.size(), 1u) << why();
    EXPECT_EQ(result.executed[0], *real_path(c.program)) << why();
    EXPECT_EQ(std::count_if(result.executed.begin(), result.executed.end(),
                            [&](const std::string& x) { return f.is_shim_path(x); }),
              1)
        << "the shim started itself again\n"
        << why();
    if (records.empty()) {
        const std::vector<int> statuses = program == Program::toolchain
                                              ? std::vector<int>{2, 101, 127}
                                              : std::vector<int>{2, 101, 126, 127};
        ASSERT_TRUE(result.exit_status) << why();
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), *result.exit_status), statuses.end())
            << why();
        const std::string& err = result.stderr_bytes;
        EXPECT_TRUE(err.empty() ||
                    (err.find('\n') == err.size() - 1 && err.rfind(name + ": ", 0) == 0))
            << why();
        EXPECT_EQ(result.executed.size(), 1u) << why();
    }

    // The answer itself.
    switch (e.outcome) {
        case Outcome::probe: {
            ASSERT_EQ(records.size(), 1u) << "the probe should have run\n" << why();
            const rig::ProbeRecord& r = records[0];
            EXPECT_EQ(result.exit_status, 0) << why();
            EXPECT_EQ(result.stderr_bytes, "") << why();
            ASSERT_GE(r.argv.size(), 1u) << why();
            EXPECT_TRUE(names_found_file(e, r.argv[0], c.cwd)) << shown(r.argv[0]) << why();
            EXPECT_EQ(std::vector<std::string>(r.argv.begin() + 1, r.argv.end()), e.probe_args)
                << why();
            EXPECT_EQ(r.env, e.probe_env) << why();
            EXPECT_TRUE(r.sigpipe_default) << why();
            EXPECT_EQ(result.executed.size(), 2u) << why();
            break;
        }
        case Outcome::exec_fails:
            EXPECT_TRUE(records.empty()) << why();
            EXPECT_EQ(result.exit_status, program == Program::toolchain ? 127 : 126) << why();
            if (e.found_bare) {
                EXPECT_TRUE(
                    result.stderr_bytes.rfind("quarn-clang-shim: exec(\"", 0) == 0 &&
                    result.stderr_bytes.ends_with(") failed: Permission denied (os error 13)\n"))
                    << why();
            } else {
                EXPECT_EQ(result.stderr_bytes, e.stderr_bytes) << why();
            }
            break;
        case Outcome::not_found:
            EXPECT_TRUE(records.empty()) << why();
            EXPECT_EQ(result.exit_status, 127) << why();
            EXPECT_EQ(result.stderr_bytes, e.stderr_bytes) << why();
            break;
        case Outcome::unknown_name:
            EXPECT_TRUE(records.empty()) << why();
            EXPECT_EQ(result.exit_status, 2) << why();
            EXPECT_EQ(result.stderr_bytes, e.stderr_bytes) << why();
            break;
        case Outcome::fatal:
            EXPECT_TRUE(records.empty()) << why();
            EXPECT_EQ(result.exit_status, 101) << why();
            EXPECT_FALSE(result.stderr_bytes.empty()) << why();
            break;
    }
}

void run_shard(RandomRuns& f, Program program, int shard) {
    const std::uint64_t seed = base_seed();
    std::mt19937_64 random(seed + static_cast<std::uint64_t>(shard) * 1000003u +
                           (program == Program::clang ? 500000u : 0u));
    for (int run = 0; run < kRunsPerShard; ++run) {
        const Case c = generate(random, program, f, f.root_);
        const std::string context = "seed " + std::to_string(seed) +
                                    " (QUARN_RANDOM_SEED), shard " + std::to_string(shard) +
                                    ", run " + std::to_string(run);
        check_run(f, program, c, context);
        if (::testing::Test::HasFailure()) return;  // one failing case is enough to go on
    }
}

using ToolchainRandomRuns = RandomRuns;
using ClangRandomRuns = RandomRuns;

TEST_P(ToolchainRandomRuns, HoldTheInvariants) {
    run_shard(*this, Program::toolchain, GetParam());
}

TEST_P(ClangRandomRuns, HoldTheInvariants) {
    run_shard(*this, Program::clang, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shard, ToolchainRandomRuns, ::testing::Range(0, kShards));
INSTANTIATE_TEST_SUITE_P(Shard, ClangRandomRuns, ::testing::Range(0, kShards));

}  // namespace
