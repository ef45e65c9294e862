# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""2 GiB through qrv.open in bounded memory: a writer thread compresses data
made on the fly into a pipe, the reader restores it from the other end and
compares it with the same data made again.  Run in a process of its own, so
that its peak resident set is its own."""
import subprocess
import sys
import textwrap

import pytest

WORKER = textwrap.dedent('''
    import os, resource, sys, threading, time
    import qrv

    total = int(sys.argv[1])
    chunk_size = 1 << 20
    words = [b"alpha ", b"beta ", b"gamma ", b"delta\\n", b"epsilon ", b"zeta ", b"eta ", b"theta "]
    base = bytearray()
    i = 0
    while len(base) < chunk_size:
        base += words[(i * 7 + i // 5) % len(words)] + str(i % 1000).encode()
        i += 1
    base = bytes(base[:chunk_size])

    def chunk(n):
        # Each mebibyte a different rotation of the base: the data never repeats
        # within the coder's 2,048-byte reach across a chunk's edges.
        k = (n * 40503) % chunk_size
        return base[k:] + base[:k]

    errors = []
    read_fd, write_fd = os.pipe()

    def write():
        try:
            with open(write_fd, "wb") as pipe, qrv.open(pipe, "wb") as f:
                for n in range(total // chunk_size):
                    f.write(chunk(n))
        except BaseException as e:
            errors.append(e)

    start = time.monotonic()
    writer = threading.Thread(target=write)
    writer.start()
    restored = mismatches = n = 0
    with open(read_fd, "rb") as pipe, qrv.open(pipe, "rb") as f:
        while True:
            data = f.read(chunk_size)
            if not data:
                break
            mismatches += data != chunk(n)
            restored += len(data)
            n += 1
    writer.join()
    seconds = time.monotonic() - start
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(restored, mismatches, len(errors), peak_kib, f"{seconds:.1f}")
''')

TOTAL = 2 << 30


@pytest.mark.slow
def test_two_gib_stream_through_open_in_bounded_memory(report_figure):
    done = subprocess.run([sys.executable, "-c", WORKER, str(TOTAL)], capture_output=True, text=True,
                          timeout=1800)
    assert done.returncode == 0, done.stderr
    restored, mismatches, errors, peak_kib, seconds = done.stdout.split()
    report_figure(f"2 GiB through qrv.open (write | read): peak RSS {int(peak_kib) / 1024:.1f} MiB, "
                  f"{seconds} s")
    assert (int(restored), int(mismatches), int(errors)) == (TOTAL, 0, 0)
    assert int(peak_kib) < 200 * 1024
