#include "rig/launcher.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "rig/fixture.hpp"

namespace rig {

namespace {

// In the child only async-signal-safe calls are made; a failed set-up step reports its errno
// and the step's number through the close-on-exec pipe, and the parent throws.
struct ChildFailure {
    // The numbers are labels and not an order: step 12 comes first in a traced run, and 13 lies
    // between 7 and 8.
    int step;
    int error;
};

// The set-up steps that ask the system for a privilege or a kernel feature, by the call each
// makes. Refused with EPERM or ENOSYS, they mean this system cannot run what the test asks;
// every other failed step is a fault of the rig or of the test.
const char* privileged_call(int step) {
    switch (step) {
        case 1:
            return "unshare";
        case 2:
        case 3:
            return "mount";
        case 7:
        case 13:
            return "setrlimit";
        case 8:
            return "setgroups";
        case 9:
            return "setgid";
        case 10:
            return "setuid";
        default:
            return nullptr;
    }
}

[[noreturn]] void child_fail(int report_fd, int step) {
    // errno is saved before write can change it. _exit then leaves without running the exit
    // handlers or flushing the stdio buffers copied from the parent.
    const ChildFailure failure{step, errno};
    (void)!::write(report_fd, &failure, sizeof failure);
    ::_exit(127);
}

int open_stderr_target(StderrMode mode, const std::string& capture_file) {
    switch (mode) {
        case StderrMode::capture:
            return ::open(capture_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        case StderrMode::read_only:
            return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        case StderrMode::dev_full:
            return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        case StderrMode::dead_pipe: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
            ::close(fds[0]);
            // With the read end closed, a write here raises SIGPIPE, or fails with EPIPE when that
            // signal is ignored.
            return fds[1];
        }
        case StderrMode::closed:
            return -1;
    }
    return -1;
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    // One more slot for the null that execve needs at the end: two strings give three pointers.
    // They point into the given strings, which must outlive the result and stay unchanged.
    pointers.reserve(strings.size() + 1);
    for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The program a traced process runs now, after an execve.
std::string executable_of(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(4096, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length < 0) return "?";
        // readlink cuts a long target without an error, so a result that fills the buffer may be
        // incomplete and is read again with twice the room, 4096 and then 8192.
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The NUL-terminated string at `address` in a stopped tracee, read a word at a time.
std::string string_of(pid_t pid, unsigned long address) {
    std::string text;
    for (;;) {
        errno = 0;
        const long word = ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address), nullptr);
        if (errno != 0) return text;
        char bytes[sizeof word];
        std::memcpy(bytes, &word, sizeof word);
        for (const char byte : bytes) {
            if (byte == '\0') return text;
            text += byte;
        }
        address += sizeof word;
    }
}

// A traced run stops at each execve and at each signal on its way in; the execve is noted and
// the signal delivered as it would have been without the tracer. Between the program's own start
// and its hand-off, a run with a before_handoff or at_open step also stops at each system call.
struct Tracer {
    const RunSpec& setup;
    RunResult& result;
    bool handoff_reached = false;

    bool watching_syscalls() const {
        return (setup.before_handoff || setup.at_open) && !handoff_reached &&
               !result.executed.empty();
    }

    void syscall_entered(pid_t pid, const __ptrace_syscall_info& info) {
        const auto nr = static_cast<long>(info.entry.nr);
        if (nr == SYS_execve || nr == SYS_execveat) {
            handoff_reached = true;
            if (setup.before_handoff) setup.before_handoff();
        } else if (setup.at_open && nr == SYS_open) {
            setup.at_open(string_of(pid, info.entry.args[0]));
        } else if (setup.at_open && (nr == SYS_openat || nr == SYS_openat2)) {
            setup.at_open(string_of(pid, info.entry.args[1]));
        }
    }

    void resume(pid_t pid, int status) {
        int deliver = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            result.executed.push_back(executable_of(pid));
        } else if (status >> 8 == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY && watching_syscalls()) {
                syscall_entered(pid, info);
            }
        } else if (status >> 16 == 0) {
            deliver = WSTOPSIG(status);
        }
        ::ptrace(watching_syscalls() ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr,
                 reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
};

}  // namespace

std::string env_entry(const std::string& name, const std::string& value) {
    return name + "=" + value;
}

std::string describe(const RunResult& result) {
    // The timeout is tested first, and "unknown" is left for a result in which nothing was set.
    if (result.timed_out) return "timed out";
    if (result.signal) return "signal " + std::to_string(*result.signal);
    if (result.exit_status) return "exit " + std::to_string(*result.exit_status);
    return "unknown";
}

namespace {

// A child forked and set up, not yet waited for.
struct Started {
    pid_t pid;
    int report_fd;  // the read end of its report pipe
};

// Forks a child and sets it up as `setup` says, descriptor 2 being `stderr_target` (-1:
// closed). With a `gate`, the child waits before its execve until the gate reads end of file,
// that is until every process holding its write end has closed it.
Started start(const RunSpec& setup, int stderr_target, int gate) {
    // Everything the child needs is prepared before fork.
    const std::vector<char*> argv = c_strings(setup.argv);
    const std::vector<char*> envp = c_strings(setup.env);
    int path_target = -1;
    if (setup.path_descriptor) {
        path_target = ::open(setup.path_descriptor->path.c_str(), O_PATH | O_CLOEXEC);
        if (path_target < 0) throw std::runtime_error("rig: cannot open the O_PATH descriptor");
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("rig: pipe failed");
    // A traced child waits for the tracer to attach before it does anything.
    int attached[2] = {-1, -1};
    if (setup.trace_execs && ::pipe2(attached, O_CLOEXEC) != 0) {
        throw std::runtime_error("rig: pipe failed");
    }

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("rig: fork failed");
    if (pid == 0) {
        if (setup.trace_execs) {
            char go;
            if (::read(attached[0], &go, 1) != 1) child_fail(report[1], 12);
        }
        ::setpgid(0, 0);
        if (setup.hide_proc) {
            if (::unshare(CLONE_NEWNS) != 0) child_fail(report[1], 1);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                child_fail(report[1], 2);
            }
            if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) child_fail(report[1], 3);
        }
        if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0) child_fail(report[1], 4);
        // Descriptor 2 first, then the others the setup wants closed.
        if (stderr_target >= 0) {
            if (::dup2(stderr_target, STDERR_FILENO) < 0) child_fail(report[1], 5);
        } else {
            ::close(STDERR_FILENO);
        }
        if (setup.close_stdin) ::close(STDIN_FILENO);
        if (setup.close_stdout) ::close(STDOUT_FILENO);
        if (path_target >= 0 && ::dup2(path_target, setup.path_descriptor->fd) < 0) {
            child_fail(report[1], 14);
        }
        // No descriptor of the test process leaks into the run (the report pipe and the gate
        // are close-on-exec).
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != report[1] && fd != gate) ::close(fd);
        }
        ::signal(SIGPIPE, setup.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        sigset_t mask;
        sigemptyset(&mask);
        for (int signal : setup.blocked_signals) sigaddset(&mask, signal);
        if (::sigprocmask(SIG_SETMASK, &mask, nullptr) != 0) child_fail(report[1], 6);
        if (setup.address_space_limit) {
            const rlimit limit{*setup.address_space_limit, *setup.address_space_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) child_fail(report[1], 7);
        }
        if (setup.open_files_limit) {
            const rlimit limit{*setup.open_files_limit, *setup.open_files_limit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) child_fail(report[1], 13);
        }
        if (setup.drop_to_nobody) {
            if (::setgroups(0, nullptr) != 0) child_fail(report[1], 8);
            if (::setgid(65534) != 0) child_fail(report[1], 9);
            if (::setuid(65534) != 0) child_fail(report[1], 10);
        }
        if (gate >= 0) {
            char byte;
            while (::read(gate, &byte, 1) < 0 && errno == EINTR) {
            }
        }
        ::execve(setup.program.c_str(), argv.data(), envp.data());
        child_fail(report[1], 11);
    }

    if (path_target >= 0) ::close(path_target);
    if (setup.trace_execs) {
        const bool seized =
            ::ptrace(PTRACE_SEIZE, pid, nullptr,
                     PTRACE_O_TRACEEXEC | PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
        if (seized) (void)!::write(attached[1], "x", 1);
        ::close(attached[0]);
        ::close(attached[1]);
        if (!seized) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(report[0]);
            ::close(report[1]);
            throw std::runtime_error("rig: ptrace failed");
        }
    }
    ::close(report[1]);
    return {pid, report[0]};
}

// Waits for a started child to end (killing it after setup.timeout) and tells how it ended.
RunResult collect(const RunSpec& setup, Started child) {
    const pid_t pid = child.pid;
    ChildFailure failure{};
    const ssize_t got = ::read(child.report_fd, &failure, sizeof failure);
    ::close(child.report_fd);

    RunResult result;
    Tracer tracer{setup, result};
    const auto deadline = std::chrono::steady_clock::now() + setup.timeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid && WIFSTOPPED(status)) {
            tracer.resume(pid, status);
            continue;
        }
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error("rig: waitpid failed");
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Whatever the run left in its process group goes too.
    ::kill(-pid, SIGKILL);

    if (got == static_cast<ssize_t>(sizeof failure)) {
        const char* call = privileged_call(failure.step);
        if (call != nullptr && (failure.error == EPERM || failure.error == ENOSYS)) {
            throw Unsupported("rig: child set-up step " + std::to_string(failure.step) + " (" +
                              call + ") refused: " + std::strerror(failure.error));
        }
        throw std::runtime_error("rig: child set-up step " + std::to_string(failure.step) +
                                 " failed: " + std::strerror(failure.error));
    }
    if (!result.timed_out) {
        if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

RunResult run(const RunSpec& setup) {
    TempTree scratch;
    const std::string capture_file = scratch.path("stderr");
    int stderr_target = -1;
    if (setup.stderr_mode != StderrMode::closed) {
        stderr_target = open_stderr_target(setup.stderr_mode, capture_file);
        if (stderr_target < 0) throw std::runtime_error("rig: cannot open standard error target");
    }
    Started child{};
    try {
        child = start(setup, stderr_target, -1);
    } catch (...) {
        if (stderr_target >= 0) ::close(stderr_target);
        throw;
    }
    if (stderr_target >= 0) ::close(stderr_target);
    RunResult result = collect(setup, child);
    if (setup.stderr_mode == StderrMode::capture) result.stderr_bytes = read_file(capture_file);
    return result;
}

SharedRuns run_together(const std::vector<RunSpec>& setups) {
    int shared[2];
    int gate[2];
    if (::pipe2(shared, O_CLOEXEC) != 0) throw std::runtime_error("rig: pipe failed");
    if (::pipe2(gate, O_CLOEXEC) != 0) {
        ::close(shared[0]);
        ::close(shared[1]);
        throw std::runtime_error("rig: pipe failed");
    }
    // The pipe is read while the runs write, so that none of them waits for room in it.
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(shared[0], buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    });
    std::vector<Started> children;
    std::exception_ptr failed;
    try {
        for (const RunSpec& setup : setups) children.push_back(start(setup, shared[1], gate[0]));
    } catch (...) {
        failed = std::current_exception();
    }
    // Each child closes its own copy of the gate's write end once it is set up, so closing ours
    // releases them all together (or, after a failure, lets those started run out).
    ::close(gate[1]);
    ::close(shared[1]);
    SharedRuns runs;
    for (std::size_t i = 0; i < children.size(); ++i) {
        try {
            runs.results.push_back(collect(setups[i], children[i]));
        } catch (...) {
            if (!failed) failed = std::current_exception();
        }
    }
    reader.join();
    ::close(shared[0]);
    ::close(gate[0]);
    if (failed) std::rethrow_exception(failed);
    runs.stderr_bytes = std::move(received);
    return runs;
}

}  // namespace rig
