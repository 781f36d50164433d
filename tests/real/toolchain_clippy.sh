#!/usr/bin/env bash
# clippy through the installed links. `cargo clippy` runs the toolchain's own clippy-driver, never
# the clippy-driver link, even with RUSTC_WORKSPACE_WRAPPER naming the link; `cargo check` with
# RUSTC_WORKSPACE_WRAPPER=DIR/bin/clippy-driver runs the link on every crate of the workspace and
# gives the lints that `cargo clippy` gives.
source "$(dirname "$0")/lib.sh"

need_rust_tool real_cargo cargo
need_rust_tool real_rustc rustc
need_rust_tool real_cargo_clippy cargo-clippy
need_rust_tool real_driver clippy-driver
need_tool cc cc /usr/bin
install_standin "$WORK/standin"
rest=$(join_path "$WORK/standin" "$(dirname "$real_cargo")" "$(dirname "$real_rustc")" \
    "$(dirname "$real_cargo_clippy")" "$(dirname "$real_driver")" "$(dirname "$cc")" /usr/bin /bin)
unset RUSTC RUSTC_WRAPPER RUSTC_WORKSPACE_WRAPPER RUSTFLAGS CARGO_BUILD_RUSTC \
    CARGO_BUILD_RUSTC_WRAPPER CARGO_BUILD_RUSTC_WORKSPACE_WRAPPER CARGO_TARGET_DIR
cp -r "$FIXTURES/lint" "$WORK/lint"
cd "$WORK/lint"

# run_cargo NAME CARGO ARGS... [-- VAR=VALUE...]: one cargo run in a target directory of its own,
# so that nothing is reused; output in NAME.err, the stand-in's calls in NAME.log.
run_cargo() {
    local name=$1 cargo=$2 args=() env=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1") && shift; done
    [ $# -eq 0 ] || env=("${@:2}")
    touch "$WORK/$name.log"
    run_captured "$WORK/$name" env PATH="$SHIM_BIN:$rest" CARGO_TARGET_DIR="$WORK/target-$name" \
        QUARN_STANDIN_LOG="$WORK/$name.log" "${env[@]}" timeout 100 "$cargo" "${args[@]}" --offline
    expect_same "status of $name" 0 "$(cat "$WORK/$name.rc")"
}
# The diagnostics, without the time taken, the closing summary (whose suggested fix command
# names `cargo clippy` differently when cargo check ran the lints) and the waits for the package
# cache that another test's cargo holds at the same time.
lints() {
    grep -v -e '^ *Finished ' -e '^warning: `linted` (lib) generated' -e '^ *Blocking waiting for' \
        "$WORK/$1.err"
}
driver_calls() { awk -F'\t' '$1 == "clippy-driver" { print $3 }' "$WORK/$1.log"; }

# The reference: the real cargo clippy, no shim on PATH.
run_captured "$WORK/direct" env PATH="$rest" CARGO_TARGET_DIR="$WORK/target-direct" \
    timeout 100 "$real_cargo" clippy --offline
expect_same "status of cargo clippy" 0 "$(cat "$WORK/direct.rc")"
grep -q 'clippy::needless_return' "$WORK/direct.err" || fail "cargo clippy gave no needless_return lint:
$(cat "$WORK/direct.err")"

links="RUSTC=$SHIM_BIN/rustc"
run_cargo clippy "$SHIM_BIN/cargo" clippy -- "$links"
expect_same "lints of cargo clippy through the cargo link" "$(lints direct)" "$(lints clippy)"
[ -z "$(driver_calls clippy)" ] || fail "cargo clippy started the clippy-driver link"

run_cargo clippy_wrapped "$SHIM_BIN/cargo" clippy -- "$links" "RUSTC_WORKSPACE_WRAPPER=$SHIM_BIN/clippy-driver"
[ -z "$(driver_calls clippy_wrapped)" ] ||
    fail "cargo clippy with RUSTC_WORKSPACE_WRAPPER started the clippy-driver link"

run_cargo check_wrapped "$SHIM_BIN/cargo" check -- "$links" "RUSTC_WORKSPACE_WRAPPER=$SHIM_BIN/clippy-driver"
expect_same "lints of cargo check with the clippy-driver link" "$(lints direct)" "$(lints check_wrapped)"
driver_calls check_wrapped | grep -q -- "^$SHIM_BIN/rustc --crate-name linted " ||
    fail "the crate was not checked through the clippy-driver link:
$(cat "$WORK/check_wrapped.log")"

# Without the wrapper the lint is not there: it comes from clippy-driver, not from rustc.
run_cargo check "$SHIM_BIN/cargo" check -- "$links"
! grep -q 'needless_return' "$WORK/check.err" || fail "cargo check without clippy-driver gave clippy's lint"
echo "clippy's lints came through the clippy-driver link under cargo check"
