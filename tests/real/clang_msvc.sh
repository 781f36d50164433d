#!/usr/bin/env bash
# MSVC target mode: a `--target` that names an MSVC triple makes `clang` run `clang-cl`. With a
# directory on PATH that offers only clang-cl (no clang), the object can come from clang-cl
# alone; without clang-cl on PATH the run fails even though clang is there.
source "$(dirname "$0")/lib.sh"

need_tool real_clang clang /usr/bin
need_tool real_cl clang-cl /usr/lib/llvm-*/bin
mkdir "$WORK/cl" "$WORK/no-cl" "$WORK/out"
ln -s "$real_cl" "$WORK/cl/clang-cl"
ln -s "$real_clang" "$WORK/no-cl/clang"
# By a relative name: clang-cl reads an argument that starts with "/" as an option.
cp "$FIXTURES/msvc/hello.c" "$WORK/out"
cd "$WORK/out"

# clang-cl 14 warns about the separate form (it knows only the joined one) and takes the triple for
# an input file; it still builds the object, for the MSVC target it defaults to. Whatever it
# says passes through, so the shimmed run must say exactly what clang-cl says when run directly.
for form in "--target=x86_64-pc-windows-msvc" "--target x86_64-pc-windows-msvc"; do
    read -ra target <<<"$form"
    rm -f hello.obj direct.obj
    run_captured direct "$WORK/cl/clang-cl" "${target[@]}" -c hello.c -o hello.obj
    mv hello.obj direct.obj
    run_captured shimmed env PATH="$SHIM_BIN:$WORK/cl" clang "${target[@]}" -c hello.c -o hello.obj
    expect_same "status ($form)" "$(cat direct.rc)" "$(cat shimmed.rc)"
    expect_same "stderr ($form)" "$(cat direct.err)" "$(cat shimmed.err)"
    expect_same "stdout ($form)" "$(cat direct.out)" "$(cat shimmed.out)"
    [ -f hello.obj ] || fail "no hello.obj ($form): $(cat shimmed.err)"
    # A COFF object starts with its machine type: 0x8664, x86-64, little-endian.
    expect_same "COFF machine ($form)" "64 86" "$(od -An -tx1 -N2 hello.obj | xargs)"
    # Only clang-cl asks for the MSVC runtime library in the object's linker directives.
    grep -qa "/DEFAULTLIB:libcmt" hello.obj || fail "hello.obj has no clang-cl linker directives ($form)"
    # Past the header's first 8 bytes, which hold the time of the build.
    cmp -s -i 8 direct.obj hello.obj || fail "hello.obj differs from the object clang-cl makes directly ($form)"
done

run_captured missing env PATH="$SHIM_BIN:$WORK/no-cl" clang --target=x86_64-pc-windows-msvc -c hello.c -o missing.obj
expect_same "status without clang-cl" 127 "$(cat missing.rc)"
expect_same "message without clang-cl" \
    'quarn-clang-shim: detected --target=*-pc-windows-msvc in argv but `clang-cl` is not on PATH' \
    "$(cat missing.err)"
[ ! -e missing.obj ] || fail "an object was built without clang-cl"
echo "MSVC targets ran clang-cl through the shim"
