#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""The package's cost over the C library's one-call functions on 1 MB buffers.

    python benchmarks/overhead.py [path/to/libqrv.so]

Times qrv.compress / qrv.decompress (the container) and compress_raw /
decompress_raw against qrv_compress_buffer / qrv_decompress_buffer of the
shared library built by CMake (build/release/codec/libqrv.so), called
through ctypes, on the same buffers in the same process.  Runs alternate
between the two, and each figure is the median of many; the ratio is
package time over C time (1.05 is 5 % overhead).
"""
import ctypes
import statistics
import sys
import time
from pathlib import Path

import qrv

REPO = Path(__file__).resolve().parents[2]
ROUNDS = 31


def load_library(path):
    lib = ctypes.CDLL(str(path))
    size_t_p = ctypes.POINTER(ctypes.c_size_t)
    lib.qrv_compress_buffer.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                        size_t_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_uint,
                                        ctypes.c_void_p]
    lib.qrv_decompress_buffer.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                          size_t_p, ctypes.c_void_p]
    lib.qrv_compress_bound.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
    lib.qrv_compress_bound.restype = ctypes.c_size_t
    lib.qrv_version_string.restype = ctypes.c_char_p
    return lib


def samples():
    """1 MB of the repository's own sources, and 1 MB of generated text."""
    sources = b"".join(p.read_bytes() for p in sorted(REPO.glob("*/*.cpp")) + sorted(REPO.glob("*/*.h")))
    sources = (sources * (1 + (1 << 20) // max(len(sources), 1)))[: 1 << 20]
    words = [b"%d" % (i * 7919 % 1000) + b" one two three "[i % 5:i % 9 + 3] for i in range(4000)]
    text = b"".join(words[(i * 31 + i // 7) % len(words)] for i in range(1 << 20))[: 1 << 20]
    return {"sources": sources, "text": text}


def median_pair(a, b):
    """Medians of a and b, timed alternately."""
    ta, tb = [], []
    for _ in range(ROUNDS):
        for work, times in ((a, ta), (b, tb)):
            start = time.perf_counter()
            work()
            times.append(time.perf_counter() - start)
    return statistics.median(ta), statistics.median(tb)


def main():
    path = Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build" / "release" / "codec" / "libqrv.so"
    if not path.is_file():
        sys.exit(f"{path}: not found; build the library (cmake --workflow --preset test) or name it")
    lib = load_library(path)
    print(f"qrv {qrv.__version__} against {path.name} {lib.qrv_version_string().decode()}, "
          f"medians of {ROUNDS} alternated runs on 1 MB buffers")
    work_area = ctypes.create_string_buffer(12385)
    size = ctypes.c_size_t()
    worst = 0.0
    for name, data in samples().items():
        capacity = lib.qrv_compress_bound(len(data), 2147483647)
        stream = ctypes.create_string_buffer(capacity)
        restored = ctypes.create_string_buffer(len(data))

        def c_compress():
            r = lib.qrv_compress_buffer(data, len(data), stream, capacity, ctypes.byref(size), 2147483647, 7,
                                        0x10, work_area)
            assert r == 0

        c_compress()
        raw = stream.raw[: size.value]
        container = b"qOrV" + raw

        def c_decompress():
            r = lib.qrv_decompress_buffer(raw, len(raw), restored, len(data), ctypes.byref(size), work_area)
            assert r == 0 and size.value == len(data)

        assert qrv.compress(data) == container and qrv.decompress(container) == data
        rows = [
            ("compress", lambda: qrv.compress(data), c_compress),
            ("compress_raw", lambda: qrv.compress_raw(data), c_compress),
            ("decompress", lambda: qrv.decompress(container), c_decompress),
            ("decompress_raw", lambda: qrv.decompress_raw(raw), c_decompress),
        ]
        for label, ours, theirs in rows:
            t_ours, t_c = median_pair(ours, theirs)
            ratio = t_ours / t_c
            worst = max(worst, ratio)
            print(f"  {name:8} {label:15} package {t_ours * 1e3:7.3f} ms  C {t_c * 1e3:7.3f} ms  "
                  f"ratio {ratio:.3f}")
    print(f"largest ratio {worst:.3f} (target at most 1.05)")


if __name__ == "__main__":
    main()
