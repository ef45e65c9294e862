#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# CI: the codec tests (tests/codec) built for s390x, a big-endian host, with
# Debian's cross compiler and run under qemu-user, the default and the small
# build (QRV_SMALL).  GoogleTest is built first from /usr/src/googletest with
# the same compiler.  The streams and work areas must come out byte for byte
# as on x86-64: the pinning test, the model comparisons and the split tests
# say so.  Tests labelled `slow` (whole real files) are left to the native
# runs.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build

jobs=${QRV_CI_JOBS:-$(nproc)}
for tool in s390x-linux-gnu-g++ s390x-linux-gnu-gcc qemu-s390x; do
  command -v "$tool" >/dev/null || { echo "big-endian.sh: $tool is missing"; exit 1; }
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "big-endian.sh: /usr/src/googletest is missing"; exit 1; }

toolchain="$PWD/cmake/s390x-linux-gnu.cmake"
# The prefix the s390x presets look in (CMAKE_PREFIX_PATH).
gtest_build=build/s390x-gtest
gtest_prefix="$PWD/build/s390x-gtest/install"

start=$SECONDS
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest_build/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" > "$gtest_build.log" 2>&1 ||
    { cat "$gtest_build.log"; exit 1; }
  cmake --build "$gtest_build/build" -j "$jobs" >> "$gtest_build.log" 2>&1 || { cat "$gtest_build.log"; exit 1; }
  cmake --install "$gtest_build/build" >> "$gtest_build.log" 2>&1 || { cat "$gtest_build.log"; exit 1; }
fi
echo "-- GoogleTest for s390x: $((SECONDS - start)) s"

for preset in s390x s390x-small; do
  dir="build/$preset"
  start=$SECONDS
  cmake --preset "$preset" > "$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  cmake --build --preset "$preset" -j "$jobs" >> "$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  built=$((SECONDS - start))
  # The tests must really be big-endian programs, or this run proves nothing.
  readelf -h "$dir/tests/codec/qrv_codec_tests" | grep -q 'big endian' ||
    { echo "big-endian.sh: $dir/tests/codec/qrv_codec_tests is not a big-endian program"; exit 1; }
  # QRV_CI_TEST_CPUS (a taskset list) keeps the emulated runs on given cores.
  ${QRV_CI_TEST_CPUS:+taskset -c "$QRV_CI_TEST_CPUS"} ctest --preset "$preset" -j "$jobs" \
    > "$dir.test.log" 2>&1 || { tail -n 60 "$dir.test.log"; exit 1; }
  echo "-- $preset: built in $built s, tested in $((SECONDS - start - built)) s: $(grep -E 'tests passed' "$dir.test.log")"
done
