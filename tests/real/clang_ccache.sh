#!/usr/bin/env bash
# ccache with the Clang shim. In front of the links as a launcher it hits its cache. Its
# masquerade directory on PATH together with the shims' directory hands a call back and forth
# without end, unless CCACHE_PATH names the real compilers' directory. By default it knows the
# compiler by the file it runs, the shim, so another real compiler behind the shim gets the
# first one's objects; compiler_check "%compiler% -v" asks the real compiler instead.
source "$(dirname "$0")/lib.sh"

need_tool ccache ccache /usr/bin
need_tool real_clang clang /usr/bin
need_tool real_clangxx clang++ /usr/bin
need_tool make make /usr/bin

# A cache and a configuration of the test's own: neither the user's nor the system's is read.
while read -r var; do unset "$var"; done < <(compgen -e | grep '^CCACHE_' || true)
export CCACHE_DIR=$WORK/cache CCACHE_CONFIGPATH=$WORK/ccache.conf CCACHE_LOGFILE=$WORK/ccache.log
: >"$CCACHE_CONFIGPATH"
"$ccache" --print-stats >/dev/null 2>&1 ||
    skip "$("$ccache" --version | head -n1) has no --print-stats to read its counters"
counter() { "$ccache" --print-stats | awk -F'\t' -v name="$1" '$1 == name { print $2 }'; }
counters() { echo "misses $(counter cache_miss), direct hits $(counter direct_cache_hit)"; }
fresh_cache() { rm -rf "$CCACHE_DIR" "$CCACHE_LOGFILE"; }

real_dir=$(dirname "$real_clang")
rest=$(join_path "$real_dir" "$(dirname "$real_clangxx")" "$(dirname "$make")" /usr/bin /bin)
cp "$FIXTURES/c/hello.c" "$FIXTURES/ccache/which.c" "$WORK"
cd "$WORK"
"$real_clang" -c hello.c -o direct.o

# CC="ccache DIR/bin/clang": the second call is a hit, and both objects are the direct one.
fresh_cache
for i in 1 2; do
    env "PATH=$SHIM_BIN:$rest" "$ccache" "$SHIM_BIN/clang" -c hello.c -o launched$i.o ||
        fail "ccache $SHIM_BIN/clang failed"
    cmp -s direct.o launched$i.o || fail "the object of call $i through ccache differs from the direct one"
done
expect_same "counters after two calls" "misses 1, direct hits 1" "$(counters)"

# CMAKE_<LANG>_COMPILER_LAUNCHER=ccache: after a clean, every compilation is a hit.
fresh_cache
export PATH=$SHIM_BIN:$rest
"$CMAKE" -S "$FIXTURES/cmake" -B cmake -G "Unix Makefiles" -DCMAKE_MAKE_PROGRAM="$make" \
    -DCMAKE_C_COMPILER="$SHIM_BIN/clang" -DCMAKE_CXX_COMPILER="$SHIM_BIN/clang++" \
    -DCMAKE_C_COMPILER_LAUNCHER="$ccache" -DCMAKE_CXX_COMPILER_LAUNCHER="$ccache" >cmake.log 2>&1 ||
    fail "configure failed:
$(cat cmake.log)"
"$CMAKE" --build cmake >build.log 2>&1 || fail "first build failed:
$(cat build.log)"
"$ccache" --zero-stats >/dev/null
"$CMAKE" --build cmake --target clean >/dev/null
"$CMAKE" --build cmake -- VERBOSE=1 >build.log 2>&1 || fail "second build failed:
$(cat build.log)"
grep -q "^$ccache $SHIM_BIN/clang " build.log || fail "C was not compiled by ccache through the link:
$(cat build.log)"
grep -q "^$ccache $SHIM_BIN/clang++ " build.log || fail "C++ was not compiled by ccache through the link"
expect_same "counters of the build after a clean" "misses 0, direct hits 2" "$(counters)"
case $(cmake/shimmed) in "sum 10, built by "*) ;; *) fail "the program built from the cache does not run" ;; esac
export PATH=$rest

# The masquerade directory: a link named clang to ccache.
mkdir masq
ln -s "$ccache" masq/clang
rounds() {
    if [ -f "$CCACHE_LOGFILE" ]; then grep -c "=== CCACHE .* STARTED" "$CCACHE_LOGFILE" || true; else echo 0; fi
}

# setup | PATH | the call: clang by name, or the launcher form
rows=(
    "masquerade directory first|$WORK/masq:$SHIM_BIN:$rest|name"
    "DIR/bin first|$SHIM_BIN:$WORK/masq:$rest|name"
    "launcher form with the masquerade directory on PATH|$SHIM_BIN:$WORK/masq:$rest|launcher"
)
for row in "${rows[@]}"; do
    IFS='|' read -r setup path form <<<"$row"
    call=(clang)
    [ "$form" = name ] || call=("$ccache" "$SHIM_BIN/clang")

    # Without CCACHE_PATH the call never ends: it is stopped once ccache has started 20 times.
    fresh_cache
    rm -f masq.o
    env "PATH=$path" timeout 60 "${call[@]}" -c hello.c -o masq.o >masq.out 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null && [ "$(rounds)" -lt 20 ]; do sleep 0.1; done
    if kill "$pid" 2>/dev/null; then
        wait "$pid" || true
        [ "$(rounds)" -ge 20 ] || fail "$setup: the call did not end, but ccache started only $(rounds) times"
    else
        wait "$pid" && rc=0 || rc=$?
        fail "$setup: the call ended with status $rc after $(rounds) starts of ccache:
$(cat masq.out)"
    fi
    echo "$setup: stopped after $(rounds) starts of ccache"

    fresh_cache
    rm -f masq.o
    env "PATH=$path" "CCACHE_PATH=$real_dir" timeout 60 "${call[@]}" -c hello.c -o masq.o ||
        fail "$setup, with CCACHE_PATH: the call failed"
    cmp -s direct.o masq.o || fail "$setup, with CCACHE_PATH: the object differs from the direct one"
done

# A second real compiler: the first with a macro of its own, which says so when asked -v.
mkdir second
cat >second/clang <<SCRIPT
#!/bin/sh
case " \$* " in *" -v "*) echo "second compiler: $real_clang -DQUARN_SECOND" >&2 ;; esac
exec "$real_clang" -DQUARN_SECOND "\$@"
SCRIPT
chmod +x second/clang
"$real_clang" -c which.c -o first.o
second/clang -c which.c -o second.o
cmp -s first.o second.o && fail "the two compilers made the same object"

# compiler_check | the object the second compiler gets from ccache | counters
rows=(
    "mtime|first|misses 1, direct hits 1"
    "content|first|misses 1, direct hits 1"
    "%compiler% -v|second|misses 2, direct hits 0"
)
for row in "${rows[@]}"; do
    IFS='|' read -r check expected count <<<"$row"
    fresh_cache
    export CCACHE_COMPILERCHECK=$check
    for compiler in first second; do
        dirs=$SHIM_BIN:$rest
        [ "$compiler" = first ] || dirs=$SHIM_BIN:$WORK/second:$rest
        env "PATH=$dirs" "$ccache" "$SHIM_BIN/clang" -c which.c -o which.o ||
            fail "$check: the $compiler compiler failed through ccache"
        cmp -s which.o $compiler.o && got=$compiler || got=neither
        cmp -s which.o first.o && got=first
        want=$expected
        [ "$compiler" = second ] || want=first
        expect_same "compiler_check $check: the $compiler compiler's object is that of" "$want" "$got"
    done
    expect_same "compiler_check $check: counters" "$count" "$(counters)"
    echo "compiler_check $check: the second compiler got the object of the $expected"
done
unset CCACHE_COMPILERCHECK
