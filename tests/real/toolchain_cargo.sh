#!/usr/bin/env bash
# cargo build, test and doc of a small crate, started through the installed cargo link by its
# full path, with RUSTC and RUSTDOC set to the installed links so that every compiler call goes
# through the toolchain shim and on to the quarn stand-in, which runs the real tool.
source "$(dirname "$0")/lib.sh"

need_rust_tool real_cargo cargo
need_rust_tool real_rustc rustc
need_rust_tool real_rustdoc rustdoc
need_tool cc cc /usr/bin
install_standin "$WORK/standin"
rest=$(join_path "$WORK/standin" "$(dirname "$real_cargo")" "$(dirname "$real_rustc")" \
    "$(dirname "$real_rustdoc")" "$(dirname "$cc")" /usr/bin /bin)
export PATH=$SHIM_BIN:$rest
export RUSTC=$SHIM_BIN/rustc RUSTDOC=$SHIM_BIN/rustdoc
export CARGO_TARGET_DIR=$WORK/target QUARN_STANDIN_LOG=$WORK/calls.log
unset RUSTC_WRAPPER RUSTC_WORKSPACE_WRAPPER RUSTDOCFLAGS RUSTFLAGS CARGO_BUILD_RUSTC \
    CARGO_BUILD_RUSTDOC CARGO_BUILD_RUSTC_WRAPPER
cp -r "$FIXTURES/crate" "$WORK/crate"
cd "$WORK/crate"

cargo_step() {
    "$SHIM_BIN/cargo" "$@" --offline >"$WORK/step.log" 2>&1 ||
        fail "cargo $* failed:
$(cat "$WORK/step.log")"
}

cargo_step build
expect_same "program output" "hello, ada and alan" "$("$CARGO_TARGET_DIR/debug/shimmed" ada alan)"

cargo_step test
grep -q "test tests::greets_everyone ... ok" "$WORK/step.log" || fail "unit test did not pass:
$(cat "$WORK/step.log")"
grep -q "src/lib.rs - greet (line 5) ... ok" "$WORK/step.log" || fail "doc test did not pass:
$(cat "$WORK/step.log")"

cargo_step doc --no-deps
grep -q "Joins the names" "$CARGO_TARGET_DIR/doc/shimmed/fn.greet.html" ||
    fail "cargo doc made no page for greet"

# Every call reached the stand-in, the first one as cargo, with the shims' directory gone.
log=$WORK/calls.log
expect_same "first call" "cargo" "$(head -n1 "$log" | cut -f1)"
expect_same "PATH received by the first call" "$rest" "$(head -n1 "$log" | cut -f2)"
if cut -f2 "$log" | tr : '\n' | grep -qxF "$SHIM_BIN"; then
    fail "a call received PATH with the shims' directory"
fi
calls() { awk -F'\t' -v tool="$1" '$1 == tool { print $3 }' "$log"; }
calls rustc | grep -q -- "--crate-name shimmed .*--test" || fail "the unit tests were not compiled through the shim"
calls rustc | grep -q -- "--crate-name shimmed .*--crate-type bin" ||
    fail "the program was not compiled through the shim"
calls rustdoc | grep -q -- "--test" || fail "the doc tests did not run through the shim"
calls rustdoc | grep -v -- "--test" | grep -q -- "--crate-name shimmed" ||
    fail "the documentation was not made through the shim"
echo "cargo build, test and doc ran through the shim: $(wc -l <"$log") calls"
