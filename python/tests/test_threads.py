# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""The interpreter lock is released while the codec runs: two threads
compressing at once finish sooner than the same work one after the other."""
import os
import threading
import time

import pytest

import qrv
from conftest import text_like

DATA = text_like(6 << 20, seed=11)


def best_of(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def two_threads(target):
    threads = [threading.Thread(target=target) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two processors")
def test_two_threads_compress_faster_than_one_after_the_other(report_figure):
    def one_after_the_other():
        qrv.compress(DATA)
        qrv.compress(DATA)

    def at_once():
        two_threads(lambda: qrv.compress(DATA))

    sequential = best_of(3, one_after_the_other)
    parallel = best_of(3, at_once)
    report_figure(f"two threads compressing 6 MiB each: {parallel:.3f} s at once, "
                  f"{sequential:.3f} s one after the other ({parallel / sequential:.2f})")
    assert parallel < 0.8 * sequential


def test_one_object_shared_by_threads_stays_whole():
    # Two threads feeding one Compressor wait for each other, so each call's
    # input goes in whole: the output is that of one of the two orders.
    a, b = text_like(2 << 20, seed=1), text_like(2 << 20, seed=2)
    for _ in range(3):
        compressor = qrv.Compressor()
        parts = {}

        def feed(key, data):
            parts[key] = compressor.compress(data)

        threads = [threading.Thread(target=feed, args=args) for args in (("a", a), ("b", b))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        tail = compressor.flush()
        first = "a" if parts["a"].startswith(b"qOrV") else "b"
        second = "b" if first == "a" else "a"
        data = {"a": a, "b": b}
        assert parts[first] + parts[second] + tail == qrv.compress(data[first] + data[second])
