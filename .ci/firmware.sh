#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# CI: the codec cross-built for Cortex-M0 and Cortex-M4 with arm-none-eabi-gcc
# (MinSizeRel, -Os, warnings as errors), the default and the small build
# (QRV_SMALL), and a bare-metal link of each against newlib and libgcc alone.
# Prints the flash and stack table and fails when a figure passes its budget.
#
#   flash: text + rodata + data of the engines and codec_init, in bytes
#   stack: the deepest call chain from the entry point, in bytes (frames as
#          gcc reports them with -fstack-usage, chained with
#          -fcallgraph-info; memcpy, memset and libgcc's helpers not included)
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build

# Budgets, in bytes: just over the figures measured when they were set.
declare -A budget=(
  [cortex-m0.default.flash]=23200
  [cortex-m0.default.stack_compress]=736
  [cortex-m0.default.stack_decompress]=512
  [cortex-m0.small.flash]=3100
  [cortex-m0.small.stack_compress]=168
  [cortex-m0.small.stack_decompress]=104
  [cortex-m4.default.flash]=22100
  [cortex-m4.default.stack_compress]=744
  [cortex-m4.default.stack_decompress]=404
  [cortex-m4.small.flash]=2500
  [cortex-m4.small.stack_compress]=148
  [cortex-m4.small.stack_decompress]=96
)

for tool in arm-none-eabi-gcc arm-none-eabi-g++ arm-none-eabi-size arm-none-eabi-nm python3; do
  command -v "$tool" >/dev/null || { echo "firmware.sh: $tool is missing"; exit 1; }
done

# A program that calls the three entry points, linked with --gc-sections,
# no start files and only libc (newlib) and libgcc: any other symbol the
# library needs shows up as an undefined reference.
link_dir=$(mktemp -d)
trap 'rm -rf "$link_dir"' EXIT
cat > "$link_dir/firmware.c" <<'EOF'
#include "qrvlib.h"
static unsigned char work[CODEC_WORK_AREA_SIZE];
static unsigned char in[64], out[128];
void reset_handler(void) {
    const uint8_t *src = in;
    uint8_t *dst = out;
    uint16_t sc = sizeof in, dc = sizeof out;
    codec_init(work);
    codec_compress(&src, &dst, &sc, &dc, work, CODEC_MODE_2 | CODEC_END_BLOCK, 7);
    src = out;
    dst = in;
    sc = (uint16_t)(dst - out);
    dc = sizeof in;
    codec_decompress(&src, &dst, &sc, &dc, work, 0);
    for (;;) {
    }
}
EOF

rows=()
failed=0
for cpu in cortex-m0 cortex-m4; do
  for build in default small; do
    # The presets firmware-m0, firmware-m4, firmware-m0-small, firmware-m4-small.
    preset="firmware-${cpu#cortex-}"
    [ "$build" = small ] && preset="$preset-small"
    dir="build/$preset"
    start=$SECONDS
    cmake --preset "$preset" -DQRV_INSTALL=OFF -DQRV_ARM_FLAGS="-fstack-usage -fcallgraph-info=su" \
      > "$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
    cmake --build --preset "$preset" >> "$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
    report=$(python3 .ci/firmware_report.py arm-none-eabi-size "$dir/codec/CMakeFiles/qrvlib.dir")
    declare -A fig=()
    for kv in $report; do fig[${kv%%=*}]=${kv#*=}; done

    # The link: the image's flash with unused sections dropped, libgcc's
    # helpers included.
    arm-none-eabi-gcc -mcpu="$cpu" -mthumb -Os -ffunction-sections -Icodec/include -c \
      "$link_dir/firmware.c" -o "$link_dir/firmware-$cpu-$build.o"
    arm-none-eabi-gcc -mcpu="$cpu" -mthumb -nostartfiles -Wl,--gc-sections \
      -Wl,-e,reset_handler -Wl,-Map,"$dir/firmware.map" -o "$dir/firmware.elf" \
      "$link_dir/firmware-$cpu-$build.o" "$dir/codec/libqrv.a" -Wl,--start-group -lc -lgcc -Wl,--end-group
    image=$(arm-none-eabi-size -A "$dir/firmware.elf" | awk '$1 ~ /^\.(text|rodata|data)/ {s += $2} END {print s}')
    # What one object of the archive takes from another is not listed.
    defined=$(arm-none-eabi-nm --defined-only "$dir/codec/libqrv.a" | awk 'NF == 3 {print $3}' | sort -u)
    undefined=$(arm-none-eabi-nm -u "$dir/codec/libqrv.a" | awk 'NF == 2 {print $2}' | sort -u |
                comm -23 - <(echo "$defined") | paste -sd, -)

    rows+=("$(printf '| %-9s | %-7s | %6s | %6s | %6s | %4s | %8s | %10s | %8s | %s |' "$cpu" "$build" \
      "${fig[flash]}" "${fig[flash_api]}" "$image" "${fig[ram]}" "${fig[stack_init]}" \
      "${fig[stack_compress]}" "${fig[stack_decompress]}" "$undefined")")
    for key in flash stack_compress stack_decompress; do
      limit=${budget[$cpu.$build.$key]}
      if [ "${fig[$key]}" -gt "$limit" ]; then
        echo "over budget: $cpu $build $key ${fig[$key]} > $limit"
        failed=1
      fi
    done
    echo "-- $cpu $build: $((SECONDS - start)) s (buffer API stack: compress ${fig[stack_compress_buffer]}, decompress ${fig[stack_decompress_buffer]})"
    unset fig
  done
done

# A consumer that builds the codec with its own strict warnings on a 32-bit
# target, where size_t is unsigned int (and some casts are to the same type).
strict=(-std=c++20 -mcpu=cortex-m0 -mthumb -Os -Wall -Wextra -Wconversion -Wold-style-cast -Wuseless-cast -Werror
        -Icodec -Icodec/include)
for small in "" -DQRV_SMALL; do
  for source in codec/*.cpp; do
    arm-none-eabi-g++ "${strict[@]}" $small -c "$source" -o /dev/null ||
      { echo "FAIL: $source ${small:-(default)} under a consumer's strict warnings on Cortex-M0"; failed=1; }
  done
done
echo "-- the codec's sources under -Wconversion -Wold-style-cast -Wuseless-cast -Werror on Cortex-M0"

echo
echo "| core      | build   | flash  | + API  | image  | RAM  | init stk | compr. stk | dec. stk | symbols the archive takes from libc/libgcc |"
echo "|-----------|---------|--------|--------|--------|------|----------|------------|----------|------|"
printf '%s\n' "${rows[@]}"
echo "flash: engines + codec_init, text + rodata + data (bytes); + API: the one-call helpers and the container (buffer_api, one_call_api, container.cpp) besides;"
echo "image: a program calling the three entry points, --gc-sections, libgcc included;"
echo "stack: deepest call chain per entry point, memcpy/memset/libgcc frames not included."
exit $failed
