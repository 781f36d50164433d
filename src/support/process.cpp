#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <vector>

#include "support/diag.hpp"

namespace quarn {

namespace {

// A descriptor is closed only when the system says it is no descriptor at all. poll() calls
// an open one invalid too when it cannot be polled (one opened with O_PATH), and so does not
// tell by itself.
bool is_closed(int fd) noexcept {
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// Opens /dev/null in place of descriptor `fd`, which is closed. open() takes the lowest free
// number, and the descriptors below `fd` are open by then, so it lands on `fd`.
void reopen_on_dev_null(int fd) noexcept {
    if (::open("/dev/null", O_RDWR) != fd) std::abort();
}

}  // namespace

void start_process(std::string_view program_name) noexcept {
    set_program_name(program_name);
    // One poll tells which of the three are open (no POLLNVAL), where asking each costs a call;
    // only those it calls invalid are asked again.
    pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const bool polled = ::poll(standard, 3, 0) >= 0;
    for (const pollfd& entry : standard) {
        if ((!polled || (entry.revents & POLLNVAL)) && is_closed(entry.fd)) {
            reopen_on_dev_null(entry.fd);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
}

int replace_process(const char* path, std::span<const char* const> args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path));
    for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvp(path, argv.data());
    return errno;
}

// A message that needs no allocation itself, then abort.
void allocation_failed(std::size_t size) noexcept {
    char buffer[64];
    const char prefix[] = "memory allocation of ";
    const char suffix[] = " bytes failed\n";
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    std::size_t length = 0;
    for (char c : std::string_view(prefix)) buffer[length++] = c;
    while (count > 0) buffer[length++] = digits[--count];
    for (char c : std::string_view(suffix)) buffer[length++] = c;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(STDERR_FILENO, buffer + done, length - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (!(written < 0 && errno == EINTR)) {
            break;
        }
    }
    std::abort();
}

}  // namespace quarn

// A failed allocation ends the run at once. Replacing the global allocation functions covers
// every allocation the programs make themselves.
namespace {

using quarn::allocation_failed;

void* allocate(std::size_t size) noexcept {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) allocation_failed(size);
    return memory;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
    const std::size_t align = static_cast<std::size_t>(alignment);
    void* memory = nullptr;
    if (::posix_memalign(&memory, align < sizeof(void*) ? sizeof(void*) : align,
                         size == 0 ? 1 : size) != 0) {
        allocation_failed(size);
    }
    return memory;
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate_aligned(size, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
