#!/usr/bin/env bash
# What quarn receives: each tool name in front of the arguments, and PATH with every entry of
# the shims' own directory gone and nothing else changed. The tools then run for real.
source "$(dirname "$0")/lib.sh"

need_rust_tool real_cargo cargo
need_rust_tool real_rustc rustc
# The tools that are there are checked all the same; the run then ends as skipped (or failed,
# under QUARN_REQUIRE_REAL_TOOLS=1) for those that are not.
declare -A real=()
dirs=()
present=()
missing=()
for tool in cargo rustc rustdoc rustfmt clippy-driver; do
    if path=$(find_tool "$tool" "${RUST_DIRS[@]}") && "$path" --version >/dev/null 2>&1; then
        real[$tool]=$path
        present+=("$tool")
        dirs+=("$(dirname "$path")")
    else
        missing+=("$tool")
    fi
done
install_standin "$WORK/standin"
rest=$(join_path "${dirs[@]}" /usr/bin /bin)
export QUARN_STANDIN_LOG=$WORK/calls.log
cd "$WORK"

# The shims' directory first, as a user puts it, and again further on.
export PATH=$SHIM_BIN:$WORK/standin:$SHIM_BIN:$rest:$SHIM_BIN
expected=$WORK/standin:$rest
for tool in cargo rustc rustdoc rustfmt clippy-driver; do
    [ -n "${real[$tool]:-}" ] || continue
    # Run directly with the PATH quarn passes on: a tool that calls another by name (Debian's
    # clippy-driver asks rustc for its sysroot) must not reach the shims and the log from here.
    PATH=$expected run_captured direct "${real[$tool]}" --version
    : >"$QUARN_STANDIN_LOG"
    run_captured shimmed "$SHIM_BIN/$tool" --version
    expect_same "$tool: record" "$tool	$expected	--version" "$(cat "$QUARN_STANDIN_LOG")"
    expect_same "$tool: status" "$(cat direct.rc)" "$(cat shimmed.rc)"
    expect_same "$tool: output" "$(cat direct.out)" "$(cat shimmed.out)"
done
[ ${#missing[@]} -eq 0 ] ||
    skip "${missing[*]} not installed or not running (looked on PATH and in: ${RUST_DIRS[*]});" \
        "${present[*]} passed"
echo "quarn received the tool names and PATH without the shims' directory"
