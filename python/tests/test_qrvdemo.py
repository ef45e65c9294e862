# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""The package against the qrvdemo tool: the same container bytes for the
same file and switches, and each reads what the other wrote."""
import io

import pytest

import qrv
from conftest import SAMPLES, text_like

# qrvdemo's switches and the same settings as keywords.
SETTINGS = [
    ((), {}),
    (("-p0",), {"level": 0}),
    (("-p2",), {"level": 2}),
    (("-p4",), {"level": 4}),
    (("-p255",), {"level": 255}),
    (("-m0",), {"mode": 0}),
    (("-m1", "-p9"), {"mode": 1, "level": 9}),
    (("-p1", "-m2"), {"level": 1, "mode": 2}),
    (("-b1",), {"block_size": 1}),
    (("-b100",), {"block_size": 100}),
    (("-b8192",), {"block_size": 8192}),
    (("-b3072", "-p3"), {"block_size": 3072, "level": 3}),
]


@pytest.mark.parametrize("switches,keywords", SETTINGS, ids=[" ".join(s) or "defaults" for s, _ in SETTINGS])
def test_same_bytes_as_qrvdemo_both_ways(qrvdemo, switches, keywords):
    for name, data in SAMPLES.items():
        written_by_tool = qrvdemo.compress(data, "-j1", *switches)
        ours = qrv.compress(data, **keywords)
        assert ours == written_by_tool, name
        assert qrv.decompress(written_by_tool) == data, name
        assert qrvdemo.decompress(ours) == data, name
        # The incremental objects and the file write the same bytes.
        compressor = qrv.Compressor(**keywords)
        assert b"".join(compressor.compress(data[i:i + 5000]) for i in range(0, len(data), 5000)) + \
            compressor.flush() == written_by_tool, name
        sink = io.BytesIO()
        with qrv.QrvFile(sink, "wb", keywords.get("level", 7), perf_mode=keywords.get("mode"),
                         block_size=keywords.get("block_size")) as f:
            f.write(data)
        assert sink.getvalue() == written_by_tool, name


def test_parallel_qrvdemo_writes_what_the_package_writes(qrvdemo):
    # qrvdemo hands files of 1 MiB or more to its parallel compressor.
    data = text_like(3 << 20, seed=5)
    for switches, keywords in [(("-j4",), {}), (("-j3", "-b300k", "-p12"), {"block_size": 300 * 1024, "level": 12})]:
        written_by_tool = qrvdemo.compress(data, *switches)
        assert qrv.compress(data, **keywords) == written_by_tool
        assert qrv.compress(data, threads=4, **keywords) == written_by_tool
        sink = io.BytesIO()
        with qrv.open(sink, "wb", threads=3, **keywords) as f:
            f.write(data)
        assert sink.getvalue() == written_by_tool
        assert qrv.decompress(written_by_tool) == data


def test_joined_containers_both_ways(qrvdemo, tmp_path):
    parts = [SAMPLES["text 60 KB"], b"", SAMPLES["random 20 KB"], b"qOrV"]
    joined_by_tool = b"".join(qrvdemo.compress(p, "-b7000") for p in parts)
    assert qrv.decompress(joined_by_tool) == b"".join(parts)
    path = tmp_path / "appended.qrv"
    for part in parts:
        with qrv.open(path, "ab", block_size=7000) as f:
            f.write(part)
    assert path.read_bytes() == joined_by_tool
    assert qrvdemo.decompress(path.read_bytes()) == b"".join(parts)
    with qrv.open(path) as f:
        assert f.read() == b"".join(parts)
