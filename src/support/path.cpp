#include "support/path.hpp"
// placeholder until the path code lands
namespace quarn {
std::optional<Component> ComponentCursor::next() noexcept { return std::nullopt; }
std::vector<Component> components(std::string_view) { return {}; }
bool same_components(std::string_view a, std::string_view b) noexcept { return a == b; }
std::optional<std::string_view> file_name(std::string_view) noexcept { return std::nullopt; }
std::optional<std::string_view> file_stem(std::string_view) noexcept { return std::nullopt; }
std::optional<std::string_view> directory_part(std::string_view) noexcept { return std::nullopt; }
std::string join_candidate(std::string_view e, std::string_view n) { return std::string(e) + "/" + std::string(n); }
}  // namespace quarn
