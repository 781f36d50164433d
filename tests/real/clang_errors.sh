#!/usr/bin/env bash
# Failures pass through: a file that does not compile, or a program that does not link, gives
# the real compiler's diagnostics and status, byte for byte as when it is run directly.
source "$(dirname "$0")/lib.sh"

need_tool real_clang clang /usr/bin
need_tool real_clangxx clang++ /usr/bin
export PATH=$(join_path "$SHIM_BIN" "$(dirname "$real_clang")" "$(dirname "$real_clangxx")" /usr/bin /bin)
cp "$FIXTURES"/broken/* "$WORK"
cd "$WORK"
# Linked from an object made beforehand: a link of the source would name a scratch object with
# a random name in the diagnostics, different in every run.
"$real_clang" -c link_error.c -o link_error.o

# compiler | arguments
cases=(
    "clang|-c compile_error.c -o compile_error.o"
    "clang++|-c compile_error.cpp -o compile_error.o"
    "clang|link_error.o -o link_error"
)
for row in "${cases[@]}"; do
    compiler=${row%%|*}
    read -ra args <<<"${row#*|}"
    real=$(find_tool "$compiler")
    run_captured direct "$real" "${args[@]}"
    run_captured shimmed "$compiler" "${args[@]}"
    [ "$(cat direct.rc)" != 0 ] || fail "$row: the real compiler accepted it"
    expect_same "$row: status" "$(cat direct.rc)" "$(cat shimmed.rc)"
    expect_same "$row: stderr" "$(cat direct.err)" "$(cat shimmed.err)"
    expect_same "$row: stdout" "$(cat direct.out)" "$(cat shimmed.out)"
    grep -q "error" shimmed.err || fail "$row: no diagnostics: $(cat shimmed.err)"
done
echo "compiler and linker errors passed through unchanged"
