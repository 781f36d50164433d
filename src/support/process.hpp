#pragma once
// The process frame around each main, and the hand-off that replaces the process.

#include <cstddef>
#include <span>
#include <string_view>

namespace quarn {

// Run first thing in main. Remembers the program's name for fatal diagnostics, opens on
// /dev/null (read and write, keeping its number) each of descriptors 0, 1 and 2 that is not
// open, aborting without a message if that cannot be done, and ignores SIGPIPE so that a write
// to a pipe whose reader has gone fails with EPIPE instead of killing the process. A descriptor
// that is open, in whatever mode (O_PATH included), stays as it is and is handed on.
void start_process(std::string_view program_name) noexcept;

// Ends the run as a failed allocation of `size` bytes: "memory allocation of N bytes failed" on
// standard error, written without allocating, then abort. The allocation functions end here, and
// so must a C library call that fails for want of memory (ENOMEM), such as realpath growing its
// buffers: taking that for another failure would let the run go on with a wrong answer.
[[noreturn]] void allocation_failed(std::size_t size) noexcept;

// Replaces the process with the program at `path`: the new argument vector is `path` followed
// by `args` (each NUL-terminated, as received). SIGPIPE goes back to its default action, then
// execvp runs; the environment, descriptors, signal mask and working directory stay as they
// are. Returns only when execvp failed, with its error number; SIGPIPE then stays at default.
int replace_process(const char* path, std::span<const char* const> args);

}  // namespace quarn
