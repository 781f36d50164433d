/*
 * Resolves paths against the real file system: spellings of one directory must agree, and whatever
 * cannot be resolved gives nullopt.
 */
#include "support/canonical.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(CanonicalPath, ResolvesOrGivesNothing) {
    EXPECT_EQ(canonical_path("/"), "/");
    EXPECT_EQ(canonical_path("//usr/./bin/../bin/"), canonical_path("/usr/bin"));
    EXPECT_EQ(canonical_path(""), std::nullopt);
    EXPECT_EQ(canonical_path("/no/such/directory/here"), std::nullopt);
    // The explicit length keeps the NUL inside the view.
    EXPECT_EQ(canonical_path(std::string_view("/usr\0/bin", 9)), std::nullopt);
}

}  // namespace
}  // namespace quarn
