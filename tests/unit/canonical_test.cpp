#include "support/canonical.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <stdexcept>
#include <string>

#include "rig/fixture.hpp"

namespace quarn {
namespace {

// Where the kernel says an open directory lies (links resolved as it opened it): the tree's
// root in canonical form without asking realpath, which canonical_path is built on.
std::string kernel_path(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + directory);
    std::string target(4096, '\0');
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target.data(), target.size());
    ::close(fd);
    if (length <= 0 || static_cast<std::size_t>(length) == target.size()) {
        throw std::runtime_error("cannot read the path of " + directory);
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// Every expected answer is written out from the tree's root: a link to resolve, ".." to take
// back, "." and repeated "/" to drop, and a missing component that makes the whole path fail.
TEST(CanonicalPath, ResolvesOrGivesNothing) {
    rig::TempTree tree;
    tree.mkdir("a/b");
    tree.mkdir("c");
    tree.symlink("link", "a/b");
    tree.symlink("a/up", "../");
    tree.symlink("dangling", "a/missing");
    // The temporary directory itself may lie behind a link (TMPDIR).
    const std::string root = kernel_path(tree.root());
    const std::string in = tree.root();

    const struct {
        std::string path;
        std::optional<std::string> canonical;
    } cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/./.././", "/"},
        {in, root},
        {in + "/a/b", root + "/a/b"},
        {in + "//a/./b/", root + "/a/b"},
        {in + "/link", root + "/a/b"},
        {in + "/link/..", root + "/a"},
        {in + "/a/b/../../c", root + "/c"},
        {in + "/link/../../c/.", root + "/c"},
        {in + "/a/up", root},
        {in + "/a/missing", std::nullopt},
        {in + "/a/missing/..", std::nullopt},
        {in + "/dangling", std::nullopt},
        {in + "/link/missing/../..", std::nullopt},
        {"", std::nullopt},
        {std::string("/usr\0/bin", 9), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_path(c.path), c.canonical) << ::testing::PrintToString(c.path);
    }
}

}  // namespace
}  // namespace quarn
