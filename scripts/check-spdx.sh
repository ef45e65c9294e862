#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# Lists every tracked file whose first three lines carry no SPDX licence line
# and fails if there is one.  Data files (fuzz seeds, test fixtures) and JSON,
# which has no comments, are exempt.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=0
while IFS= read -r f; do
  case "$f" in
    fuzz/corpus/*|tests/data/*|*.json|LICENSE) continue ;;
  esac
  if ! head -n 3 -- "$f" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "no SPDX-License-Identifier line: $f"
    missing=1
  fi
done < <(git ls-files)
exit $missing
