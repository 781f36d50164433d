/*
 * Wraps a command in a valgrind call, runs it with its output discarded, and reads the instruction
 * total back from the profile left on disk. The exit status decides whether that profile is read
 * at all, and both possible profile files are deleted either way. A separate PATH lookup can
 * supply the valgrind path.
 */
#include "callgrind.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quarn::bench {

std::optional<std::string> find_on_own_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    // For "/a::/b" this tests /a, skips the empty entry, then tests /b. The last entry has no
    // colon, so substr takes all that remains and the loop ends after it.
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) {
            std::string candidate = std::string(entry) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

namespace {

// The "totals:" line of a callgrind profile holds the instructions counted in it.
std::optional<long long> read_totals(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 matches only at the start of the line, and 7 is the length of
        // "totals:", so "totals: 1234" gives 1234.
        if (line.rfind("totals:", 0) == 0) return std::atoll(line.c_str() + 7);
    }
    return std::nullopt;
}

}  // namespace

std::optional<long long> instructions_before_exec(const std::string& valgrind,
                                                  const Command& command,
                                                  const std::string& out_base) {
    std::vector<std::string> argv = {valgrind,
                                     "--tool=callgrind",
                                     "--trace-children=no",
                                     "--dump-before=*execve*",
                                     "--callgrind-out-file=" + out_base,
                                     "-q"};
    argv.insert(argv.end(), command.args().begin(), command.args().end());
    const Command under_valgrind(std::move(argv), command.env());

    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    CallResult result;
    const int error = run_call(under_valgrind, {quiet, quiet}, result);
    if (quiet >= 0) close(quiet);

    // The dump taken at execve is the first numbered one; the file without a number is the
    // profile written at exit, which exists only when the program never replaced itself.
    const std::string at_exec = out_base + ".1";
    std::optional<long long> count;
    // An exec keeps the process, so after the hand-off this is the exit status of the started
    // program; a non-zero one discards the count.
    if (error == 0 && WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 0) {
        count = read_totals(at_exec);
    }
    std::remove(at_exec.c_str());
    std::remove(out_base.c_str());
    return count;
}

}  // namespace quarn::bench
