#include "support/unicode_table.hpp"
// placeholder until the generated table lands
namespace quarn {
bool needs_unicode_escape(char32_t) noexcept { return false; }
}  // namespace quarn
