#include "support/quote.hpp"
// placeholder until the renderings land
namespace quarn {
std::string quoted_value(std::string_view text) { return std::string(text); }
std::string quoted_path(std::string_view bytes) { return std::string(bytes); }
std::string plain_text(std::string_view bytes) { return std::string(bytes); }
}  // namespace quarn
