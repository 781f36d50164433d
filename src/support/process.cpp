#include "support/process.hpp"
#include <unistd.h>
// placeholder until the process frame lands
namespace quarn {
void start_process(std::string_view) noexcept {}
int replace_process(const char*, std::span<const char* const>) { return 0; }
}  // namespace quarn
