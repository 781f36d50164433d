#pragma once
// One timed call: start a command, wait for it, and take its wall time and peak memory.

#include <string>
#include <vector>

namespace quarn::bench {

// A program to start, with the exact argument vector and environment it gets. The file run is
// argv[0] itself, as a build tool that calls a compiler by its path would run it.
class Command {
  public:
    Command(std::vector<std::string> argv, std::vector<std::string> env);
    Command(Command&&) = default;
    Command& operator=(Command&&) = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const std::vector<std::string>& args() const { return argv_; }
    const std::vector<std::string>& env() const { return env_; }
    const char* file() const { return argv_.front().c_str(); }
    char* const* argv() const { return argv_pointers_.data(); }
    char* const* envp() const { return env_pointers_.data(); }

  private:
    // Moving a vector keeps its elements where they are, so the pointers stay valid.
    std::vector<std::string> argv_;
    std::vector<std::string> env_;
    std::vector<char*> argv_pointers_;
    std::vector<char*> env_pointers_;
};

struct CallResult {
    int wait_status = 0;  // as wait4 reports it
    double micros = 0;    // from just before the start to just after the wait
};

// Where a call's standard output and error go: inherited where negative.
struct Redirect {
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// Starts the command with posix_spawn (a vfork-style clone: the time does not grow with the
// harness's size) and waits for it. Standard input is inherited. Returns 0, or the error number
// when it could not start.
int run_call(const Command& command, Redirect redirect, CallResult& result);

// "exit status N" or "signal N".
std::string describe_status(int wait_status);

}  // namespace quarn::bench
