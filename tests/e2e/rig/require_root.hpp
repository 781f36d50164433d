#pragma once
// Tests that run a program as another user, or in a mount namespace of its own, need root: as an
// ordinary user the launcher's set-up is refused. Such a test starts with
//     RIG_REQUIRE_ROOT("to run the shim as nobody");
// which, for an ordinary user, skips it with the reason "needs root: to run the shim as nobody".

#include <gtest/gtest.h>
#include <unistd.h>

#define RIG_REQUIRE_ROOT(why) \
    if (::geteuid() == 0) {   \
    } else                    \
        GTEST_SKIP() << "needs root: " << (why)
