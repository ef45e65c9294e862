#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# The qrv Python package: installed as the README says into a virtual
# environment over Debian's /usr/bin/python3 (which sees Debian's pybind11,
# setuptools, pytest and hypothesis; the system interpreter itself is
# externally managed), then its tests, the 2 GiB stream among them, against
# the qrvdemo that the README's test command built, and the overhead over
# the C library's one-call functions.  Nothing is downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/release/tool/qrvdemo ] || { echo "build/release/tool/qrvdemo is missing: run the README test command first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INDEX=1
# Warnings are errors here, as in the presets (never for a user's install).
CFLAGS=-Werror "$work/venv/bin/pip" install --quiet --no-build-isolation ./python
# pytest ends with 5 when it collects no test, which fails this script too.
QRV_REQUIRE_QRVDEMO=1 QRVDEMO=build/release/tool/qrvdemo \
  "$work/venv/bin/python" -m pytest python/tests --run-slow -p no:cacheprovider -q
"$work/venv/bin/python" python/benchmarks/overhead.py build/release/codec/libqrv.so
