#!/usr/bin/env bash
# A C program and a C++ program (a header, two translation units, a static library) compiled,
# linked and run by calling `clang` and `clang++` by name, with the shims' directory first on
# PATH and the real compilers later on it.
source "$(dirname "$0")/lib.sh"

need_tool real_clang clang /usr/bin
need_tool real_clangxx clang++ /usr/bin
need_tool ar ar /usr/bin
export PATH=$(join_path "$SHIM_BIN" "$(dirname "$real_clang")" "$(dirname "$real_clangxx")" /usr/bin /bin)

expect_same "clang on PATH" "$SHIM_BIN/clang" "$(command -v clang)"
expect_same "clang++ on PATH" "$SHIM_BIN/clang++" "$(command -v clang++)"
cd "$WORK"

clang -std=c11 -Wall -Werror -O1 "$FIXTURES/c/hello.c" -o hello
expect_same "C program output" "hello, shim (4)" "$(./hello shim)"

clang++ -std=c++17 -Wall -Werror -c "$FIXTURES/cxx/greet.cpp" -o greet.o
clang++ -std=c++17 -Wall -Werror -I "$FIXTURES/cxx" -c "$FIXTURES/cxx/main.cpp" -o main.o
"$ar" rcs libgreet.a greet.o
clang++ main.o -L. -lgreet -o greet
expect_same "C++ program output" "hello, ada and alan" "$(./greet ada alan)"

# The objects came from the real compilers: each carries its identification string.
grep -qa "clang version" main.o || fail "main.o does not name clang as its producer"

# Arguments pass unchanged: what the driver plans for a call (-###: every job with all its
# options, none run) is the same through the shim as from the real compiler itself.
same_plan() {
    local compiler=$1
    shift
    run_captured direct "$(find_tool "$compiler")" -### "$@"
    run_captured shimmed "$compiler" -### "$@"
    expect_same "$compiler plan for: $*" "$(cat direct.err)" "$(cat shimmed.err)"
    expect_same "$compiler status for: $*" "$(cat direct.rc)" "$(cat shimmed.rc)"
}
same_plan clang -std=c11 -O1 "-DGREETING=\"hello world\"" -c "$FIXTURES/c/hello.c" -o hello.o
same_plan clang++ -std=c++17 -I "$FIXTURES/cxx" -c "$FIXTURES/cxx/main.cpp" -o main.o
same_plan clang++ main.o -L. -lgreet -o greet
echo "C and C++ programs built and ran through the shim"
