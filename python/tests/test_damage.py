# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""Damaged, truncated and foreign data raise QrvError, and nothing the tool
would report as damage comes back as bytes."""
import io
import random

import pytest

import qrv
from conftest import text_like

# The library's texts (qrv_error_text).
DAMAGED_TEXT = "damaged container: a magic after a magic, or a copy from before a member"
NOT_CONTAINER = "the data does not begin with the container magic"


def stream(bits):
    """A stream from a string of bits, filled with 0 bits to a byte boundary."""
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def literal(byte):
    return "0" + format(byte, "08b")


def short_copy(offset, length_code="00"):  # "00": two bytes
    return "11" + format(offset, "07b") + length_code


END = "11" + "0" * 7


def all_ways(data):
    """Raises or returns the bytes through each way in: decompress(), the
    Decompressor fed a byte at a time, and QrvFile."""
    results = []
    results.append(qrv.decompress(data))
    d = qrv.Decompressor()
    out = b"".join(d.decompress(data[i:i + 1]) for i in range(len(data)))
    results.append(out + d.flush())
    with qrv.QrvFile(io.BytesIO(data)) as f:
        results.append(f.read())
    assert results[1:] == results[:1] * 2
    return results[0]


# Accepted as qrvdemo accepts them: only a container's first block is
# checked for copies from before its start; later blocks read the history
# as it stands (zeros, or the containers before).
SOUND = [
    ("the empty input: no container", b"", b""),
    ("an empty block", b"qOrV\xc0\x00", b""),
    ("a copy of the only byte", b"qOrV" + stream(literal(65) + short_copy(1) + END), b"AAA"),
    ("a second block copying from the first", b"qOrV" + stream(literal(65) + END) +
     stream(short_copy(1) + END), b"AAA"),
    ("a second container after an empty one", b"qOrV\xc0\x00qOrV" + stream(literal(66) + END), b"B"),
    ("an empty first block, then a copy from before the start", b"qOrV\xc0\x00" +
     stream(literal(65) + short_copy(3) + END), b"A\x00\x00"),
    ("a second container's second block copying from the first container", b"qOrV" +
     stream(literal(120) + literal(121) + literal(122) + END) + b"qOrV\xc0\x00" +
     stream(literal(65) + short_copy(3) + END), b"xyzAyz"),
]


@pytest.mark.parametrize("name,data,expected", SOUND, ids=[c[0] for c in SOUND])
def test_sound_edge_cases_are_restored(name, data, expected):
    assert all_ways(data) == expected


def test_edge_cases_have_the_verdict_qrvdemo_gives(qrvdemo):
    for name, data, expected in SOUND[1:]:
        assert qrvdemo.decompress(data) == expected, name
    for name, data, _ in DAMAGED:
        if data.startswith(b"qOrV"):
            assert qrvdemo.decompress(data) is None, name


DAMAGED = [
    ("not a container", b"qOrW\xc0\x00", NOT_CONTAINER),
    ("a cut magic", b"qOr", NOT_CONTAINER),
    ("the magic alone", b"qOrV", "the stream ends inside its first block"),
    ("a stream cut short", b"qOrV\xc0", "the stream ends inside its first block"),
    ("bytes after the last block", b"qOrV\xc0\x00\x41", "bytes after the last block do not form a whole block"),
    ("a cut second magic", b"qOrV\xc0\x00qO", "bytes after the last block"),
    ("the magic after the magic", b"qOrVqOrV\xc0\x00", DAMAGED_TEXT),
    ("a first block copying from before its start", b"qOrV" + stream(literal(65) + short_copy(2) + END),
     DAMAGED_TEXT),
    ("a second container copying from the first", b"qOrV" + stream(literal(65) + END) + b"qOrV" +
     stream(short_copy(1) + END), DAMAGED_TEXT),
    ("a second container's first block copying from the first container's bytes", b"qOrV" +
     stream(literal(120) + literal(0) + END) + b"qOrV" + stream(literal(0) + short_copy(2) + END),
     DAMAGED_TEXT),
]


@pytest.mark.parametrize("name,data,message", DAMAGED, ids=[c[0] for c in DAMAGED])
def test_damaged_input_raises_qrverror(name, data, message):
    with pytest.raises(qrv.QrvError, match=message):
        qrv.decompress(data)
    d = qrv.Decompressor()
    with pytest.raises(qrv.QrvError, match=message):
        for i in range(len(data)):
            d.decompress(data[i:i + 1])
        assert not d.eof
        d.flush()
    # The object stays failed.
    with pytest.raises(qrv.QrvError, match=message):
        d.decompress(b"")
    with pytest.raises(qrv.QrvError, match=message):
        with qrv.QrvFile(io.BytesIO(data)) as f:
            f.read()


def test_raw_streams_follow_the_library():
    with pytest.raises(qrv.QrvError, match="the stream ends inside its first block"):
        qrv.decompress_raw(b"")
    with pytest.raises(qrv.QrvError, match="bytes after the last block"):
        qrv.decompress_raw(b"\xc0\x00\xc0")
    d = qrv.Decompressor(raw=True)
    d.decompress(b"\xc0")
    assert not d.eof
    with pytest.raises(qrv.QrvError, match="the stream ends inside its first block"):
        d.flush()


def sample_container():
    # Two containers of several blocks each.
    return qrv.compress(text_like(700, seed=3), block_size=250) + qrv.compress(b"abcabcabcabd" * 9, level=0)


def verdicts_agree(qrvdemo, damaged):
    if not damaged.startswith(b"qOrV"):
        # qrvdemo would compress such a file: it is no container.
        with pytest.raises(qrv.QrvError, match=NOT_CONTAINER):
            all_ways(damaged)
        return "not a container"
    tool = qrvdemo.decompress(damaged)
    try:
        ours, error = all_ways(damaged), None
    except qrv.QrvError as e:
        ours, error = None, str(e)
    if tool is None:
        assert ours is None, "the tool reports damage, the package returned bytes"
    else:
        assert ours == tool, f"the tool restores the data, the package raised: {error}"
    return error


def test_every_truncation_agrees_with_qrvdemo(qrvdemo):
    container = sample_container()
    errors = 0
    for cut in range(1, len(container)):
        errors += verdicts_agree(qrvdemo, container[:cut]) is not None
    # Most cuts fall inside a block; cuts at a block's end are whole blocks.
    assert errors > len(container) * 0.8


def test_random_damage_agrees_with_qrvdemo(qrvdemo):
    container = sample_container()
    rng = random.Random(7)
    errors = 0
    for _ in range(300):
        damaged = bytearray(container)
        for _ in range(rng.randint(1, 3)):
            damaged[rng.randrange(len(damaged))] = rng.randrange(256)
        errors += verdicts_agree(qrvdemo, bytes(damaged)) is not None
    assert errors > 0
