#!/usr/bin/env bash
# MSVC target mode: a `--target` that names an MSVC triple makes `clang` run `clang-cl`. With a
# directory on PATH that offers only clang-cl (no clang), the object can come from clang-cl
# alone; without clang-cl on PATH the run fails even though clang is there. clang-cl then reads
# the arguments as clang-cl does, and what the README says of that is shown here: which form of
# `--target` gives an object for the named target, how an absolute source path is read, and what
# becomes of GNU driver options.
source "$(dirname "$0")/lib.sh"

need_tool real_clang clang /usr/bin
need_tool real_cl clang-cl /usr/lib/llvm-*/bin
mkdir "$WORK/cl" "$WORK/no-cl" "$WORK/out"
ln -s "$real_cl" "$WORK/cl/clang-cl"
ln -s "$real_clang" "$WORK/no-cl/clang"
cp "$FIXTURES"/msvc/* "$WORK/out"
cd "$WORK/out"

# A COFF object starts with its machine type, little-endian: 0x8664 is x86-64, 0xAA64 arm64.
machine() { od -An -tx1 -N2 "$1" | xargs; }
# The shims first, then only clang-cl: whatever compiles went through the shim to clang-cl.
shimmed() { env PATH="$SHIM_BIN:$WORK/cl" "$@"; }

# form of --target | COFF machine of the object | clang-cl's warning, if any
# clang-cl 14 knows only the joined form. It ignores a separate "--target" with a warning, takes
# the triple for a linker input, and builds for its default target, x86-64, with status 0.
ignored_target="clang: warning: unknown argument ignored in clang-cl: '--target' [-Wunknown-argument]"
rows=(
    "--target=x86_64-pc-windows-msvc|64 86|"
    "--target x86_64-pc-windows-msvc|64 86|$ignored_target"
    "--target=aarch64-pc-windows-msvc|64 aa|"
    "--target aarch64-pc-windows-msvc|64 86|$ignored_target"
)
for row in "${rows[@]}"; do
    IFS='|' read -r form want_machine want_warning <<<"$row"
    read -ra target <<<"$form"
    rm -f hello.obj direct.obj
    run_captured direct "$WORK/cl/clang-cl" "${target[@]}" -c hello.c -o hello.obj
    mv hello.obj direct.obj
    run_captured shimmed shimmed clang "${target[@]}" -c hello.c -o hello.obj
    # Whatever clang-cl says passes through: the shimmed run says exactly what it says directly.
    expect_same "status ($form)" "$(cat direct.rc)" "$(cat shimmed.rc)"
    expect_same "stderr ($form)" "$(cat direct.err)" "$(cat shimmed.err)"
    expect_same "stdout ($form)" "$(cat direct.out)" "$(cat shimmed.out)"
    expect_same "status of clang-cl ($form)" 0 "$(cat shimmed.rc)"
    [ -f hello.obj ] || fail "no hello.obj ($form): $(cat shimmed.err)"
    expect_same "COFF machine ($form)" "$want_machine" "$(machine hello.obj)"
    if [ -n "$want_warning" ]; then
        grep -qxF "$want_warning" shimmed.err || fail "clang-cl did not warn about the separate form ($form):
$(cat shimmed.err)"
    else
        [ ! -s shimmed.err ] || fail "clang-cl complained about the joined form ($form): $(cat shimmed.err)"
    fi
    # Only clang-cl asks for the MSVC runtime library in the object's linker directives.
    grep -qaF "/DEFAULTLIB:libcmt" hello.obj || fail "hello.obj has no clang-cl linker directives ($form)"
    # Past the header's first 8 bytes, which hold the time of the build.
    cmp -s -i 8 direct.obj hello.obj || fail "hello.obj differs from the object clang-cl makes directly ($form)"
done

# Plain clang stops with an error at the separate form instead.
run_captured plain "$real_clang" --target aarch64-pc-windows-msvc -c hello.c -o plain.o
expect_same "status of plain clang with a separate --target" 1 "$(cat plain.rc)"
grep -qF "clang: error: unsupported option '--target'" plain.err ||
    fail "plain clang accepted a separate --target: $(cat plain.err)"

run_captured missing env PATH="$SHIM_BIN:$WORK/no-cl" clang --target=x86_64-pc-windows-msvc -c hello.c -o missing.obj
expect_same "status without clang-cl" 127 "$(cat missing.rc)"
expect_same "message without clang-cl" \
    'quarn-clang-shim: detected --target=*-pc-windows-msvc in argv but `clang-cl` is not on PATH' \
    "$(cat missing.err)"
[ ! -e missing.obj ] || fail "an object was built without clang-cl"

msvc=--target=x86_64-pc-windows-msvc
shimmed clang "$msvc" -c -Forelative.obj hello.c >/dev/null 2>&1 || fail "hello.c does not compile by a relative name"

# An absolute path that begins with the letters of a clang-cl option is read as that option:
# "/opt/..." is "/o" with a value, so no input file is left. The file is never opened, so it need
# not exist; after "--" the same path is read as an input file.
absent=/opt/quarn-absent/hello.c
run_captured option shimmed clang "$msvc" -c -Foabsolute.obj "$absent"
expect_same "status for $absent" 1 "$(cat option.rc)"
expect_same "stderr for $absent" "clang: error: no input files" "$(cat option.err)"
run_captured input shimmed clang "$msvc" -c -Foabsolute.obj -- "$absent"
grep -qxF "clang: error: no such file or directory: '$absent'" input.err ||
    fail "after --, $absent was not read as an input file: $(cat input.err)"
run_captured absolute shimmed clang "$msvc" -c -Foabsolute.obj -- "$WORK/out/hello.c"
expect_same "status for -- and an absolute path" 0 "$(cat absolute.rc)"
cmp -s -i 8 relative.obj absolute.obj || fail "-- and an absolute path did not build the object a relative name builds"

# GNU driver options in MSVC mode. clang-cl ignores the ones it does not know with a warning.
ignored() { grep -qxF "clang: warning: unknown argument ignored in clang-cl: '$1' [-Wunknown-argument]" "$2"; }
run_captured debug shimmed clang "$msvc" -g -c hello.c -o debug.obj
ignored -g debug.err || fail "-g was not ignored: $(cat debug.err)"
shimmed clang "$msvc" /Z7 -c hello.c -o z7.obj 2>/dev/null
grep -qaF '.debug$S' z7.obj || fail "/Z7 wrote no debug section"
! grep -qaF '.debug$S' debug.obj || fail "-g wrote debug information"

run_captured deps shimmed clang "$msvc" -MF hello.d -c hello.c -o deps.obj
ignored -MF deps.err || fail "-MF was not ignored: $(cat deps.err)"
[ ! -e hello.d ] || fail "-MF wrote a dependency file"

run_captured gnu17 shimmed clang++ "$msvc" -std=gnu++17 -c pinned.cpp -o pinned.obj
ignored -std=gnu++17 gnu17.err || fail "-std=gnu++17 was not ignored: $(cat gnu17.err)"
expect_same "status of C++17 code with -std=gnu++17" 1 "$(cat gnu17.rc)"
shimmed clang++ "$msvc" /std:c++17 -c pinned.cpp -o pinned.obj 2>/dev/null ||
    fail "C++17 code does not compile with /std:c++17"

# -MD and -MT are clang-cl's /MD and /MT: each object names the C runtime it was built for, and
# the last of the two given counts.
for row in "|libcmt" "-MD|msvcrt" "-MD -MT|libcmt"; do
    runtime=${row#*|}
    shimmed clang "$msvc" ${row%|*} -c hello.c -o runtime.obj 2>/dev/null || fail "${row%|*} does not compile"
    expect_same "C runtime for '${row%|*}'" "/DEFAULTLIB:$runtime" "$(grep -aoE '/DEFAULTLIB:(libcmt|msvcrt)' runtime.obj)"
done

# clang-cl takes the language from the file name, whatever name started the shim: clang++ builds
# a .c file as C, and /TP makes it C++.
shimmed clang++ "$msvc" -c c_only.c -o c_only.obj 2>/dev/null || fail "clang++ did not build c_only.c as C"
run_captured as_cxx shimmed clang++ "$msvc" /TP -c c_only.c -o c_only.obj
expect_same "status of c_only.c as C++" 1 "$(cat as_cxx.rc)"
echo "MSVC targets ran clang-cl through the shim"
