#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# Smoke test of qrvbench: a folder of small files, one quick run, checked output.
# Usage: smoke_test.sh QRVBENCH WORKDIR    (WORKDIR is emptied; it stays for inspection)
set -euo pipefail
bench=$(readlink -f "${1:?usage: smoke_test.sh QRVBENCH WORKDIR}")
work=${2:?usage: smoke_test.sh QRVBENCH WORKDIR}
rm -rf "$work"
mkdir -p "$work/files"
cd "$work"
export LC_ALL=C

# Sizes around the piece boundaries of both buffer settings (8,192 and 65,535).
: > files/empty.bin
for i in $(seq 1 3000); do echo "line $i: the quick brown fox jumps over the lazy dog $((i % 7))"; done > files/text.txt
head -c 8192 files/text.txt > files/piece.txt
head -c 8193 files/text.txt > files/piece_plus_one.txt
head -c 70000 /dev/zero > files/zeros.bin
head -c 20000 /dev/urandom > files/random.bin
head -c 30000 "$bench" > files/binary.bin
touch files/.hidden

status=0
"$bench" --quick --min-ms 1 --tool-mb 1 --work . --markdown=report.md files > report.txt 2> errors.txt || status=$?
if [ "$status" -ne 0 ]; then
  cat report.txt errors.txt
  echo "smoke: qrvbench exited with $status"
  exit 1
fi

# Every file (not the hidden one) and the corpus have a table, in both forms.
for name in binary.bin empty.bin piece.txt piece_plus_one.txt random.bin text.txt zeros.bin corpus; do
  grep -q "^$name (" report.txt || { cat report.txt; echo "smoke: no table for $name"; exit 1; }
  grep -q "^\*\*$name (" report.md || { cat report.md; echo "smoke: no markdown table for $name"; exit 1; }
done
if grep -q "hidden" report.txt; then echo "smoke: the hidden file was measured"; exit 1; fi

# The small build's table and the targets, with the tool timed when this build has it.
grep -q '^\*\*The small build (QRV_SMALL)' report.md || { cat report.md; echo "smoke: no small-build table"; exit 1; }
grep -q '^| compress L7 M2 vs libdeflate-1 | 0.62 | 0.75 | [0-9]' report.md ||
  { cat report.md; echo "smoke: no targets table"; exit 1; }
if grep -q '^- qrvdemo: timed on' report.md; then
  grep -q '^| qrvdemo on a 100 MB file vs the codec alone (wall) |.*| [0-9.]* (1.0 MB: ' report.md ||
    { cat report.md; echo "smoke: no figure for the tool"; exit 1; }
  # A program that exits with 0 but writes no container is caught.
  status=0
  "$bench" --quick --min-ms 1 --tool-mb 1 --work . --tool "$(type -P true)" files \
    > /dev/null 2> errors.txt || status=$?
  [ "$status" -eq 1 ] && grep -q "FAILED qrvdemo: the tool's container" errors.txt ||
    { cat errors.txt; echo "smoke: a tool that writes nothing was not caught ($status)"; exit 1; }
fi

# An earlier report as the reference gives the ratio to the current engine.
"$bench" --quick --min-ms 1 --tool-mb 0 --reference report.md --markdown files > again.md 2> errors.txt ||
  { cat errors.txt; echo "smoke: the run with a reference failed"; exit 1; }
grep -qE '^\| random.bin compress L0 M0 vs the current engine \|.*\| [0-9]+\.[0-9]+ \(.*reference [0-9]' again.md ||
  { cat again.md; echo "smoke: no ratio to the reference run"; exit 1; }

# Refusals: a missing folder and a bad count are usage errors (exit 2).
for args in "$work/no-such-folder" "--reps 0 files" "--reference $work/no-such-report files"; do
  status=0
  # shellcheck disable=SC2086
  "$bench" --quick $args > /dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || { echo "smoke: 'qrvbench $args' exited with $status, not 2"; exit 1; }
done
echo "smoke: ok"
