/*
 * Runs a command repeatedly through a launcher that prints a memory figure and a wait status,
 * collects that line in a temporary file, and keeps the maximum.
 */
#include "peak_rss.hpp"

#include <sys/wait.h>
#include <algorithm>
#include <cstdio>

namespace quarn::bench {

std::optional<long> peak_rss_kib(const std::string& launcher, const Command& command, int runs) {
    std::vector<std::string> argv = {launcher};
    argv.insert(argv.end(), command.args().begin(), command.args().end());
    const Command launched(std::move(argv), command.env());
    long peak = 0;
    for (int run = 0; run < runs; ++run) {
        std::FILE* out = std::tmpfile();
        if (out == nullptr) return std::nullopt;
        CallResult result;
        const int error = run_call(launched, {fileno(out), -1}, result);
        long kib = -1;
        int status = -1;
        // The launcher's output moved the shared file offset, so reading must restart at the
        // beginning.
        std::rewind(out);
        const bool read = std::fscanf(out, "%ld %d", &kib, &status) == 2;
        std::fclose(out);
        // Both statuses matter: the launcher exits with 0 even when the program it measured
        // failed.
        if (error != 0 || !WIFEXITED(result.wait_status) || WEXITSTATUS(result.wait_status) != 0 ||
            !read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return std::nullopt;
        }
        peak = std::max(peak, kib);
    }
    return peak;
}

}  // namespace quarn::bench
