#!/usr/bin/env bash
# A CMake project configured and built with CMAKE_C_COMPILER and CMAKE_CXX_COMPILER set to the
# shims' links. CMake's compiler detection makes many different calls; if all of them pass
# through unchanged, it records the same compiler facts as for the real compilers, and the
# program it builds runs.
source "$(dirname "$0")/lib.sh"

need_tool real_clang clang /usr/bin
need_tool real_clangxx clang++ /usr/bin
need_tool make make /usr/bin
export PATH=$(join_path "$SHIM_BIN" "$(dirname "$real_clang")" "$(dirname "$real_clangxx")" \
    "$(dirname "$make")" /usr/bin /bin)

configure() {
    local build=$1 cc=$2 cxx=$3
    "$CMAKE" -S "$FIXTURES/cmake" -B "$build" -G "Unix Makefiles" -DCMAKE_MAKE_PROGRAM="$make" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$build.log" 2>&1 ||
        fail "configure with $cc failed:
$(cat "$build.log")"
}

# The facts CMake found about a compiler, with the compiler's own path written as COMPILER so
# that a configuration through the links compares equal to one with the real compilers.
compiler_facts() {
    local build=$1 lang=$2 path=$3
    sed -e "s|$path|COMPILER|g" "$build"/CMakeFiles/*/CMake${lang}Compiler.cmake
}

configure "$WORK/shimmed" "$SHIM_BIN/clang" "$SHIM_BIN/clang++"
configure "$WORK/direct" "$real_clang" "$real_clangxx"
expect_same "C compiler facts" "$(compiler_facts "$WORK/direct" C "$real_clang")" \
    "$(compiler_facts "$WORK/shimmed" C "$SHIM_BIN/clang")"
expect_same "C++ compiler facts" "$(compiler_facts "$WORK/direct" CXX "$real_clangxx")" \
    "$(compiler_facts "$WORK/shimmed" CXX "$SHIM_BIN/clang++")"
grep -q 'set(CMAKE_C_COMPILER_ID "Clang")' "$WORK"/shimmed/CMakeFiles/*/CMakeCCompiler.cmake ||
    fail "CMake did not detect Clang through the link"

"$CMAKE" --build "$WORK/shimmed" -j 4 -- VERBOSE=1 >"$WORK/build.log" 2>&1 ||
    fail "build failed:
$(cat "$WORK/build.log")"
grep -q "^$SHIM_BIN/clang " "$WORK/build.log" || fail "the build did not compile C through the link"
grep -q "^$SHIM_BIN/clang++ " "$WORK/build.log" || fail "the build did not compile C++ through the link"
output=$("$WORK/shimmed/shimmed")
case $output in
"sum 10, built by "*"Clang"*) ;;
*) fail "unexpected program output: $output" ;;
esac
echo "CMake detected, built and ran through the shim: $output"
