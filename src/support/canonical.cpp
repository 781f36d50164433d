#include "support/canonical.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "support/process.hpp"

namespace quarn {

std::optional<std::string> canonical_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(path);
    char* resolved = ::realpath(terminated.c_str(), nullptr);
    if (resolved == nullptr) {
        // realpath does not say what it asked for; PATH_MAX is the most its result takes.
        if (errno == ENOMEM) allocation_failed(PATH_MAX);
        return std::nullopt;
    }
    std::string canonical(resolved);
    std::free(resolved);
    return canonical;
}

}  // namespace quarn
