#include "support/diag.hpp"
#include <unistd.h>
// placeholder until the diagnostics land
namespace quarn {
void write_stderr(std::string_view piece) { (void)!::write(2, piece.data(), piece.size()); }
std::string system_error_text(int) { return {}; }
void fatal_failure(std::string_view) { ::_exit(101); }
std::string_view program_name() noexcept { return {}; }
}  // namespace quarn
