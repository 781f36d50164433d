#pragma once
// Writing to standard error, the system error text, and the fatal failure that ends a run.

#include <initializer_list>
#include <string>
#include <string_view>

namespace quarn {

// Writes the message "<program>: <pieces...>\n" to descriptor 2. The line is put together
// first and written with one write: many runs of a build may share one pipe for standard
// error, which takes a write of up to PIPE_BUF bytes whole, so no other run's bytes come into
// the line. An interrupted write is repeated, a partial write goes on with the rest. A write
// that fails with EBADF (descriptor 2 open, but not for writing) counts as done and the
// message is lost. A write that writes nothing or fails otherwise (EPIPE, ENOSPC, EIO...) is a
// fatal failure: "failed printing to stderr: " and the system error text, exit status 101.
void write_message(std::initializer_list<std::string_view> pieces);

// The C library's message for `errnum` (XSI strerror_r into 128 bytes, up to its first NUL,
// converted as text with replacement characters), then " (os error N)".
std::string system_error_text(int errnum);

// Ends the run: "<program>: <what>\n" on standard error, written as write_message writes (but
// dropped silently if that fails too), no further step, exit status 101.
[[noreturn]] void fatal_failure(std::string_view what);

// The program name that prefixes fatal diagnostics; start_process sets it. `name` must outlive
// the run (a string literal).
void set_program_name(std::string_view name) noexcept;

}  // namespace quarn
