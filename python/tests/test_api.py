# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""The module's surface: arguments, errors, the incremental objects' states,
empty input and the version."""
import importlib.metadata
import re

import pytest

import qrv
from conftest import REPO, text_like


def test_version_is_the_library_version():
    header = next(p for p in (REPO / "codec" / "include" / "qrvlib.h", REPO / "codec" / "qrvlib.h") if p.is_file())
    declared = re.search(r'#define QRVLIB_VERSION_STRING "([^"]+)"', header.read_text()).group(1)
    assert qrv.__version__ == declared
    assert importlib.metadata.version("qrv") == declared


def test_empty_input():
    assert qrv.compress(b"") == b"qOrV\xc0\x00"  # the magic and an empty block
    assert qrv.compress_raw(b"") == b"\xc0\x00"
    assert qrv.decompress(b"qOrV\xc0\x00") == b""
    assert qrv.decompress(b"") == b""  # no container at all, as gzip.decompress(b"")
    c = qrv.Compressor()
    assert c.compress(b"") + c.flush() == b"qOrV\xc0\x00"
    d = qrv.Decompressor()
    assert d.eof and d.needs_input and d.decompress(b"") == b"" and d.flush() == b""


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
def test_any_bytes_like_input(kind):
    data = text_like(5000)
    packed = qrv.compress(kind(data))
    assert qrv.decompress(kind(packed)) == data
    assert qrv.decompress_raw(kind(packed[4:])) == data
    assert qrv.Decompressor().decompress(kind(packed)) == data


BAD_CALLS = [
    (lambda: qrv.compress("text"), TypeError, "bytes-like"),
    (lambda: qrv.compress(None), TypeError, ""),
    (lambda: qrv.decompress("qOrV"), TypeError, "bytes-like"),
    (lambda: qrv.compress(b"", level=256), ValueError, "level"),
    (lambda: qrv.compress(b"", level=-1), ValueError, "level"),
    (lambda: qrv.compress(b"", level=2**70), ValueError, "level"),
    (lambda: qrv.compress(b"", level=7.0), TypeError, "level"),
    (lambda: qrv.compress(b"", level=True), TypeError, "level"),
    (lambda: qrv.compress(b"", mode=3), ValueError, "mode"),
    (lambda: qrv.compress(b"", mode="2"), TypeError, "mode"),
    (lambda: qrv.compress(b"", block_size=0), ValueError, "block_size"),
    (lambda: qrv.compress(b"", block_size=2**31), ValueError, "block_size"),
    (lambda: qrv.compress(b"", threads=qrv._qrv.MAX_THREADS + 1), ValueError, "threads"),
    (lambda: qrv.compress(b"", threads=0), ValueError, "threads"),
    (lambda: qrv.Compressor(threads=-1), ValueError, "threads"),
    (lambda: qrv.compress_raw(b"", mode=-1), ValueError, "mode"),
    (lambda: qrv.Compressor(level=999), ValueError, "level"),
    (lambda: qrv.Compressor(block_size=-5), ValueError, "block_size"),
    (lambda: qrv.Decompressor().decompress(b"", max_length="5"), TypeError, "max_length"),
    (lambda: qrv.Compressor().compress("text"), TypeError, "bytes-like"),
]


@pytest.mark.parametrize("call,error,text", BAD_CALLS)
def test_wrong_arguments(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_mode_follows_the_level_unless_given():
    data = text_like(30_000)
    for level, mode in [(0, 0), (2, 0), (3, 1), (5, 1), (6, 2), (255, 2)]:
        assert qrv.compress(data, level) == qrv.compress(data, level, mode)
    assert qrv.compress(data, 9, 0) != qrv.compress(data, 9)


def test_compressor_after_flush():
    c = qrv.Compressor()
    c.compress(b"abc")
    c.flush()
    with pytest.raises(ValueError):
        c.compress(b"more")
    with pytest.raises(ValueError):
        c.flush()


def test_decompressor_states():
    data = text_like(20_000)
    packed = qrv.compress(data, block_size=4096)
    d = qrv.Decompressor()
    assert d.unused_data == b""
    first = d.decompress(packed[:1000], 10)
    assert first == data[:10] and not d.needs_input and not d.eof
    rest = d.decompress(b"", -1)
    assert d.needs_input and not d.eof
    rest += d.decompress(packed[1000:])
    assert rest == data[10:]
    assert d.eof and d.needs_input and d.unused_data == b""
    # A further container may follow: eof is a statement about the input so far.
    d.decompress(b"qOrV")
    assert not d.eof
    assert d.decompress(b"\xc0\x00") == b"" and d.eof
    assert d.flush() == b""
    with pytest.raises(EOFError):
        d.decompress(b"")
    with pytest.raises(EOFError):
        d.flush()


@pytest.mark.parametrize("prefix", [b"q", b"qO", b"qOr"])
def test_the_start_of_a_magic_after_a_block_waits_for_more(prefix):
    # After a block, bytes that could begin a magic wait for the next ones.
    d = qrv.Decompressor()
    assert d.decompress(b"qOrV\xc0\x00" + prefix) == b""
    assert d.needs_input and not d.eof
    # Completed, they are the next container ...
    joined = qrv.Decompressor()
    joined.decompress(b"qOrV\xc0\x00" + prefix)
    assert joined.decompress(b"qOrV"[len(prefix):] + qrv.compress_raw(b"next")) == b"next"
    assert joined.eof and joined.flush() == b""
    # ... and at the end of the input they are stream bytes, which no part of
    # the magic makes a whole block of ("qOr" reads as a literal and a copy
    # from 988 bytes back).
    with pytest.raises(qrv.QrvError, match="not form a whole block|damaged container"):
        d.flush()


def test_qrverror_carries_the_library_text():
    with pytest.raises(qrv.QrvError) as caught:
        qrv.decompress_raw(b"\xc0")
    assert str(caught.value) == "the stream ends inside its first block"
    assert issubclass(qrv.QrvError, Exception)


def test_type_stubs_describe_the_module():
    import ast
    from pathlib import Path
    package = Path(qrv.__file__).parent

    def declared(stub):
        tree = ast.parse((package / stub).read_text())
        names = {}
        for node in tree.body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                members = {n.name for n in node.body if isinstance(n, ast.FunctionDef)} \
                    if isinstance(node, ast.ClassDef) else set()
                names[node.name] = members
        return names

    for stub, module in (("_qrv.pyi", qrv._qrv), ("__init__.pyi", qrv)):
        for name, members in declared(stub).items():
            assert hasattr(module, name), name
            for member in members:
                assert hasattr(getattr(module, name), member), f"{name}.{member}"
    public = set(declared("_qrv.pyi")) | set(declared("__init__.pyi"))
    assert set(qrv.__all__) <= public | {"QrvError"}
