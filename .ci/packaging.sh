#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# The library as its users get it, checked from outside the source tree.
#
# A clean clone of the repository (what is committed, nothing else) is built
# in release mode with a packager's hardening flag and installed into a
# temporary prefix.  Then:
#   - the installed shared library exports exactly the functions that qrvlib.h
#     marks QRVLIB_API, and so does a shared object linked from the archive;
#   - the packager's stack protector reached the codec;
#   - pkg-config, the CMake package and the header agree on the version;
#   - both examples (examples/stream_file.c and .cpp) build against the
#     prefix with pkg-config (shared), pkg-config --static with -static, and
#     find_package(qrv 3.1) (static and shared), and against the clone with
#     add_subdirectory from a consumer that compiles its own code with strict
#     warnings as errors, the codec with its extra warnings but without
#     -Werror, and owns targets named as this project's used to be;
#   - every one of those builds round-trips the sample files, and the stream
#     the examples write is the one the installed qrvdemo writes;
#   - a test fragment that goes missing stops the configure.
#
# Needs cmake, ninja-build, g++, pkg-config, git, libgtest-dev and glibc's
# static libc (libc6-dev) for -static.  Usage: .ci/packaging.sh (from anywhere).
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
# -fstack-protector-all, the strongest, gives every function of the codec a
# guard: the check below cannot miss it wherever the code stands.
step "release build, installed into a temporary prefix"
prefix=$work/prefix
cmake -S "$src" -B "$work/build" "${cmake_config[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DQRV_BUILD_TESTS=OFF -DQRV_BUILD_BENCH=OFF \
  -DQRV_BUILD_EXAMPLES=OFF -DCMAKE_C_FLAGS=-fstack-protector-all \
  -DCMAKE_CXX_FLAGS=-fstack-protector-all > "$work/install-configure.log"
cmake --build "$work/build" > "$work/install-build.log" || { cat "$work/install-build.log"; exit 1; }
cmake --install "$work/build" > "$work/install.log"

pc=$(find "$prefix" -name qrv.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no qrv.pc under $prefix"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir qrv)
includedir=$(pkg-config --variable=includedir qrv)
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

# ---------------------------------------------------------------------------
# Sample files: nothing, text, machine code, long runs, and all of them
# several times over (well past one 16-bit count of source).
samples=$work/samples
mkdir -p "$samples"
: > "$samples/empty"
git -C "$src" ls-files -z -- '*.cpp' '*.h' '*.md' | (cd "$src" && xargs -0 cat) | head -c 1500000 > "$samples/text"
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
step "add_subdirectory of the clone, a consumer with strict warnings"
consumer=$work/consumer
mkdir -p "$consumer"
cat > "$consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES C CXX)
set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_subdirectory("${QRV_SOURCE_DIR}" qrv)

# This consumer's own code: strict warnings, and errors.
set(strict -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast> $<$<COMPILE_LANGUAGE:CXX>:-Wuseless-cast> -Werror)

# Target names the qrv project once used for its tool, benchmark and
# benchmark corpus: they are the consumer's to use.
add_executable(qrvdemo "${QRV_SOURCE_DIR}/examples/stream_file.c")
target_link_libraries(qrvdemo PRIVATE qrv::qrvlib)
add_executable(tool_overhead "${QRV_SOURCE_DIR}/examples/stream_file.cpp")
target_link_libraries(tool_overhead PRIVATE qrv::qrvlib)
add_executable(qrvbench "${QRV_SOURCE_DIR}/examples/stream_file.c")
target_link_libraries(qrvbench PRIVATE qrv::qrvlib_shared)
add_executable(qrvdemo_core "${QRV_SOURCE_DIR}/examples/stream_file.cpp")
target_link_libraries(qrvdemo_core PRIVATE qrv::qrvlib_shared)
add_custom_target(corpus ALL COMMAND "${CMAKE_COMMAND}" -E echo "a corpus of the consumer" VERBATIM)
foreach(target qrvdemo tool_overhead qrvbench qrvdemo_core)
  target_compile_options(${target} PRIVATE ${strict})
endforeach()
EOF
# The same extra warnings for everything, the codec included (the consumer
# asks for that through CMAKE_<LANG>_FLAGS): warnings there, never errors.
extra="-Wconversion -Wsign-conversion -Wshadow"
cmake -S "$consumer" -B "$consumer/build" "${cmake_config[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DQRV_SOURCE_DIR="$src" -DCMAKE_C_FLAGS="$extra" \
  -DCMAKE_CXX_FLAGS="$extra -Wold-style-cast -Wuseless-cast" > "$consumer/configure.log" ||
  { cat "$consumer/configure.log"; fail "add_subdirectory: configure"; }
cmake --build "$consumer/build" > "$consumer/build.log" 2>&1 ||
  { cat "$consumer/build.log"; fail "add_subdirectory: build"; }
ninja -C "$consumer/build" -t commands > "$consumer/commands.txt"
grep -E -- '-c [^ ]*/codec/[A-Za-z0-9_]+\.cpp' "$consumer/commands.txt" > "$consumer/codec-commands.txt" ||
  fail "add_subdirectory: no compile command for the codec"
if grep -E -- '-Werror|-pedantic-errors' "$consumer/codec-commands.txt"; then
  fail "add_subdirectory: the codec is compiled with warnings as errors"
fi
grep -q -- '-Wuseless-cast' "$consumer/codec-commands.txt" ||
  fail "add_subdirectory: the consumer's CMAKE_CXX_FLAGS did not reach the codec"
# Only the library: no tool, benchmark, tests, fuzzers or examples of ours.
if ninja -C "$consumer/build" -t targets all | grep -E '(^|/)qrv/(tool|bench|tests|fuzz|examples)/'; then
  fail "add_subdirectory: builds more of qrv than the library"
fi
echo "   the codec: $(grep -c 'warning:' "$consumer/build.log" || true) warnings under the consumer's flags, no -Werror"
b=$consumer/build
linked add_subdirectory "$b/qrvdemo" static
linked add_subdirectory "$b/qrvbench" "$soname"
round_trip add_subdirectory-static "$b/qrvdemo" "$b/tool_overhead"
round_trip add_subdirectory-shared "$b/qrvbench" "$b/qrvdemo_core"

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
