/*
 * Starts a prepared command, waits for it to end and measures the wall time between. A Command
 * holds its strings and the null-terminated pointer arrays ready beforehand, so run_call builds
 * none of that while the clock runs.
 */
#include "spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <ctime>

namespace quarn::bench {

namespace {

std::vector<char*> pointers_to(const std::vector<std::string>& strings) {
    // The pointers lead into the given strings, which must outlive them unchanged; the extra slot
    // is for the closing null.
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

double now_micros() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

}  // namespace

// Members are initialized in declaration order, so the strings are in place before the pointers to
// them are taken. argv must not be empty, because file() reads its first element.
Command::Command(std::vector<std::string> argv, std::vector<std::string> env)
    : argv_(std::move(argv)),
      env_(std::move(env)),
      argv_pointers_(pointers_to(argv_)),
      env_pointers_(pointers_to(env_)) {}

int run_call(const Command& command, Redirect redirect, CallResult& result) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_t* used = nullptr;
    if (redirect.stdout_fd >= 0 || redirect.stderr_fd >= 0) {
        posix_spawn_file_actions_init(&actions);
        if (redirect.stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, redirect.stdout_fd, 1);
        if (redirect.stderr_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, redirect.stderr_fd, 2);
        used = &actions;
    }
    pid_t pid = 0;
    // The clock starts after the redirections are prepared, leaving their setup out of the time.
    const double start = now_micros();
    const int error =
        posix_spawn(&pid, command.file(), used, nullptr, command.argv(), command.envp());
    if (error == 0) {
        int status = 0;
        // A signal can interrupt the wait, so it is repeated on EINTR.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.micros = now_micros() - start;
        result.wait_status = status;
    }
    if (used != nullptr) posix_spawn_file_actions_destroy(used);
    return error;
}

std::string describe_status(int wait_status) {
    if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
    return "wait status " + std::to_string(wait_status);
}

}  // namespace quarn::bench
