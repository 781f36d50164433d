/* Starts a program and reports its peak resident memory: argv[1] runs with the arguments that
   follow and this environment, and "KIB STATUS\n" goes to standard output, KIB being
   ru_maxrss of the child and STATUS its raw wait status.

   ru_maxrss is the high-water mark of the process over every image it ran, counting the image
   it was forked from. Started from the harness, that would be the harness's own size; this
   launcher has no C library and a few pages in all, so the figure is that of the programs in
   the chain. */

#include <sys/resource.h>

static long call3(long number, long a, long b, long c) {
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

static long call4(long number, long a, long b, long c, long d) {
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}

enum { sys_write = 1, sys_fork = 57, sys_execve = 59, sys_exit = 60, sys_wait4 = 61 };

static char* put_number(char* at, long value) {
    char digits[24];
    int count = 0;
    if (value < 0) {
        *at++ = '-';
        value = -value;
    }
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *at++ = digits[--count];
    return at;
}

__attribute__((used, noreturn)) void start_launcher(long* stack) {
    const long argc = stack[0];
    char** argv = (char**)(stack + 1);
    char** envp = argv + argc + 1;
    if (argc < 2) call3(sys_exit, 2, 0, 0);
    const long pid = call3(sys_fork, 0, 0, 0);
    if (pid == 0) {
        call3(sys_execve, (long)argv[1], (long)(argv + 1), (long)envp);
        call3(sys_exit, 127, 0, 0);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || call4(sys_wait4, pid, (long)&status, 0, (long)&usage) != pid) {
        call3(sys_exit, 1, 0, 0);
    }
    char line[64];
    char* end = put_number(line, usage.ru_maxrss);
    *end++ = ' ';
    end = put_number(end, status);
    *end++ = '\n';
    const long written = call3(sys_write, 1, (long)line, end - line);
    call3(sys_exit, written == end - line ? 0 : 1, 0, 0);
    __builtin_unreachable();
}

/* The kernel enters with the argument count at the stack pointer; the C code wants the stack
   aligned as after a call. */
__asm__(
    ".globl _start\n"
    "_start:\n"
    "    xor %ebp, %ebp\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call start_launcher\n"
    "    hlt\n");
