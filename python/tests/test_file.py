# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""qrv.open and QrvFile: the modes, names, path-like and file objects, the
reading methods, seeking and text mode."""
import io
import pathlib

import pytest

import qrv
from conftest import text_like

LINES = b"".join(b"line %d %s\n" % (i, b"x" * (i % 50)) for i in range(3000))


@pytest.fixture
def packed_file(tmp_path):
    path = tmp_path / "lines.qrv"
    path.write_bytes(qrv.compress(LINES, block_size=10_000))
    return path


@pytest.mark.parametrize("how", ["str", "bytes", "path", "file object", "fileobj keyword"])
def test_write_then_read_through_every_kind_of_name(tmp_path, how):
    path = tmp_path / "out.qrv"
    names = {"str": str(path), "bytes": bytes(path), "path": path}
    if how in names:
        with qrv.open(names[how], "wb") as f:
            assert f.write(LINES) == len(LINES)
            assert f.name == names[how] if how != "path" else str(path)
        with qrv.open(names[how]) as f:
            assert f.read() == LINES
    else:
        with open(path, "wb") as raw:
            f = qrv.QrvFile(raw, "wb") if how == "file object" else qrv.QrvFile(mode="wb", fileobj=raw)
            with f:
                f.write(memoryview(LINES))
                assert f.name == str(path)
            assert not raw.closed  # a file object given stays open
        with open(path, "rb") as raw, qrv.QrvFile(raw) as f:
            assert f.read() == LINES
    assert path.read_bytes() == qrv.compress(LINES)


def test_modes_x_and_a(tmp_path):
    path = tmp_path / "x.qrv"
    with qrv.open(path, "xb") as f:
        f.write(b"first ")
    with pytest.raises(FileExistsError):
        qrv.open(path, "xb")
    with qrv.open(path, "ab", level=0) as f:
        f.write(b"second")
    assert path.read_bytes() == qrv.compress(b"first ") + qrv.compress(b"second", level=0)
    with qrv.open(path, "rb") as f:
        assert f.read() == b"first second"
    with qrv.open(path, "w") as f:  # "w" is binary, as for gzip
        f.write(b"new")
    assert qrv.decompress(path.read_bytes()) == b"new"


def test_reading_methods(packed_file):
    lines = LINES.splitlines(keepends=True)
    with qrv.open(packed_file) as f:
        assert f.readable() and not f.writable() and f.seekable()
        assert f.read(5) == LINES[:5]
        assert f.peek(1)[:1] == LINES[5:6]
        assert f.tell() == 5
        piece = f.read1(100)
        assert 0 < len(piece) <= 100 and piece == LINES[5:5 + len(piece)]
        at = 5 + len(piece)
        buffer = bytearray(300)
        assert f.readinto(buffer) == 300 and buffer == LINES[at:at + 300]
        at += 300
        rest_of_line = f.readline()
        assert LINES[at:].startswith(rest_of_line) and rest_of_line.endswith(b"\n")
        at += len(rest_of_line)
        following = [line for line in f]
        assert b"".join(following) == LINES[at:]
        assert following[-1] == lines[-1]
        assert f.read() == b"" and f.read(10) == b""
    assert f.closed
    with pytest.raises(ValueError):
        f.read()


def test_seek_forward_backward_and_from_the_end(packed_file):
    with qrv.open(packed_file) as f:
        assert f.seek(40_000) == 40_000
        assert f.read(10) == LINES[40_000:40_010]
        assert f.seek(-30, io.SEEK_CUR) == 39_980  # backward: read again from the start
        assert f.read(10) == LINES[39_980:39_990]
        assert f.seek(123) == 123 and f.read(4) == LINES[123:127]
        assert f.seek(-7, io.SEEK_END) == len(LINES) - 7
        assert f.read() == LINES[-7:]
        assert f.seek(len(LINES) + 100) == len(LINES)  # beyond the end: at the end


def test_writing_methods(tmp_path):
    path = tmp_path / "w.qrv"
    with qrv.open(path, "wb", block_size=64) as f:
        assert f.writable() and not f.readable() and not f.seekable()
        f.write(b"abc")
        f.flush()
        assert f.seek(10) == 10  # forward: zeros
        assert f.tell() == 10
        with pytest.raises(OSError):
            f.seek(2)
        with pytest.raises(io.UnsupportedOperation):
            f.read()
        f.write(bytearray(b"def"))
    assert qrv.decompress(path.read_bytes()) == b"abc" + bytes(7) + b"def"
    assert path.read_bytes() == qrv.compress(b"abc" + bytes(7) + b"def", block_size=64)


def test_text_mode(tmp_path):
    path = tmp_path / "t.qrv"
    text = "zwölf Boxkämpfer\njagen Viktor\r\nquer über den Sylter Deich\n" * 200
    with qrv.open(path, "wt", encoding="utf-8", newline="") as f:
        f.write(text)
    assert qrv.decompress(path.read_bytes()) == text.encode("utf-8")
    with qrv.open(path, "rt", encoding="utf-8") as f:
        lines = list(f)
    assert "".join(lines) == text.replace("\r\n", "\n")
    with qrv.open(path, "rt", encoding="latin-1", newline="") as f:
        assert f.read() == text.encode("utf-8").decode("latin-1")
    with qrv.open(path, "at", encoding="utf-8") as f:
        f.write("mehr")
    with qrv.open(path, "rt", encoding="utf-8", newline="") as f:
        assert f.read() == text + "mehr"


def test_reading_a_damaged_or_cut_file_raises(tmp_path):
    good = qrv.compress(text_like(50_000))
    path = tmp_path / "cut.qrv"
    path.write_bytes(good[:-3])
    with qrv.open(path) as f:
        with pytest.raises(qrv.QrvError, match="the stream ends inside its first block"):
            f.read()
    path.write_bytes(b"")
    with qrv.open(path) as f:
        assert f.read() == b""
    path.write_bytes(b"plain text, not a container")
    with qrv.open(path) as f:
        with pytest.raises(qrv.QrvError, match="magic"):
            f.read(1)


@pytest.mark.parametrize("call,error", [
    (lambda p: qrv.open(p, "rw"), ValueError),
    (lambda p: qrv.open(p, "rbt"), ValueError),
    (lambda p: qrv.open(p, "rb", encoding="utf-8"), ValueError),
    (lambda p: qrv.open(p, "wb", newline="\n"), ValueError),
    (lambda p: qrv.open(p, 3), TypeError),
    (lambda p: qrv.open(12.5), TypeError),
    (lambda p: qrv.open(p, "wb", level=300), ValueError),
    (lambda p: qrv.open(p, "wb", perf_mode=3), ValueError),
    (lambda p: qrv.open(p, "wb", level="7"), TypeError),
    (lambda p: qrv.QrvFile(), TypeError),
])
def test_wrong_arguments(tmp_path, call, error):
    path = tmp_path / "never.qrv"
    with pytest.raises(error):
        call(path)
    assert not path.exists()  # refused before anything was created


class ReadOnly:
    """A file object with read() and nothing else, as some wrappers are."""

    def __init__(self, data):
        self._stream = io.BytesIO(data)

    def read(self, size=-1):
        return self._stream.read(size)


def test_a_minimal_file_object_is_read_without_seeking():
    with qrv.QrvFile(ReadOnly(qrv.compress(LINES))) as f:
        assert not f.seekable()
        assert f.readline() == LINES.splitlines(keepends=True)[0]
        assert f.read() == LINES[len(LINES.splitlines(keepends=True)[0]):]
