# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""Shared fixtures: the qrvdemo binary to compare with, sample data, the
slow-test switch and the figures printed at the end of the run."""
import os
import random
import shutil
import subprocess
from pathlib import Path

import pytest

import qrv

REPO = Path(__file__).resolve().parents[2]
_figures = []

if not hasattr(qrv, "_qrv"):
    raise RuntimeError("the qrv package under test has no compiled part: install it "
                       "(pip install ./python --no-build-isolation) and run pytest from "
                       "outside python/")


def pytest_addoption(parser):
    parser.addoption("--run-slow", action="store_true", help="also run the tests marked slow")


def pytest_collection_modifyitems(config, items):
    if config.getoption("--run-slow"):
        return
    skip = pytest.mark.skip(reason="slow: run with --run-slow")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)


def pytest_terminal_summary(terminalreporter):
    if _figures:
        terminalreporter.section("qrv figures")
        for line in _figures:
            terminalreporter.write_line(line)


@pytest.fixture
def report_figure():
    """Prints a line in the summary at the end of the run."""
    return _figures.append


def _find_qrvdemo():
    named = os.environ.get("QRVDEMO")
    if named:
        return named
    for candidate in (REPO / "build" / "release" / "tool" / "qrvdemo", shutil.which("qrvdemo")):
        if candidate and Path(candidate).is_file():
            return str(candidate)
    return None


class Qrvdemo:
    """Runs the qrvdemo tool on files."""

    def __init__(self, path, directory):
        self.path = path
        self.directory = directory
        self._count = 0

    def _fresh(self, suffix):
        self._count += 1
        return self.directory / f"f{self._count}{suffix}"

    def run(self, *args):
        return subprocess.run([self.path, "-q", "-f", *map(str, args)], capture_output=True, timeout=120)

    def compress(self, data, *switches):
        source, target = self._fresh(".in"), self._fresh(".qrv")
        source.write_bytes(data)
        done = self.run("-c", *switches, source, target)
        assert done.returncode == 0, done.stderr
        return target.read_bytes()

    def decompress(self, container):
        """The restored bytes, or None when qrvdemo reports damage."""
        source, target = self._fresh(".qrv"), self._fresh(".out")
        source.write_bytes(container)
        done = self.run(source, target)
        if done.returncode != 0:
            return None
        return target.read_bytes()


@pytest.fixture(scope="session")
def qrvdemo(tmp_path_factory):
    path = _find_qrvdemo()
    if path is None:
        if os.environ.get("QRV_REQUIRE_QRVDEMO"):
            pytest.fail("qrvdemo not found (QRV_REQUIRE_QRVDEMO is set): build it with "
                        "`cmake --workflow --preset test` or name it in QRVDEMO")
        pytest.skip("qrvdemo not found: build it (cmake --workflow --preset test) or name it in QRVDEMO")
    return Qrvdemo(path, tmp_path_factory.mktemp("qrvdemo"))


def text_like(size, seed=1):
    """Words from a small vocabulary: data with copies of every length."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 9)))
             for _ in range(400)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
        out += b" \n"[rng.random() < 0.1:][:1]
    return bytes(out[:size])


def random_bytes(size, seed=2):
    return random.Random(seed).randbytes(size)


SAMPLES = {
    "empty": b"",
    "one byte": b"A",
    "8192 bytes": text_like(8192),
    "8193 bytes": text_like(8193),
    "text 60 KB": text_like(60_000),
    "random 20 KB": random_bytes(20_000),
    "runs 100 KB": b"".join(bytes([i % 7]) * (i % 300 + 1) for i in range(700))[:100_000],
    "source file": (REPO / "codec" / "qrvlib.h").read_bytes()
    if (REPO / "codec" / "qrvlib.h").is_file() else (REPO / "codec" / "include" / "qrvlib.h").read_bytes(),
}
