#pragma once
// Instructions a program executes before it hands off, counted by callgrind.

#include <optional>
#include <string>

#include "spawn.hpp"

namespace quarn::bench {

// The first executable file named `name` on the harness's own PATH, if any.
std::optional<std::string> find_on_own_path(const std::string& name);

// Runs the command once under callgrind with --trace-children=no and --dump-before=*execve*:
// the profile is written as the program enters execve, before the hand-off replaces the
// process, so the count covers everything from the first instruction of the process (the
// dynamic loader or the static start-up) up to that call, and nothing of the program it
// starts. `out_base` names the profile files, which are removed afterwards. Nothing when the
// run fails or never reaches execve (a sanitized build, for instance, does not run under
// valgrind).
std::optional<long long> instructions_before_exec(const std::string& valgrind,
                                                  const Command& command,
                                                  const std::string& out_base);

}  // namespace quarn::bench
