# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""python -m qrv [-d] [FILE ...]: a small command line shaped like python -m gzip.

Compresses each FILE into FILE.qrv, or with -d restores each FILE.qrv into
FILE.  Without FILE (or with "-") it reads standard input and writes
standard output.  An existing output file is replaced only with -f; the
output is written beside it under a temporary name and takes its place only
when complete, so damaged input leaves nothing behind.
"""
import argparse
import os
import shutil
import sys
import tempfile

import qrv

SUFFIX = ".qrv"
CHUNK = 1 << 20


def _copy_through(source, destination):
    shutil.copyfileobj(source, destination, CHUNK)


def _process(name, args):
    """Returns an error message, or None."""
    if args.decompress:
        if not name.endswith(SUFFIX):
            return f"{name}: does not end in {SUFFIX}"
        target = name[: -len(SUFFIX)]
    else:
        target = name + SUFFIX
    if os.path.exists(target) and not args.force:
        return f"{target}: exists; use -f to replace it"
    directory = os.path.dirname(os.path.abspath(target))
    handle, temporary = tempfile.mkstemp(prefix=".qrv-", dir=directory)
    try:
        with os.fdopen(handle, "wb") as out:
            if args.decompress:
                with qrv.open(name, "rb") as source:
                    _copy_through(source, out)
            else:
                with open(name, "rb") as source, qrv.QrvFile(out, "wb", args.level,
                                                            block_size=args.block_size) as packed:
                    _copy_through(source, packed)
        shutil.copymode(name, temporary)
        os.replace(temporary, target)
    except (OSError, qrv.QrvError) as error:
        os.unlink(temporary)
        return f"{name}: {error}"
    except BaseException:
        os.unlink(temporary)
        raise
    return None


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m qrv",
        description="A simple command line for QRV containers (the format qrvdemo reads and writes).")
    parser.add_argument("-d", "--decompress", action="store_true",
                        help="restore FILE.qrv into FILE instead of compressing")
    parser.add_argument("-f", "--force", action="store_true", help="replace existing output files")
    parser.add_argument("-p", "--level", type=int, default=7, metavar="N",
                        help="compression level 0-255 (default 7), as qrvdemo -p")
    parser.add_argument("-b", "--block-size", type=int, default=None, metavar="N",
                        help="compress in independent blocks of N bytes, as qrvdemo -b")
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help='files to compress (or restore); none or "-" is standard input')
    args = parser.parse_args(argv)
    try:
        qrv.Compressor(args.level, None, args.block_size)
    except ValueError as error:
        parser.error(str(error))

    status = 0
    for name in args.files or ["-"]:
        if name == "-":
            try:
                if args.decompress:
                    with qrv.QrvFile(sys.stdin.buffer, "rb") as source:
                        _copy_through(source, sys.stdout.buffer)
                else:
                    with qrv.QrvFile(sys.stdout.buffer, "wb", args.level,
                                     block_size=args.block_size) as packed:
                        _copy_through(sys.stdin.buffer, packed)
                sys.stdout.buffer.flush()
            except (OSError, qrv.QrvError) as error:
                print(f"python -m qrv: standard input: {error}", file=sys.stderr)
                status = 1
            continue
        message = _process(name, args)
        if message is not None:
            print(f"python -m qrv: {message}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
