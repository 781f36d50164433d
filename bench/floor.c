/* The least a statically linked glibc program can add in front of another: the C library's
   start-up and one execv of the target by its absolute path, with no PATH work. */

#include <unistd.h>

int main(int argc, char** argv) {
    (void)argc;
    argv[0] = (char*)QUARN_BENCH_TARGET;
    execv(QUARN_BENCH_TARGET, argv);
    return 127;
}
