// Stands in for quarn and for the compilers: records what it received and exits 0. It prints
// nothing and reads no environment variable, so that what it records is exactly what the
// program under test handed on.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <string>

#include "rig/probe_record.hpp"

extern char** environ;

namespace {

std::string read_link(const char* path) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path, buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size()) return buffer.substr(0, length);
        buffer.resize(buffer.size() * 2);
    }
}

std::string working_directory() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.substr(0, buffer.find('\0'));
}

}  // namespace

int main(int argc, char** argv) {
    rig::ProbeRecord record;
    // Before anything else opens a descriptor.
    for (int fd = 0; fd < 3; ++fd) {
        record.fd_open[fd] = ::fcntl(fd, F_GETFD) != -1;
        struct stat status {};
        if (!record.fd_open[fd] || ::fstat(fd, &status) != 0) continue;
        record.fd_file[fd] = {::fcntl(fd, F_GETFL) & (O_ACCMODE | O_PATH), status.st_dev,
                              status.st_ino};
    }
    // The launcher hands on nothing above 2, so any descriptor here leaked from the program
    // under test.
    for (int fd = 3; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) record.other_open_fds.push_back(fd);
    }
    for (int i = 0; i < argc; ++i) record.argv.emplace_back(argv[i]);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        record.env.emplace_back(*entry);
    }
    struct sigaction sigpipe {};
    ::sigaction(SIGPIPE, nullptr, &sigpipe);
    record.sigpipe_default = sigpipe.sa_handler == SIG_DFL;
    sigset_t mask;
    sigemptyset(&mask);
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&mask, signal) == 1) record.blocked.push_back(signal);
    }
    record.exe = read_link("/proc/self/exe");
    record.cwd = working_directory();
    record.uid = ::getuid();

    if (record.exe.empty()) return 90;  // no /proc: nowhere to record
    const std::string file = rig::record_path(record.exe);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return 90;
    const std::string bytes = rig::encode_record(record);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 91;
    ::close(fd);
    return 0;
}
