// quarn-shim: started as cargo, rustc, rustfmt, clippy-driver or rustdoc, it takes its own
// directory and the empty entries out of PATH, stores the result, and replaces itself with the
// main program `quarn`, the tool's name in front of the arguments it was given.

#include <sys/stat.h>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/canonical.hpp"
#include "support/diag.hpp"
#include "support/path.hpp"
#include "support/process.hpp"
#include "support/quote.hpp"
#include "support/utf8.hpp"

namespace {

// Each entry is both a stem we answer to and the name handed on to quarn, in the order the
// unknown-tool message lists them. String literals, so each is NUL-terminated for the hand-off.
constexpr std::array<std::string_view, 5> SUPPORTED_TOOLS = {
    "cargo", "rustc", "rustfmt", "clippy-driver", "rustdoc",
};

constexpr std::string_view kMainProgram = "quarn";

void report_unknown_tool(std::string_view argv0) {
    std::string expected;
    for (const std::string_view tool : SUPPORTED_TOOLS) {
        if (!expected.empty()) expected += ", ";
        expected += quarn::quoted_value(tool);
    }
    quarn::write_message({"unknown tool basename from argv[0]=", quarn::quoted_value(argv0),
                          "; expected one of: [", expected, "]"});
}

// Keeps the shim from finding itself, and quarn from finding the shim again when it runs the
// real tools: entries naming our own directory go, and so do empty entries, which would mean
// the working directory. Entries are compared and kept as bytes: a name that is not UTF-8 is
// still a directory, and rewriting it would send quarn and everything it starts elsewhere.
void self_strip_path(std::string_view argv0) {
    const auto directory = quarn::directory_part(argv0);
    if (!directory) return;

    // The canonical form serves the comparison only; entries are kept as they stand.
    const std::optional<std::string> canonical = quarn::canonical_path(*directory);
    const std::string_view own_directory = canonical ? std::string_view(*canonical) : *directory;

    const char* value = ::getenv("PATH");
    if (value == nullptr) return;

    const std::string_view old_path(value);
    std::string new_path;
    new_path.reserve(old_path.size());
    quarn::visit_path_entries(old_path, [&](std::string_view entry) {
        if (entry.empty() || entry == own_directory) return false;
        if (!new_path.empty()) new_path.push_back(':');
        new_path.append(entry);
        return false;
    });

    // Stored even when unchanged or empty, so quarn always sees the value we searched.
    if (::setenv("PATH", new_path.c_str(), 1) != 0) {
        const int error = errno;
        std::string what = "failed to set environment variable `";
        what += quarn::quoted_path("PATH");
        what += "` to `";
        what += quarn::quoted_path(new_path);
        what += "`: ";
        what += quarn::system_error_text(error);
        quarn::fatal_failure(what);
    }
}

// The search, as the hand-off will then follow it:
//  1. PATH unset finds nothing (it is not taken as empty, nor as the C library's default).
//  2. Entries are visited first to last; an empty one gives the bare name, which is looked up
//     in the working directory.
//  3. A candidate is accepted when its status, links followed, is a regular file; execute
//     permission is not tested, and a failed status query just moves on.
//  4. The first accepted candidate is the result, spelled as built (links not resolved).
std::optional<std::string> locate_main_program() {
    const char* value = ::getenv("PATH");
    if (value == nullptr) return std::nullopt;

    std::string candidate;
    bool found = false;
    quarn::visit_path_entries(value, [&](std::string_view entry) {
        quarn::join_candidate(candidate, entry, kMainProgram);
        struct stat status {};
        found = ::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        return found;
    });
    if (!found) return std::nullopt;
    return candidate;
}

// Returns only when the process could not be replaced, after saying why. A bare "quarn" (from
// an empty PATH) is looked up by execvp in the working directory, the file that passed the test.
void exec_main_program(const std::string& path, std::string_view tool,
                       std::span<char* const> args) {
    std::vector<const char*> handed_on;
    handed_on.reserve(1 + args.size());
    handed_on.push_back(tool.data());
    for (const char* arg : args) handed_on.push_back(arg);

    const int error = quarn::replace_process(path.c_str(), handed_on);

    // SIGPIPE is at its default again here, so a standard error nobody reads ends the process.
    quarn::write_message(
        {"failed to exec `", quarn::plain_text(path), "`: ", quarn::system_error_text(error)});
}

}  // namespace

int main(int argc, char** argv) {
    quarn::start_process("quarn-shim");
    const std::span<char* const> arguments(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);

    // Every argument, quarn's included, before anything else is looked at or changed.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument(arguments[i]);
        if (!quarn::is_well_formed_utf8(argument)) {
            quarn::fatal_failure("argv[" + std::to_string(i) +
                                 "] is not valid UTF-8: " + quarn::quoted_path(argument));
        }
    }

    const std::string_view argv0 = arguments.empty() ? std::string_view() : arguments[0];
    const auto stem = quarn::file_stem(argv0);
    std::optional<std::string_view> tool;
    for (const std::string_view entry : SUPPORTED_TOOLS) {
        if (stem && *stem == entry) {
            tool = entry;
            break;
        }
    }
    if (!tool) {
        report_unknown_tool(argv0);
        return 2;
    }

    self_strip_path(argv0);

    const auto main_program = locate_main_program();
    if (!main_program) {
        quarn::write_message({"could not locate `quarn` on PATH after self-strip"});
        return 127;
    }

    exec_main_program(*main_program, *tool, arguments.subspan(1));
    return 127;
}
