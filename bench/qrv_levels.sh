#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# The measurements behind qrv's -0 ... -9: for each codec level and mode
# given, the corpus's total compressed size (ratio to its input) and the
# compression speed on one thread (user CPU time, best of RUNS runs), so
# that the presets can be chosen monotone in both.
# Usage: bench/qrv_levels.sh QRVDEMO CORPUS_DIR [RUNS] [LEVEL:MODE ...]
set -euo pipefail
tool=${1:?usage: qrv_levels.sh QRVDEMO CORPUS_DIR [RUNS] [LEVEL:MODE ...]}
corpus=${2:?usage: qrv_levels.sh QRVDEMO CORPUS_DIR [RUNS] [LEVEL:MODE ...]}
runs=${3:-3}
shift $(( $# < 3 ? $# : 3 ))
points=("$@")
if [ ${#points[@]} -eq 0 ]; then
  for level in 0 1 2 3 4 5 6 7 8 10 12 16 24 32 48 64 96 128 192 255; do
    for mode in 0 1 2; do points+=("$level:$mode"); done
  done
fi
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=("$corpus"/*)
total_in=0
for f in "${files[@]}"; do total_in=$((total_in + $(stat -c %s "$f"))); done
printf '%-6s %-5s %12s %7s %9s\n' level mode compressed ratio 'MB/s'
for point in "${points[@]}"; do
  level=${point%:*}
  mode=${point#*:}
  best=
  out=0
  for ((r = 0; r < runs; r++)); do
    start=$(date +%s%N)
    out=0
    for f in "${files[@]}"; do
      "$tool" -q -f -j1 "-p$level" "-m$mode" "$f" "$work/out.qrv" > /dev/null
      out=$((out + $(stat -c %s "$work/out.qrv")))
    done
    ns=$(( $(date +%s%N) - start ))
    if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  awk -v l="$level" -v m="$mode" -v o="$out" -v i="$total_in" -v ns="$best" \
    'BEGIN { printf "%-6s %-5s %12d %7.3f %9.1f\n", l, m, o, i / o, i / 1e6 / (ns / 1e9) }'
done
