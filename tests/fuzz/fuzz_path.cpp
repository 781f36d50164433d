// Component list, same_components, file name, file stem, directory part and the candidate join,
// against a plain reference that splits the whole path into segments first and works on copies,
// and the properties the programs rely on: a stem is never empty and never holds "/", and a
// directory part is a leading piece of its path whose components are the path's without the last.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "support/path.hpp"

namespace {

using quarn::ComponentKind;

struct RefComponent {
    ComponentKind kind;
    std::string text;
    std::size_t offset;  // where the component's text starts in the path

    bool operator==(const RefComponent& other) const {
        return kind == other.kind && text == other.text;
    }
};

std::vector<RefComponent> ref_components(const std::string& path) {
    std::vector<RefComponent> list;
    if (path.empty()) return list;
    if (path[0] == '/') {
        list.push_back({ComponentKind::root, "/", 0});
    } else if (path == "." || path.rfind("./", 0) == 0) {
        list.push_back({ComponentKind::leading_dot, ".", 0});
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            list.push_back({ComponentKind::parent, segment, start});
        } else if (!segment.empty() && segment != ".") {
            list.push_back({ComponentKind::name, segment, start});
        }
        start = end + 1;
    }
    return list;
}

std::optional<std::string> ref_file_name(const std::string& path) {
    const auto list = ref_components(path);
    if (list.empty() || list.back().kind != ComponentKind::name) return std::nullopt;
    return list.back().text;
}

std::optional<std::string> ref_file_stem(const std::string& path) {
    auto name = ref_file_name(path);
    if (!name) return std::nullopt;
    for (std::size_t i = name->size(); i-- > 1;) {
        if ((*name)[i] == '.') return name->substr(0, i);
    }
    return name;
}

// The text in front of the last component, then "/" separators and "." segments taken off its
// end one at a time, stopping at a lone root "/" or a lone leading ".".
std::optional<std::string> ref_directory_part(const std::string& path) {
    const auto list = ref_components(path);
    if (list.empty() || list.back().kind == ComponentKind::root) return std::nullopt;
    std::string dir = path.substr(0, list.back().offset);
    for (;;) {
        if (dir.size() > 1 && dir.back() == '/') {
            dir.pop_back();
        } else if (dir.size() >= 2 && dir.compare(dir.size() - 2, 2, "/.") == 0) {
            dir.pop_back();
        } else {
            break;
        }
    }
    return dir;
}

// The plainest path with these components: a root or leading "." first, then the rest joined
// by single "/" ("/a/b", "./a", "..", "" for none).
std::string ref_spelling(const std::vector<RefComponent>& list) {
    std::string path;
    for (const auto& component : list) {
        if (!path.empty() && path.back() != '/') path += '/';
        path += component.text;
    }
    return path;
}

std::optional<std::string> owned(std::optional<std::string_view> view) {
    if (!view) return std::nullopt;
    return std::string(*view);
}

bool within(std::string_view inner, std::string_view outer) {
    return inner.data() >= outer.data() &&
           inner.data() + inner.size() <= outer.data() + outer.size();
}

void check_path(std::string_view view) {
    const std::string path(view);
    const auto expected = ref_components(path);

    const auto list = quarn::components(view);
    FUZZ_REQUIRE(list.size() == expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        FUZZ_REQUIRE(list[i].kind == expected[i].kind && list[i].text == expected[i].text);
        FUZZ_REQUIRE(within(list[i].text, view));  // the directory part is cut by these views
    }

    FUZZ_REQUIRE(owned(quarn::file_name(view)) == ref_file_name(path));

    const auto stem = quarn::file_stem(view);
    FUZZ_REQUIRE(owned(stem) == ref_file_stem(path));
    if (stem) {
        const std::string_view name = *quarn::file_name(view);
        FUZZ_REQUIRE(!stem->empty());
        FUZZ_REQUIRE(stem->find('/') == std::string_view::npos);
        FUZZ_REQUIRE(name.substr(0, stem->size()) == *stem);
        if (stem->size() < name.size()) {
            FUZZ_REQUIRE(name[stem->size()] == '.');
            FUZZ_REQUIRE(name.find('.', stem->size() + 1) == std::string_view::npos);
        }
    }

    const auto dir = quarn::directory_part(view);
    FUZZ_REQUIRE(owned(dir) == ref_directory_part(path));
    if (dir) {
        FUZZ_REQUIRE(dir->data() == view.data() && dir->size() < view.size());
        auto without_last = expected;
        without_last.pop_back();
        FUZZ_REQUIRE(ref_components(std::string(*dir)) == without_last);
        // Another spelling of the same components agrees with the directory part, and the path
        // itself, one component longer, does not.
        const std::string respelled = ref_spelling(without_last);
        FUZZ_REQUIRE(ref_components(respelled) == without_last);
        FUZZ_REQUIRE(quarn::same_components(*dir, respelled));
        FUZZ_REQUIRE(!quarn::same_components(*dir, view));
    }
}

}  // namespace

// The input is two paths: the first byte gives the length of the first, the rest is the second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = data[0] % (rest.size() + 1);
    const std::string_view a = rest.substr(0, split);
    const std::string_view b = rest.substr(split);

    check_path(a);
    check_path(b);

    const bool same = ref_components(std::string(a)) == ref_components(std::string(b));
    FUZZ_REQUIRE(quarn::same_components(a, b) == same);
    FUZZ_REQUIRE(quarn::same_components(b, a) == same);
    FUZZ_REQUIRE(quarn::same_components(a, a));

    const std::string joined = quarn::join_candidate(a, b);
    const bool separator = !a.empty() && a.back() != '/';
    FUZZ_REQUIRE(joined == std::string(a) + (separator ? "/" : "") + std::string(b));
    return 0;
}
