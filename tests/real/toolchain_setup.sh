#!/usr/bin/env bash
# The toolchain shim's setup, with a quarn that runs the tool by name. Called by its full path
# with DIR/bin on PATH as realpath spells it, the shim hands quarn a PATH without DIR/bin and the
# real tool runs once. Called by a bare name, or with DIR/bin on PATH in another spelling, DIR/bin
# stays on the PATH quarn receives, and the call comes back to quarn through the shim again and
# again (the forwarder stops it after a fixed number of calls).
source "$(dirname "$0")/lib.sh"

need_rust_tool real_rustc rustc
mkdir "$WORK/quarn"
cp "$FIXTURES/forwarder/quarn" "$WORK/quarn/quarn"
chmod +x "$WORK/quarn/quarn"
ln -s "$(realpath "$QUARN_PREFIX")" "$WORK/link"
rest=$(join_path "$WORK/quarn" "$(dirname "$real_rustc")" /usr/bin /bin)
export QUARN_STANDIN_LOG=$WORK/calls.log QUARN_FORWARD_LIMIT=20
cd "$WORK"
run_captured direct "$real_rustc" --version

# setup | the shims' directory as PATH holds it | rustc as the build calls it | quarn's calls
rows=(
    "recommended|$SHIM_BIN|$SHIM_BIN/rustc|once"
    "called through a link to DIR|$SHIM_BIN|$WORK/link/bin/rustc|once"
    "called by the bare name|$SHIM_BIN|rustc|without end"
    "PATH holds DIR/bin/|$SHIM_BIN/|$SHIM_BIN/rustc|without end"
    "PATH holds DIR//bin|${SHIM_BIN%/bin}//bin|$SHIM_BIN/rustc|without end"
    "PATH holds a link to DIR|$WORK/link/bin|$SHIM_BIN/rustc|without end"
)
for row in "${rows[@]}"; do
    IFS='|' read -r setup entry call calls <<<"$row"
    path=$entry:$rest
    : >"$QUARN_STANDIN_LOG"
    # timeout only guards the test itself: the forwarder ends a call that keeps coming back.
    run_captured shimmed env "PATH=$path" timeout 60 "$call" --version
    case $calls in
    once)
        expect_same "$setup: quarn's calls" "rustc	$rest	--version" "$(cat "$QUARN_STANDIN_LOG")"
        expect_same "$setup: status" "$(cat direct.rc)" "$(cat shimmed.rc)"
        expect_same "$setup: output" "$(cat direct.out)" "$(cat shimmed.out)"
        ;;
    *)
        expect_same "$setup: status (99: the forwarder gave up)" 99 "$(cat shimmed.rc)"
        expect_same "$setup: quarn's calls, each with the shims' directory still on PATH" \
            "$(for _ in $(seq "$QUARN_FORWARD_LIMIT"); do printf 'rustc\t%s\t--version\n' "$path"; done)" \
            "$(cat "$QUARN_STANDIN_LOG")"
        ;;
    esac
    echo "$setup: quarn called $calls"
done
