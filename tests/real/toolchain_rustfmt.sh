#!/usr/bin/env bash
# rustfmt --check through the installed link accepts a formatted file and rejects an unformatted
# one with rustfmt's own status and output, and leaves both files as they were.
source "$(dirname "$0")/lib.sh"

need_rust_tool real_rustfmt rustfmt
install_standin "$WORK/standin"
export PATH=$(join_path "$SHIM_BIN" "$WORK/standin" "$(dirname "$real_rustfmt")" /usr/bin /bin)
export QUARN_STANDIN_LOG=$WORK/calls.log
cp "$FIXTURES"/rustfmt/*.rs "$WORK"
cd "$WORK"

# file | what rustfmt --check says of it
for row in "formatted.rs|accepted" "unformatted.rs|rejected"; do
    file=${row%|*}
    cp "$file" "$file.orig"
    run_captured direct "$real_rustfmt" --check "$file"
    run_captured shimmed "$SHIM_BIN/rustfmt" --check "$file"
    case ${row#*|}:$(cat direct.rc) in
    accepted:0 | rejected:[1-9]*) ;;
    *) fail "$file: rustfmt itself gave status $(cat direct.rc), expected it ${row#*|}" ;;
    esac
    expect_same "$file: status" "$(cat direct.rc)" "$(cat shimmed.rc)"
    expect_same "$file: stdout" "$(cat direct.out)" "$(cat shimmed.out)"
    expect_same "$file: stderr" "$(cat direct.err)" "$(cat shimmed.err)"
    cmp -s "$file" "$file.orig" || fail "$file was changed"
done
grep -q "Diff in" shimmed.out || fail "rustfmt showed no diff: $(cat shimmed.out)"
expect_same "calls of the stand-in" "rustfmt rustfmt" "$(cut -f1 "$QUARN_STANDIN_LOG" | xargs)"
echo "rustfmt --check accepted and rejected through the shim"
