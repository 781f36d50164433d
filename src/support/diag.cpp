#include "support/diag.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "support/utf8.hpp"

// The XSI form, which glibc keeps under this name; the GNU strerror_r that _GNU_SOURCE selects
// may return a static string instead of filling the buffer.
extern "C" int __xpg_strerror_r(int errnum, char* buffer, std::size_t size) noexcept;

namespace quarn {

namespace {

std::string_view g_program_name = "quarn";

constexpr int kWroteNothing = -1;

// Writes all of `bytes` to descriptor 2. Returns 0 when done, also when the bytes were dropped
// because descriptor 2 is not open for writing (EBADF); else the error number of the failed
// write, or kWroteNothing for a write that accepted no byte and left no error.
int write_all_to_stderr(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EBADF) return 0;
        return written < 0 ? errno : kWroteNothing;
    }
    return 0;
}

// "<program>: ", the pieces and the line feed, in a buffer of just the size they need.
std::string render_line(std::initializer_list<std::string_view> pieces) {
    std::size_t size = g_program_name.size() + 3;
    for (const std::string_view piece : pieces) size += piece.size();
    std::string line;
    line.reserve(size);
    line.append(g_program_name).append(": ");
    for (const std::string_view piece : pieces) line.append(piece);
    line.push_back('\n');
    return line;
}

}  // namespace

void set_program_name(std::string_view name) noexcept {
    g_program_name = name;
}

void write_message(std::initializer_list<std::string_view> pieces) {
    const int error = write_all_to_stderr(render_line(pieces));
    if (error == 0) return;
    if (error == kWroteNothing)
        fatal_failure("failed printing to stderr: failed to write whole buffer");
    fatal_failure("failed printing to stderr: " + system_error_text(error));
}

std::string system_error_text(int errnum) {
    char buffer[128] = {};
    __xpg_strerror_r(errnum, buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    std::string text = to_text_lossy(std::string_view(buffer, std::strlen(buffer)));
    text += " (os error ";
    text += std::to_string(errnum);
    text += ')';
    return text;
}

void fatal_failure(std::string_view what) {
    (void)write_all_to_stderr(render_line({what}));
    ::_exit(101);
}

}  // namespace quarn
