// A helper for the rig's own tests: writes one line to standard error and exits with the errno
// of that write (0 when it succeeded). With the argument "limit" the line is the soft
// RLIMIT_AS in bytes, with "files" the soft RLIMIT_NOFILE, or "unlimited".

#include <sys/resource.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    char line[64] = "hello\n";
    const bool as = argc > 1 && std::strcmp(argv[1], "limit") == 0;
    const bool files = argc > 1 && std::strcmp(argv[1], "files") == 0;
    if (as || files) {
        rlimit limit{};
        ::getrlimit(as ? RLIMIT_AS : RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur == RLIM_INFINITY) {
            std::snprintf(line, sizeof line, "unlimited\n");
        } else {
            std::snprintf(line, sizeof line, "%llu\n",
                          static_cast<unsigned long long>(limit.rlim_cur));
        }
    }
    const std::size_t length = std::strlen(line);
    return ::write(STDERR_FILENO, line, length) == static_cast<ssize_t>(length) ? 0 : errno;
}
