#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# The library as its users get it, checked from outside the source tree.
#
# A clean clone of the repository (what is committed, nothing else):
#   - runs the README's sample command as written (the release preset, the
#     tool built, run on a sample) and then the README's
#     `cmake --install build/release` (into a DESTDIR), which must install the
#     whole package;
#   - is built in release mode with a packager's hardening flag, with the
#     tests asked for but GoogleTest hidden (the configure must turn them off
#     with one line and build the library, the tool and the examples), and
#     installed with `cmake --install --prefix P` into a temporary prefix
#     other than the configured one.
# Then:
#   - qrv.pc finds the prefix from its own place, and still does after the
#     prefix is moved;
#   - qrvlib.h's QRVLIB_API can be defined by its includer, and its Windows
#     DLL spellings compile (clang for x86_64 Windows, compile only);
#   - the installed shared library exports exactly the functions that qrvlib.h
#     marks QRVLIB_API, and so does a shared object linked from the archive;
#   - the packager's stack protector reached the codec;
#   - pkg-config, the CMake package and the header agree on the version;
#   - both examples (examples/stream_file.c and .cpp) build against the
#     prefix with pkg-config (shared), pkg-config --static with -static, and
#     find_package(qrv 3.1) (static and shared), and against the clone with
#     add_subdirectory from a consumer (CMake 3.22 as its minimum) that
#     compiles everything, the codec included, with strict warnings and
#     -Werror (-Wuseless-cast among them) in its global flags, and owns
#     targets named as this project's used to be (qrv_warnings among them);
#   - every one of those builds round-trips the sample files, and the stream
#     the examples write is the one the installed qrvdemo writes;
#   - libqrv_parallel: the shared library exports exactly the functions that
#     qrv_parallel.h marks QRV_PARALLEL_API, has a soname of its own, and
#     qrv-parallel.pc agrees with the header; a C consumer and a C++ consumer
#     (examples/parallel_compress.c and .cpp) build with pkg-config (shared,
#     and --static with -static) and find_package (static and shared), and
#     with 1, 2 and 8 threads write the stream qrv_compress_buffer writes on
#     one thread;
#   - QRV_BUILD_STATIC=OFF and QRV_BUILD_SHARED=OFF each build, install and
#     export only the other library;
#   - a test fragment that goes missing stops the configure.
#
# Needs cmake, ninja-build, g++, clang, pkg-config, git, libgtest-dev and
# glibc's static libc (libc6-dev) for -static.  Usage: .ci/packaging.sh (from anywhere).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qrv-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "packaging: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

cmake_config=(-G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)

# ---------------------------------------------------------------------------
step "clone of $repo"
if [ -n "$(GIT_OPTIONAL_LOCKS=0 git -C "$repo" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "   (uncommitted changes are not in the clone: this checks the last commit)"
fi
git clone --quiet --no-hardlinks "$repo" "$work/src"
src=$work/src

# ---------------------------------------------------------------------------
# The README's sample command, as the README has it (without its apt-get
# part: CI installed the packages), run in the clone; then the README's
# install command, into a DESTDIR under the work folder.
step "the README's steps: build the tool, run it on a sample, cmake --install build/release"
readme_sample=$(awk '/^To build the tool and run it on a sample/ { found = 1 }
                     found && /^```sh/ { getline; print; exit }' "$src/README.md")
[ -n "$readme_sample" ] || fail "README.md: no sample command after 'To build the tool and run it on a sample'"
readme_sample=$(printf '%s\n' "$readme_sample" | sed -E 's/^apt-get update && apt-get install -y [^&]*&& //')
grep -qF '`cmake --install build/release`' "$src/README.md" ||
  fail "README.md no longer says \`cmake --install build/release\`; this step follows it"
(cd "$src" && bash -c "$readme_sample") > "$work/readme.log" 2>&1 ||
  { cat "$work/readme.log"; fail "the README's sample command failed: $readme_sample"; }
tail -n 1 "$work/readme.log" | grep -qx restored || { cat "$work/readme.log"; fail "the README's sample printed no 'restored'"; }
(cd "$src" && DESTDIR="$work/readme-root" cmake --install build/release) > "$work/readme-install.log" 2>&1 ||
  { cat "$work/readme-install.log"; fail "cmake --install build/release after the README's sample"; }
for f in bin/qrvdemo lib/libqrv.a lib/libqrv.so include/qrvlib.h lib/pkgconfig/qrv.pc lib/cmake/qrv/qrvConfig.cmake \
         share/man/man1/qrvdemo.1 bin/qrv bin/unqrv bin/qrvcat share/man/man1/qrv.1 \
         share/man/man1/unqrv.1 share/man/man1/qrvcat.1 share/bash-completion/completions/qrv \
         share/bash-completion/completions/unqrv share/bash-completion/completions/qrvcat \
         share/doc/qrv/LICENSE share/doc/qrv/NEWS.md share/doc/qrv/format.md; do
  [ -n "$(find "$work/readme-root" -path "*/$f" -print -quit)" ] || fail "the README's install put no $f in place"
done
rm -rf "$src/build" "$work/readme-root"
echo "   $(wc -l < "$work/readme-install.log") lines of install output, the whole package in place"

# -fstack-protector-all, the strongest, gives every function of the codec a
# guard: the check below cannot miss it wherever the code stands.  The
# configure-time prefix is not the install's: the install names its own.
step "release build without GoogleTest, installed with --prefix into a temporary prefix"
prefix=$work/prefix
cmake -S "$src" -B "$work/build" "${cmake_config[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/nonexistent/configured-prefix -DQRV_BUILD_TESTS=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DQRV_BUILD_BENCH=OFF -DQRV_BUILD_EXAMPLES=ON \
  -DCMAKE_C_FLAGS=-fstack-protector-all -DCMAKE_CXX_FLAGS=-fstack-protector-all \
  > "$work/install-configure.log" 2>&1 || { cat "$work/install-configure.log"; fail "configure without GoogleTest"; }
[ "$(grep -c 'GoogleTest not found' "$work/install-configure.log")" = 1 ] ||
  { cat "$work/install-configure.log"; fail "without GoogleTest the configure did not say once that the tests are off"; }
[ ! -e "$work/build/tests" ] || fail "without GoogleTest the build still has the tests"
cmake --build "$work/build" > "$work/install-build.log" || { cat "$work/install-build.log"; exit 1; }
for f in codec/libqrv.a codec/libqrv.so tool/qrvdemo examples/qrv_example_c examples/qrv_example_cpp; do
  [ -e "$work/build/$f" ] || fail "without GoogleTest, $f was not built"
done
cmake --install "$work/build" --prefix "$prefix" > "$work/install.log"
if grep -rq /nonexistent/configured-prefix "$prefix"; then
  grep -rl /nonexistent/configured-prefix "$prefix"
  fail "installed files name the configure-time prefix (above)"
fi

pc=$(find "$prefix" -name qrv.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no qrv.pc under $prefix"
grep -q '^prefix=${pcfiledir}/' "$pc" || fail "qrv.pc does not find its prefix from its place: $(grep '^prefix=' "$pc")"
# Plain pkg-config, no --define-prefix: the file itself leads to the prefix.
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(realpath "$(pkg-config --variable=libdir qrv)")
includedir=$(realpath "$(pkg-config --variable=includedir qrv)")
[ "$(realpath "$(pkg-config --variable=prefix qrv)")" = "$(realpath "$prefix")" ] ||
  fail "qrv.pc's prefix is $(pkg-config --variable=prefix qrv), not $prefix"
for f in "$libdir/libqrv.a" "$libdir/libqrv.so" "$includedir/qrvlib.h" "$includedir/qrvlib.hpp" \
         "$libdir/cmake/qrv/qrvConfig.cmake" "$prefix/bin/qrvdemo"; do
  [ -e "$f" ] || fail "not installed: $f"
done
qrvdemo=$prefix/bin/qrvdemo

# ---------------------------------------------------------------------------
step "exported symbols"
# The functions qrvlib.h declares with QRVLIB_API: its text without comments
# (-fpreprocessed: no macro expanded) and without preprocessor lines, joined
# into one line; the identifier before each declaration's "(".
gcc -fpreprocessed -dD -E -P -x c "$includedir/qrvlib.h" 2>/dev/null | grep -v '^[[:space:]]*#' | tr '\n' ' ' |
  { grep -oE 'QRVLIB_API[^;(]*\(' || true; } |
  sed -E 's/^.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\($/\1/' | sort > "$work/public.txt"
grep -qx codec_init "$work/public.txt" && grep -qx codec_compress "$work/public.txt" &&
  grep -qx codec_decompress "$work/public.txt" ||
  fail "reading qrvlib.h found no codec_init, codec_compress, codec_decompress: $(tr '\n' ' ' < "$work/public.txt")"

exports() { nm -D --defined-only "$1" | awk '{ print $NF }' | sort; }
exports "$libdir/libqrv.so" > "$work/shared.txt"
diff -u "$work/public.txt" "$work/shared.txt" ||
  fail "libqrv.so exports other symbols than qrvlib.h declares (- header, + library)"
# A consumer that links the archive into a shared object of its own exports
# the entry points as well (they are not hidden in the archive), and still
# none of the internals.
gcc -shared -o "$work/libfromarchive.so" -Wl,--whole-archive "$libdir/libqrv.a" -Wl,--no-whole-archive
exports "$work/libfromarchive.so" > "$work/archive.txt"
diff -u "$work/public.txt" "$work/archive.txt" ||
  fail "a shared object linked from libqrv.a exports other symbols than qrvlib.h declares"
echo "   $(wc -l < "$work/public.txt") functions: $(tr '\n' ' ' < "$work/public.txt")"

step "the packager's hardening reached the codec"
nm -D --undefined-only "$libdir/libqrv.so" | grep -qw __stack_chk_fail ||
  fail "libqrv.so has no stack protector although it was built with -fstack-protector-all"

step "one version"
header_version=$(printf '#include <qrvlib.h>\nQRVLIB_VERSION_STRING\n' | gcc -E -P -I"$includedir" - |
                 tail -n 1 | tr -d '" ')
pc_version=$(pkg-config --modversion qrv)
soname=$(readelf -d "$libdir/libqrv.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$pc_version" = "$header_version" ] || fail "qrv.pc says $pc_version, qrvlib.h $header_version"
[ "$soname" = "libqrv.so.${header_version%%.*}" ] || fail "soname $soname for version $header_version"
echo "   $header_version (soname $soname)"

step "qrv.pc after the prefix is moved"
mv "$prefix" "$work/moved"
moved_flags=$(PKG_CONFIG_PATH="${PKG_CONFIG_PATH/#$prefix/$work/moved}" pkg-config --cflags --libs qrv)
for word in $moved_flags; do
  case "$word" in
    -I*|-L*) [ -e "${word:2}" ] && [ "$(realpath "${word:2}")" = "$(realpath "${word:2}")" ] &&
               case "$(realpath "${word:2}")" in "$(realpath "$work/moved")"/*) ;; *) fail "moved: $word";; esac ;;
  esac
done
mv "$work/moved" "$prefix"
echo "   $moved_flags"

# The includer's QRVLIB_API replaces the header's; and the Windows spellings,
# which no compiler of this machine builds for, at least compile (clang's
# x86_64 Windows target, its own freestanding stddef.h and stdint.h).
step "QRVLIB_API: the includer's definition, and the Windows DLL spellings"
declarations=$(grep -c '^QRVLIB_API' "$includedir/qrvlib.h")
marked=$(printf '#define QRVLIB_API QRV_MARK\n#include <qrvlib.h>\n' | gcc -E -P -I"$includedir" -x c - |
         grep -c 'QRV_MARK' || true)
[ "$marked" -ge "$declarations" ] && [ "$declarations" -ge 3 ] ||
  fail "a QRVLIB_API defined before the header reached $marked of $declarations declarations"
printf '#define QRVLIB_API QRV_MARK\n#include <qrvlib.h>\n' | gcc -E -P -I"$includedir" -x c - |
  grep -q visibility && fail "with QRVLIB_API defined by its includer the header still sets a visibility"
windows=(clang --target=x86_64-pc-windows-msvc -ffreestanding -fsyntax-only -I"$includedir" -x c -)
use='#include <qrvlib.h>
void *qrv_entry = (void *)&codec_init;'
for spelling in QRVLIB_DLL_EXPORT QRVLIB_DLL_IMPORT; do
  printf '#define %s\n%s\n' "$spelling" "$use" | "${windows[@]}" -Werror ||
    fail "qrvlib.h with $spelling does not compile for Windows"
done
printf '%s\n' "$use" | "${windows[@]}" -Werror || fail "qrvlib.h (static use) does not compile for Windows"
ir() { printf '%s\n' "$1" | clang --target=x86_64-pc-windows-msvc -ffreestanding -S -emit-llvm -o - -I"$includedir" -x c -; }
ir "#define QRVLIB_DLL_IMPORT
$use" | grep -q 'declare .*dllimport .*@codec_init' || fail "QRVLIB_DLL_IMPORT does not import codec_init"
ir "#define QRVLIB_DLL_EXPORT
#include <qrvlib.h>
void codec_init(void *work) { (void)work; }" | grep -q 'define .*dllexport .*@codec_init' ||
  fail "QRVLIB_DLL_EXPORT does not export codec_init"
if ir "$use" | grep -qE 'dllimport|dllexport'; then fail "qrvlib.h without a DLL macro still imports or exports"; fi
echo "   $declarations declarations; dllexport, dllimport and neither on x86_64-pc-windows-msvc"

# ---------------------------------------------------------------------------
# Sample files: nothing, text, machine code, long runs, and all of them
# several times over (well past one 16-bit count of source).
samples=$work/samples
mkdir -p "$samples"
: > "$samples/empty"
# Whole, then cut: a head that stops reading early would end cat with
# SIGPIPE, which pipefail turns into a failure once the sources pass 1.5 MB.
git -C "$src" ls-files -z -- '*.cpp' '*.h' '*.md' | (cd "$src" && xargs -0 cat) > "$samples/all_text"
head -c 1500000 "$samples/all_text" > "$samples/text"
rm "$samples/all_text"
cp "$qrvdemo" "$samples/binary"
head -c 300000 /dev/zero > "$samples/zeros"
for i in 1 2 3; do cat "$samples/text" "$samples/binary" "$samples/zeros"; done > "$samples/mixed"

# round_trip LABEL C_PROGRAM CPP_PROGRAM: each program restores what it and
# the other compressed, both write the same stream, and that stream is the
# one qrvdemo writes after its magic.
round_trip() {
  local label=$1 c=$2 cpp=$3 out=$work/round-trip/$1 name
  mkdir -p "$out"
  for f in "$samples"/*; do
    name=$(basename "$f")
    "$c" -c "$f" "$out/$name.c.qrv" || fail "$label: $c -c $name"
    "$cpp" -c "$f" "$out/$name.cpp.qrv" || fail "$label: $cpp -c $name"
    cmp -s "$out/$name.c.qrv" "$out/$name.cpp.qrv" || fail "$label: the two programs' streams of $name differ"
    "$c" -d "$out/$name.cpp.qrv" "$out/$name.c.out" || fail "$label: $c -d $name"
    "$cpp" -d "$out/$name.c.qrv" "$out/$name.cpp.out" || fail "$label: $cpp -d $name"
    cmp -s "$f" "$out/$name.c.out" || fail "$label: $name not restored by $c"
    cmp -s "$f" "$out/$name.cpp.out" || fail "$label: $name not restored by $cpp"
    "$qrvdemo" -q -f "$f" "$out/$name.tool.qrv"
    { printf qOrV; cat "$out/$name.c.qrv"; } | cmp -s - "$out/$name.tool.qrv" ||
      fail "$label: the examples' stream of $name is not qrvdemo's"
  done
  echo "   $label: round trips of $(ls "$samples" | tr '\n' ' ')"
}

# needs LABEL PROGRAM SONAME|static: the program is linked as the build means.
linked() {
  local label=$1 program=$2 want=$3 needed
  needed=$(readelf -d "$program" | sed -n 's/.*Shared library: \[\(libqrv[^]]*\)\].*/\1/p')
  if [ "$want" = static ]; then
    [ -z "$needed" ] || fail "$label: $program needs $needed"
  else
    [ "$needed" = "$want" ] || fail "$label: $program needs '${needed}', not $want"
  fi
}

strict_c=(-std=c11 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror)
strict_cpp=(-std=c++20 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
            -Wold-style-cast -Wuseless-cast -Werror)

step "pkg-config, shared"
out=$work/pc-shared
mkdir -p "$out"
# shellcheck disable=SC2046  # pkg-config's words are meant to split
gcc "${strict_c[@]}" "$src/examples/stream_file.c" -o "$out/example_c" $(pkg-config --cflags --libs qrv) \
  -Wl,-rpath,"$libdir"
# shellcheck disable=SC2046
g++ "${strict_cpp[@]}" "$src/examples/stream_file.cpp" -o "$out/example_cpp" $(pkg-config --cflags --libs qrv) \
  -Wl,-rpath,"$libdir"
linked pkg-config-shared "$out/example_c" "$soname"
linked pkg-config-shared "$out/example_cpp" "$soname"
round_trip pkg-config-shared "$out/example_c" "$out/example_cpp"

step "pkg-config --static, -static"
out=$work/pc-static
mkdir -p "$out"
# shellcheck disable=SC2046
gcc "${strict_c[@]}" "$src/examples/stream_file.c" -o "$out/example_c" $(pkg-config --static --cflags --libs qrv) -static
# shellcheck disable=SC2046
g++ "${strict_cpp[@]}" "$src/examples/stream_file.cpp" -o "$out/example_cpp" $(pkg-config --static --cflags --libs qrv) -static
for p in "$out/example_c" "$out/example_cpp"; do
  if readelf -d "$p" 2>/dev/null | grep -q NEEDED; then fail "pkg-config-static: $p is not static"; fi
done
round_trip pkg-config-static "$out/example_c" "$out/example_cpp"

# ---------------------------------------------------------------------------
# examples/CMakeLists.txt is a consumer of its own: find_package(qrv 3.1).
for kind in static shared; do
  step "find_package(qrv 3.1), $kind"
  out=$work/find-$kind
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  cmake -S "$src/examples" -B "$out" "${cmake_config[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DQRV_EXAMPLES_SHARED=$shared -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    > "$out.configure.log" || { cat "$out.configure.log"; fail "find_package($kind): configure"; }
  found=$(sed -n 's/^qrv_DIR:PATH=//p' "$out/CMakeCache.txt")
  [ "$found" = "$libdir/cmake/qrv" ] || fail "find_package found qrv in '$found', not in $libdir/cmake/qrv"
  cmake --build "$out" > "$out.build.log" || { cat "$out.build.log"; fail "find_package($kind): build"; }
  if [ "$kind" = shared ]; then want=$soname; else want=static; fi
  linked "find_package-$kind" "$out/qrv_example_c" "$want"
  linked "find_package-$kind" "$out/qrv_example_cpp" "$want"
  round_trip "find_package-$kind" "$out/qrv_example_c" "$out/qrv_example_cpp"
  ctest --test-dir "$out" --output-on-failure > "$out.ctest.log" || { cat "$out.ctest.log"; fail "find_package($kind): ctest"; }
done

# ---------------------------------------------------------------------------
# libqrv_parallel, from outside.
step "libqrv_parallel: exported symbols, soname, qrv-parallel.pc"
for f in "$libdir/libqrv_parallel.a" "$libdir/libqrv_parallel.so" "$includedir/qrv_parallel.h" \
         "$includedir/qrv_parallel.hpp" "$libdir/pkgconfig/qrv-parallel.pc"; do
  [ -e "$f" ] || fail "not installed: $f"
done
gcc -fpreprocessed -dD -E -P -x c "$includedir/qrv_parallel.h" 2>/dev/null | grep -v '^[[:space:]]*#' | tr '\n' ' ' |
  { grep -oE 'QRV_PARALLEL_API[^;(]*\(' || true; } |
  sed -E 's/^.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\($/\1/' | sort > "$work/parallel-public.txt"
for f in qrv_parallel_compress_buffer qrv_parallel_write_container qrv_parallel_decompress_buffer \
         qrv_parallel_decompress_stream; do
  grep -qx $f "$work/parallel-public.txt" ||
    fail "reading qrv_parallel.h found no $f: $(tr '\n' ' ' < "$work/parallel-public.txt")"
done
exports "$libdir/libqrv_parallel.so" > "$work/parallel-shared.txt"
diff -u "$work/parallel-public.txt" "$work/parallel-shared.txt" ||
  fail "libqrv_parallel.so exports other symbols than qrv_parallel.h declares (- header, + library)"
parallel_soname=$(readelf -d "$libdir/libqrv_parallel.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$parallel_soname" = "libqrv_parallel.so.${header_version%%.*}" ] ||
  fail "libqrv_parallel's soname is $parallel_soname for version $header_version"
[ "$(pkg-config --modversion qrv-parallel)" = "$header_version" ] ||
  fail "qrv-parallel.pc says $(pkg-config --modversion qrv-parallel), qrvlib.h $header_version"
pkg-config --print-requires qrv-parallel | grep -qx qrv || fail "qrv-parallel.pc does not require qrv"
pkg-config --static --libs qrv-parallel | grep -qw -- -pthread || fail "qrv-parallel.pc: no -pthread for static links"
echo "   $(wc -l < "$work/parallel-public.txt") functions: $(tr '\n' ' ' < "$work/parallel-public.txt")"
echo "   soname $parallel_soname"

# The one-thread stream of every sample, from the codec's example (its
# stream is qrv_compress_buffer's for level 7, mode 2, one block).
mkdir -p "$work/one-thread"
for f in "$samples"/*; do
  "$work/pc-shared/example_c" -c "$f" "$work/one-thread/$(basename "$f")" || fail "one-thread stream of $f"
done

# parallel_runs LABEL C_PROGRAM CPP_PROGRAM: with 1, 2 and 8 threads both
# write every sample's one-thread stream (and check it themselves).
parallel_runs() {
  local label=$1 c=$2 cpp=$3 out=$work/parallel/$1 name t
  mkdir -p "$out"
  for f in "$samples"/*; do
    name=$(basename "$f")
    for t in 1 2 8; do
      "$c" $t "$f" "$out/$name.c.$t" > /dev/null || fail "$label: $c $t $name"
      "$cpp" $t "$f" "$out/$name.cpp.$t" > /dev/null || fail "$label: $cpp $t $name"
      cmp -s "$out/$name.c.$t" "$work/one-thread/$name" || fail "$label: $name on $t threads (C) is not the one-thread stream"
      cmp -s "$out/$name.cpp.$t" "$work/one-thread/$name" || fail "$label: $name on $t threads (C++) is not the one-thread stream"
    done
  done
  echo "   $label: 1, 2 and 8 threads on $(ls "$samples" | tr '\n' ' ')"
}

# parallel_linked LABEL PROGRAM shared|static
parallel_linked() {
  local needed
  needed=$(readelf -d "$2" | sed -n 's/.*Shared library: \[\(libqrv[^]]*\)\].*/\1/p' | sort | tr '\n' ' ')
  if [ "$3" = static ]; then
    [ -z "$needed" ] || fail "$1: $2 needs $needed"
  else
    [ "$needed" = "$soname $parallel_soname " ] || fail "$1: $2 needs '$needed', not $soname and $parallel_soname"
  fi
}

step "libqrv_parallel: pkg-config, shared"
out=$work/parallel-pc-shared
mkdir -p "$out"
# shellcheck disable=SC2046
gcc "${strict_c[@]}" "$src/examples/parallel_compress.c" -o "$out/parallel_c" \
  $(pkg-config --cflags --libs qrv-parallel) -Wl,-rpath,"$libdir"
# shellcheck disable=SC2046
g++ "${strict_cpp[@]}" "$src/examples/parallel_compress.cpp" -o "$out/parallel_cpp" \
  $(pkg-config --cflags --libs qrv-parallel) -Wl,-rpath,"$libdir"
parallel_linked parallel-pkg-config-shared "$out/parallel_c" shared
parallel_linked parallel-pkg-config-shared "$out/parallel_cpp" shared
parallel_runs parallel-pkg-config-shared "$out/parallel_c" "$out/parallel_cpp"

step "libqrv_parallel: pkg-config --static, -static"
out=$work/parallel-pc-static
mkdir -p "$out"
# shellcheck disable=SC2046
gcc "${strict_c[@]}" "$src/examples/parallel_compress.c" -o "$out/parallel_c" \
  $(pkg-config --static --cflags --libs qrv-parallel) -static
# shellcheck disable=SC2046
g++ "${strict_cpp[@]}" "$src/examples/parallel_compress.cpp" -o "$out/parallel_cpp" \
  $(pkg-config --static --cflags --libs qrv-parallel) -static
for p in "$out/parallel_c" "$out/parallel_cpp"; do
  if readelf -d "$p" 2>/dev/null | grep -q NEEDED; then fail "parallel-pkg-config-static: $p is not static"; fi
done
parallel_runs parallel-pkg-config-static "$out/parallel_c" "$out/parallel_cpp"

for kind in static shared; do
  step "libqrv_parallel: find_package(qrv 3.1), $kind"
  out=$work/find-$kind
  [ -x "$out/qrv_example_parallel_c" ] || fail "find_package($kind) built no qrv_example_parallel_c"
  parallel_linked "parallel-find_package-$kind" "$out/qrv_example_parallel_c" $kind
  parallel_linked "parallel-find_package-$kind" "$out/qrv_example_parallel_cpp" $kind
  parallel_runs "parallel-find_package-$kind" "$out/qrv_example_parallel_c" "$out/qrv_example_parallel_cpp"
done

# ---------------------------------------------------------------------------
step "add_subdirectory of the clone, a consumer with strict warnings as errors everywhere"
consumer=$work/consumer
mkdir -p "$consumer"
cat > "$consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.22)
project(consumer LANGUAGES C CXX)
set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# A target of the consumer's own under the name the qrv project once gave
# its warnings, made before the add_subdirectory and used after it.
add_library(qrv_warnings INTERFACE)
target_compile_definitions(qrv_warnings INTERFACE CONSUMER_WARNINGS=1)

add_subdirectory("${QRV_SOURCE_DIR}" qrv)

# Target names the qrv project once used for its tool, benchmark and
# benchmark corpus: they are the consumer's to use.
add_executable(qrvdemo "${QRV_SOURCE_DIR}/examples/stream_file.c")
target_link_libraries(qrvdemo PRIVATE qrv::qrvlib qrv_warnings)
add_executable(tool_overhead "${QRV_SOURCE_DIR}/examples/stream_file.cpp")
target_link_libraries(tool_overhead PRIVATE qrv::qrvlib)
add_executable(qrvbench "${QRV_SOURCE_DIR}/examples/stream_file.c")
target_link_libraries(qrvbench PRIVATE qrv::qrvlib_shared)
add_executable(qrvdemo_core "${QRV_SOURCE_DIR}/examples/stream_file.cpp")
target_link_libraries(qrvdemo_core PRIVATE qrv::qrvlib_shared)
add_custom_target(corpus ALL COMMAND "${CMAKE_COMMAND}" -E echo "a corpus of the consumer" VERBATIM)
EOF
# The consumer's strict warnings and -Werror for everything it builds, the
# codec included (CMAKE_<LANG>_FLAGS): the codec must pass them.
strict="-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror"
cmake -S "$consumer" -B "$consumer/build" "${cmake_config[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DQRV_SOURCE_DIR="$src" -DCMAKE_C_FLAGS="$strict" \
  -DCMAKE_CXX_FLAGS="$strict -Wold-style-cast -Wuseless-cast" > "$consumer/configure.log" 2>&1 ||
  { cat "$consumer/configure.log"; fail "add_subdirectory: configure"; }
cmake --build "$consumer/build" > "$consumer/build.log" 2>&1 ||
  { cat "$consumer/build.log"; fail "add_subdirectory: build"; }
ninja -C "$consumer/build" -t commands > "$consumer/commands.txt"
grep -E -- '-c [^ ]*/codec/[A-Za-z0-9_/]+\.cpp' "$consumer/commands.txt" > "$consumer/codec-commands.txt" ||
  fail "add_subdirectory: no compile command for the codec"
grep -q -- '-Wuseless-cast' "$consumer/codec-commands.txt" ||
  fail "add_subdirectory: the consumer's CMAKE_CXX_FLAGS did not reach the codec"
# The consumer's -Werror, once, and none of the project's own.
while IFS= read -r line; do
  n=$(grep -o -- '-Werror' <<< "$line" | wc -l)
  [ "$n" = 1 ] || fail "add_subdirectory: -Werror $n times in a codec command (the project adds its own): $line"
done < "$consumer/codec-commands.txt"
if grep -q -- '-pedantic-errors' "$consumer/codec-commands.txt"; then
  fail "add_subdirectory: the project makes the codec's warnings errors"
fi
# Only the library: no tool, benchmark, tests, fuzzers or examples of ours.
if ninja -C "$consumer/build" -t targets all | grep -E '(^|/)qrv/(tool|bench|tests|fuzz|examples)/'; then
  fail "add_subdirectory: builds more of qrv than the library"
fi
echo "   the codec built under the consumer's -Werror, -Wuseless-cast among its warnings"
b=$consumer/build
linked add_subdirectory "$b/qrvdemo" static
linked add_subdirectory "$b/qrvbench" "$soname"
round_trip add_subdirectory-static "$b/qrvdemo" "$b/tool_overhead"
round_trip add_subdirectory-shared "$b/qrvbench" "$b/qrvdemo_core"

# ---------------------------------------------------------------------------
# QRV_BUILD_STATIC=OFF and QRV_BUILD_SHARED=OFF, the library alone: only the
# other library is built, installed and in the CMake package.
for kind in static shared; do
  step "QRV_BUILD_${kind^^}=OFF: the library alone"
  out=$work/no-$kind
  cmake -S "$src" -B "$out/build" "${cmake_config[@]}" -DCMAKE_BUILD_TYPE=Release -DQRV_BUILD_${kind^^}=OFF \
    -DQRV_BUILD_TOOL=OFF -DQRV_BUILD_TESTS=OFF -DQRV_BUILD_EXAMPLES=OFF -DQRV_BUILD_BENCH=OFF \
    > "$out.log" 2>&1 || { cat "$out.log"; fail "QRV_BUILD_${kind^^}=OFF: configure"; }
  cmake --build "$out/build" >> "$out.log" 2>&1 || { cat "$out.log"; fail "QRV_BUILD_${kind^^}=OFF: build"; }
  cmake --install "$out/build" --prefix "$out/prefix" >> "$out.log"
  if [ "$kind" = static ]; then unwanted='libqrv\.a' wanted='libqrv\.so' target=qrv::qrvlib_shared
  else unwanted='libqrv\.so' wanted='libqrv\.a' target=qrv::qrvlib; fi
  built=$(find "$out/build" "$out/prefix" -name 'libqrv*' -printf '%f\n' | sort -u | tr '\n' ' ')
  grep -qE "$unwanted" <<< "$built" && fail "QRV_BUILD_${kind^^}=OFF built or installed $built"
  grep -qE "$wanted" <<< "$built" || fail "QRV_BUILD_${kind^^}=OFF: no $wanted among $built"
  package=$(grep -ho 'qrv::qrvlib[a-z_]*' "$out/prefix"/lib*/cmake/qrv/qrvTargets.cmake | sort -u | tr '\n' ' ')
  [ "$package" = "$target " ] || fail "QRV_BUILD_${kind^^}=OFF: the CMake package has $package"
  echo "   $built; the CMake package: $package"
done

# ---------------------------------------------------------------------------
step "a renamed test fragment stops the configure"
mv "$src/tests/codec/decoder.cmake" "$src/tests/codec/decoder-renamed.cmake"
if cmake -S "$src" -B "$work/renamed" "${cmake_config[@]}" -DQRV_BUILD_TOOL=OFF -DQRV_BUILD_BENCH=OFF \
     -DQRV_BUILD_EXAMPLES=OFF > "$work/renamed.log" 2>&1; then
  fail "configure went on without tests/codec/decoder.cmake"
fi
grep -q 'decoder\.cmake' "$work/renamed.log" || { cat "$work/renamed.log"; fail "the configure failed, but not over decoder.cmake"; }
mv "$src/tests/codec/decoder-renamed.cmake" "$src/tests/codec/decoder.cmake"

echo "packaging: all checks passed"
