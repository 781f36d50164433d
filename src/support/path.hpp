#pragma once
// Paths as byte strings with "/" as the only separator: component list, file stem, directory
// part and the join of a search entry with a program name. Not std::filesystem::path, whose
// rules differ ("foo/" has an empty filename there, "foo/.." the filename "..").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

enum class ComponentKind { root, leading_dot, parent, name };

struct Component {
    ComponentKind kind;
    std::string_view text;  // a view into the path: "/", ".", ".." or the name's exact bytes

    friend bool operator==(const Component&, const Component&) = default;
};

// Walks the components of a path first to last: a root when the first byte is "/" (a run of
// leading "/" gives one root); a leading "." when the path is exactly "." or begins with "./";
// then the segments between separators, where empty and "." segments are dropped and ".." is a
// component of its own. Allocates nothing.
class ComponentCursor {
  public:
    explicit ComponentCursor(std::string_view path) noexcept : path_(path) {}
    std::optional<Component> next() noexcept;

  private:
    std::string_view path_;
    std::size_t pos_ = 0;
};

// All components, first to last.
std::vector<Component> components(std::string_view path);

// Two paths with equal component lists: a root with a root, a leading "." with a leading ".",
// ".." with "..", names byte for byte. Allocates nothing.
bool same_components(std::string_view a, std::string_view b) noexcept;

// The last component when it is a name.
std::optional<std::string_view> file_name(std::string_view path) noexcept;

// The file name cut before its last ".", unless it has no "." or its only "." is its first
// byte. None when the last component is not a name (root, ".", "..", or no component).
std::optional<std::string_view> file_stem(std::string_view path) noexcept;

// The path without its last component, trailing "/" and "." segments not counted; the root and
// a leading "." are kept, everything inside stays as written ("a/./b/cargo" gives "a/./b",
// "cargo/" gives ""). None when the last component is the root or there is no component.
std::optional<std::string_view> directory_part(std::string_view path) noexcept;

// Hands each entry of a PATH value to `visit`, first to last, empty ones included (n colons give
// n + 1 entries), until `visit` returns true.
template <class Visit>
void visit_path_entries(std::string_view value, Visit&& visit) {
    for (;;) {
        const std::size_t colon = value.find(':');
        if (visit(value.substr(0, colon)) || colon == std::string_view::npos) return;
        value.remove_prefix(colon + 1);
    }
}

// `entry` joined with `name`: a "/" between them unless the entry is empty or ends in "/".
std::string join_candidate(std::string_view entry, std::string_view name);
// The same into `out`, replacing what it held; a search reuses one buffer for every entry.
void join_candidate(std::string& out, std::string_view entry, std::string_view name);

}  // namespace quarn
