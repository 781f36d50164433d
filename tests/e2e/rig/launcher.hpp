#pragma once
// Runs a program under test with an exact argument vector, environment, working directory and
// standard error, and collects how it ended and what it wrote to standard error.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rig {

enum class StderrMode {
    capture,    // a temporary file, read back into RunResult::stderr_bytes
    closed,     // descriptor 2 closed when the program starts
    read_only,  // descriptor 2 open on a file for reading only (writes fail with EBADF)
    dead_pipe,  // the write end of a pipe whose read end is closed (writes fail with EPIPE)
    dev_full,   // /dev/full (writes fail with ENOSPC)
};

// A standard descriptor the run starts with open by O_PATH on a file: a descriptor that is open
// yet can be neither read nor written, nor polled.
struct PathDescriptor {
    int fd;            // 0, 1 or 2
    std::string path;  // opened with O_PATH
};

struct RunSpec {
    std::string program{};            // the file executed (execve path), not argv[0]
    std::vector<std::string> argv{};  // exact bytes, argv[0] included; may hold any bytes
    std::vector<std::string> env{};   // exact "NAME=value" entries, in order; nothing is added
    std::string cwd{};                // working directory; empty: the test's own
    StderrMode stderr_mode = StderrMode::capture;
    bool close_stdin = false;   // descriptor 0 closed at start
    bool close_stdout = false;  // descriptor 1 closed at start
    // Set up last of the three: it takes the place of what the fields above give its descriptor.
    std::optional<PathDescriptor> path_descriptor{};
    bool ignore_sigpipe = false;         // start the program with SIGPIPE ignored
    std::vector<int> blocked_signals{};  // start the program with these signals blocked
    bool drop_to_nobody = false;         // setgid/setuid to 65534 before exec (root bypasses modes)
    std::optional<unsigned long> address_space_limit{};  // RLIMIT_AS in bytes
    std::optional<unsigned long> open_files_limit{};     // RLIMIT_NOFILE
    bool hide_proc = false;    // a private mount namespace with an empty tmpfs over /proc
    bool trace_execs = false;  // follow the run with ptrace and list each program it executes
    // With trace_execs: called while the program is stopped on entering the first execve it
    // makes itself (its hand-off), for example to remove the file it has just found.
    std::function<void()> before_handoff{};
    // With trace_execs: called with the path named while the program is stopped on entering each
    // open, openat or openat2 it makes itself before its hand-off, for example to put another
    // file in the place of one it has tested.
    std::function<void(const std::string& path)> at_open{};
    std::chrono::milliseconds timeout{10000};  // killed (SIGKILL) when it runs longer
};

// Thrown by run() when this system cannot do what the set-up asks for (a namespace, a mount, a
// dropped user id, a resource limit refused with EPERM or ENOSYS): the one rig failure a test
// may turn into a skip. Every other rig failure is a plain std::runtime_error and fails the test.
class Unsupported : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct RunResult {
    std::optional<int> exit_status;     // set when the program exited
    std::optional<int> signal;          // set when a signal ended it
    bool timed_out = false;             // killed by the launcher after RunSpec::timeout
    std::string stderr_bytes;           // with StderrMode::capture
    std::vector<std::string> executed;  // with trace_execs: /proc/<pid>/exe after each execve
};

// Forks, sets up the child exactly as `setup` says, execve()s `setup.program` and waits.
// Failures of the rig itself (fork, a file it needs, a set-up step in the child, the execve of
// `setup.program`) throw std::runtime_error; a privileged set-up step that the system refuses
// throws Unsupported.
RunResult run(const RunSpec& setup);

// Everything several runs started together wrote to the standard error they share.
struct SharedRuns {
    std::vector<RunResult> results;  // in the order of the set-ups, without stderr_bytes
    std::string stderr_bytes;        // all the runs wrote to the shared pipe, as it arrived
};

// Starts every run of `setups` at once, as `make -j` would: each is forked and set up as run()
// does, except that descriptor 2 of all of them is the write end of one pipe (stderr_mode is
// not looked at), and none executes its program before all are set up. Then waits for all and
// collects what the pipe received. Failures of the rig throw as in run().
SharedRuns run_together(const std::vector<RunSpec>& setups);

// "PATH=" + value, for building environments.
std::string env_entry(const std::string& name, const std::string& value);

// A readable form of a result for assertion messages: "exit 2", "signal 13", "timed out".
std::string describe(const RunResult& result);

}  // namespace rig
