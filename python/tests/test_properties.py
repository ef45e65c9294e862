# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""Properties over any bytes and settings: the round trip, and output that
does not depend on how the input or the stream is split."""
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import qrv

# Random bytes find few copies; pieces of a small vocabulary, runs and their
# joins find many, of every length and offset.
pieces = st.one_of(
    st.sampled_from([b"qOrV", b"\x00", b"abc", b"abcabcabc", b"the ", bytes(range(256)), b"\xc0\x00"]),
    st.binary(max_size=24),
    st.builds(lambda b, n: b * n, st.binary(min_size=1, max_size=4), st.integers(1, 700)),
)
data_strategy = st.one_of(st.binary(max_size=4000), st.lists(pieces, max_size=120).map(b"".join))
levels = st.integers(0, 255)
modes = st.none() | st.integers(0, 2)
block_sizes = st.none() | st.integers(1, 3000)
common = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def cut(data, points):
    """data split at the given positions (any order, repeats allowed)."""
    marks = sorted({p % (len(data) + 1) for p in points})
    edges = [0, *marks, len(data)]
    return [data[a:b] for a, b in zip(edges, edges[1:])]


@common
@given(data_strategy, levels, modes, block_sizes)
def test_round_trip_container_and_raw(data, level, mode, block_size):
    packed = qrv.compress(data, level, mode, block_size)
    assert packed[:4] == b"qOrV"
    assert qrv.decompress(packed) == data
    raw = qrv.compress_raw(data, level, mode, block_size)
    assert raw == packed[4:]
    assert qrv.decompress_raw(raw) == data


@common
@given(data_strategy, levels, modes, block_sizes, st.lists(st.integers(0, 10**6), max_size=12),
       st.booleans())
def test_compressor_output_does_not_depend_on_the_split(data, level, mode, block_size, points, raw):
    compressor = qrv.Compressor(level, mode, block_size, raw=raw)
    out = b"".join(compressor.compress(piece) for piece in cut(data, points)) + compressor.flush()
    one_call = (qrv.compress_raw if raw else qrv.compress)(data, level, mode, block_size)
    assert out == one_call


@common
@given(st.lists(data_strategy, min_size=1, max_size=3), block_sizes,
       st.lists(st.integers(0, 10**6), max_size=12), st.lists(st.integers(-1, 300), min_size=1, max_size=8),
       st.booleans())
def test_decompressor_output_does_not_depend_on_the_split_or_max_length(members, block_size, points,
                                                                        limits, raw):
    if raw:
        members = members[:1]
        stream = qrv.compress_raw(members[0], block_size=block_size)
    else:
        # Containers joined end to end are restored one after the other.
        stream = b"".join(qrv.compress(m, block_size=block_size) for m in members)
    decompressor = qrv.Decompressor(raw=raw)
    out = []
    calls = 0
    for piece in cut(stream, points):
        limit = limits[calls % len(limits)]
        calls += 1
        got = decompressor.decompress(piece, limit)
        assert limit < 0 or len(got) <= limit
        out.append(got)
        # Output held back by max_length comes out without more input.
        while not decompressor.needs_input:
            limit = limits[calls % len(limits)] or 1
            calls += 1
            got = decompressor.decompress(b"", limit)
            assert limit < 0 or len(got) <= limit
            out.append(got)
    assert decompressor.eof
    out.append(decompressor.flush())
    assert b"".join(out) == b"".join(members)


@common
@given(data_strategy, st.integers(1, 64))
def test_qrvfile_reads_the_same_bytes_whatever_the_read_sizes(data, size):
    import io
    packed = qrv.compress(data, block_size=997)
    with qrv.QrvFile(io.BytesIO(packed)) as f:
        pieces = []
        while True:
            piece = f.read(size)
            if not piece:
                break
            pieces.append(piece)
    assert b"".join(pieces) == data


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data_strategy, levels, modes, block_sizes, st.integers(2, 5), st.lists(st.integers(0, 10**6), max_size=6))
def test_threads_write_the_bytes_of_one_thread(data, level, mode, block_size, threads, points):
    one_thread = qrv.compress(data, level, mode, block_size)
    assert qrv.compress(data, level, mode, block_size, threads) == one_thread
    compressor = qrv.Compressor(level, mode, block_size, threads)
    out = b"".join(compressor.compress(piece) for piece in cut(data, points)) + compressor.flush()
    assert out == one_thread
