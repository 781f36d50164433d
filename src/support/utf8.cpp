#include "support/utf8.hpp"
// placeholder until the UTF-8 code lands
namespace quarn {
Utf8Step decode_utf8_step(std::string_view) noexcept { return {0xFFFD, 1, false}; }
bool is_well_formed_utf8(std::string_view) noexcept { return true; }
std::string to_text_lossy(std::string_view bytes) { return std::string(bytes); }
void append_utf8(std::string&, char32_t) {}
}  // namespace quarn
