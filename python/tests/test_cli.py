# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""python -m qrv [-d] [FILE ...]."""
import subprocess
import sys

import qrv
from conftest import text_like


def run(*args, stdin=b"", cwd=None):
    return subprocess.run([sys.executable, "-m", "qrv", *map(str, args)], input=stdin,
                          capture_output=True, cwd=cwd, timeout=60)


def test_files_are_compressed_and_restored(tmp_path):
    data = text_like(40_000)
    source = tmp_path / "notes.txt"
    source.write_bytes(data)
    done = run(source)
    assert done.returncode == 0, done.stderr
    packed = tmp_path / "notes.txt.qrv"
    assert packed.read_bytes() == qrv.compress(data)
    source.unlink()
    done = run("-d", packed)
    assert done.returncode == 0, done.stderr
    assert source.read_bytes() == data
    # Existing output is kept unless -f is given.
    done = run("-d", packed)
    assert done.returncode == 1 and b"exists" in done.stderr
    assert run("-f", "-p", "0", "-b", "1000", source).returncode == 0
    assert packed.read_bytes() == qrv.compress(data, level=0, block_size=1000)


def test_standard_input_to_standard_output():
    data = text_like(10_000)
    done = run(stdin=data)
    assert done.returncode == 0 and done.stdout == qrv.compress(data)
    done = run("-d", "-", stdin=done.stdout)
    assert done.returncode == 0 and done.stdout == data


def test_errors_leave_no_output(tmp_path):
    damaged = tmp_path / "bad.qrv"
    damaged.write_bytes(qrv.compress(text_like(5000))[:-4])
    done = run("-d", damaged)
    assert done.returncode == 1 and b"the stream ends inside its first block" in done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.qrv"]
    done = run("-d", tmp_path / "plain.txt")
    assert done.returncode == 1 and b"does not end in .qrv" in done.stderr
    done = run("-d", stdin=b"not a container")
    assert done.returncode == 1 and b"magic" in done.stderr
    done = run("-p", "300", stdin=b"")
    assert done.returncode == 2 and b"level" in done.stderr
