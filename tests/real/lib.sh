# Shared helpers for the real-tool tests. Each test is a bash script that sources this file and
# runs real compilers and build tools through the shims installed in $QUARN_PREFIX/bin.
# Environment set by CTest:
#   QUARN_PREFIX    the installed prefix (bin/ holds the shims and their tool-name links)
#   QUARN_FIXTURES  the fixture sources beside this file
#   QUARN_CMAKE     the cmake that configured this build
# Set by CI:
#   QUARN_REQUIRE_REAL_TOOLS=1  a real tool that is absent fails the test instead of skipping it,
#                               so that a CI machine that lacks one cannot pass unnoticed
set -euo pipefail

# CTest reads this status as "skipped"; it is used only when a real tool is absent.
readonly SKIP=77

skip() {
    [ "${QUARN_REQUIRE_REAL_TOOLS:-}" != 1 ] || fail "QUARN_REQUIRE_REAL_TOOLS=1, yet $*"
    echo "SKIP: $*"
    exit "$SKIP"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The toolchain shim strips its own directory from PATH by comparing entries as text with the
# canonical directory of argv[0], so the tests put the canonical form on PATH.
[ -d "${QUARN_PREFIX:-}/bin" ] || fail "QUARN_PREFIX/bin is not an installed prefix: '${QUARN_PREFIX:-}'"
SHIM_BIN=$(realpath "$QUARN_PREFIX/bin")
FIXTURES=${QUARN_FIXTURES:?}
CMAKE=${QUARN_CMAKE:-cmake}

# A scratch directory of the test's own, removed however the script ends.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quarn-real.XXXXXX")
WORK=$(realpath "$WORK")
trap 'rm -rf "$WORK"' EXIT

# is_masquerade FILE: FILE is ccache under another name (a link in ccache's masquerade
# directory, such as /usr/lib/ccache/clang), which only passes for the tool it is named after.
is_masquerade() {
    [ "$(basename "$1")" != ccache ] && [ "$(basename "$(realpath -m "$1")")" = ccache ]
}

# find_tool NAME [DIR...]: the first NAME on PATH outside the shims' directory that is not one of
# ccache's masquerade links, else in one of the DIRs (a glob of versioned directories is fine:
# the newest wins); prints its path.
find_tool() {
    local name=$1 dir found=
    shift
    local IFS=:
    for dir in $PATH; do
        [ -n "$dir" ] || continue
        [ "$(realpath -m "$dir")" = "$SHIM_BIN" ] && continue
        is_masquerade "$dir/$name" && continue
        if [ -f "$dir/$name" ] && [ -x "$dir/$name" ]; then
            found=$dir/$name
            break
        fi
    done
    unset IFS
    if [ -z "$found" ]; then
        for dir in $(printf '%s\n' "$@" | sort -rV); do
            if [ -f "$dir/$name" ] && [ -x "$dir/$name" ]; then
                found=$dir/$name
                break
            fi
        done
    fi
    [ -n "$found" ] && echo "$found"
}

# need_tool VAR NAME [DIR...]: sets VAR to the real tool's path, or skips the test.
need_tool() {
    local var=$1 name=$2 path
    shift 2
    path=$(find_tool "$name" "$@") || skip "$name is not installed (looked on PATH and in: ${*:-nothing else})"
    printf -v "$var" '%s' "$path"
}

# join_path DIR...: the directories as one PATH value, each once, in the order given.
join_path() {
    local out= dir
    for dir in "$@"; do
        case ":$out:" in *":$dir:"*) continue ;; esac
        out=${out:+$out:}$dir
    done
    echo "$out"
}

# expect_same WHAT EXPECTED ACTUAL: fails with both values shown when they differ.
expect_same() {
    [ "$2" = "$3" ] || fail "$1 differs
--- expected
$2
--- actual
$3"
}

# run_captured PREFIX CMD...: runs CMD with stdout, stderr and status in PREFIX.out, .err, .rc.
run_captured() {
    local out=$1
    shift
    set +e
    "$@" >"$out.out" 2>"$out.err"
    echo $? >"$out.rc"
    set -e
}

# The real Rust tools live on PATH or in the rustup directory, which a CI PATH may lack.
RUST_DIRS=("${HOME:-}/.cargo/bin")
[ -z "${CARGO_HOME:-}" ] || RUST_DIRS=("$CARGO_HOME/bin" "${RUST_DIRS[@]}")

# need_rust_tool VAR NAME: like need_tool, and the tool must run: a rustup proxy for a component
# that is not installed is there but cannot run.
need_rust_tool() {
    need_tool "$1" "$2" "${RUST_DIRS[@]}"
    "${!1}" --version >/dev/null 2>&1 || skip "$2 is there but does not run: ${!1} --version failed"
}

# Puts the quarn stand-in in DIR, which then holds nothing else.
install_standin() {
    mkdir -p "$1"
    cp "$FIXTURES/standin/quarn" "$1/quarn"
    chmod +x "$1/quarn"
}
