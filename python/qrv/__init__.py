# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""Reading and writing QRV compressed data, shaped like gzip, bz2 and lzma.

The container is the one the qrvdemo tool reads and writes: the magic
b"qOrV" followed by a compressed stream of one or more blocks.  Containers
joined end to end are restored one after the other.

    import qrv
    packed = qrv.compress(b"hello hello hello")       # as `qrvdemo FILE OUT` writes
    assert qrv.decompress(packed) == b"hello hello hello"
    with qrv.open("notes.txt.qrv", "wt", encoding="utf-8") as f:
        f.write("written through qrv\\n")

One-call functions: compress() and decompress() for the container,
compress_raw() and decompress_raw() for the bare stream (no magic), as the C
library's qrv_compress_buffer() writes it.  Incremental objects: Compressor
and Decompressor (raw=True for the bare stream).  Files: open() and QrvFile.
Damaged, truncated or foreign data raises QrvError.
"""
import builtins
import io
import os

from ._qrv import (
    DEFAULT_BLOCK_SIZE,
    Compressor,
    Decompressor,
    QrvError,
    __version__,
    compress,
    compress_raw,
    decompress,
    decompress_raw,
)

__all__ = [
    "Compressor",
    "Decompressor",
    "QrvError",
    "QrvFile",
    "compress",
    "compress_raw",
    "decompress",
    "decompress_raw",
    "open",
]

# How much compressed input a reader takes from its file at a time, and the
# size of a QrvFile's read buffer.
READ_SIZE = 128 * 1024

_READ, _WRITE = 1, 2


class _Reader(io.RawIOBase):
    """The decompressed data of a file of containers as a raw stream; seeks
    forward by reading and backward by reading again from the start."""

    def __init__(self, fp):
        self._fp = fp
        self._start()

    def _start(self):
        self._decompressor = Decompressor()
        self._tail = b""  # output of flush(), not yet handed out
        self._flushed = False
        self._eof = False
        self._pos = 0
        self._size = -1

    def readable(self):
        return True

    def seekable(self):
        seekable = getattr(self._fp, "seekable", None)
        return bool(seekable and seekable())

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        if size == 0 or self._eof:
            return b""
        while True:
            if self._tail:
                data, self._tail = self._tail[:size], self._tail[size:]
                break
            if self._flushed:
                self._eof = True
                self._size = self._pos
                return b""
            if self._decompressor.needs_input:
                chunk = self._fp.read(READ_SIZE)
                if not chunk:
                    # The end of the file: the input must be whole containers.
                    self._tail = self._decompressor.flush()
                    self._flushed = True
                    continue
                data = self._decompressor.decompress(chunk, size)
            else:
                data = self._decompressor.decompress(b"", size)
            if data:
                break
        self._pos += len(data)
        return data

    def readall(self):
        chunks = []
        while True:
            data = self.read(READ_SIZE * 8)
            if not data:
                return b"".join(chunks)
            chunks.append(data)

    def _rewind(self):
        self._fp.seek(0)
        self._start()

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(READ_SIZE * 8):
                    pass
            offset = self._size + offset
        else:
            raise ValueError(f"invalid whence ({whence!r}, should be 0, 1 or 2)")
        if offset < self._pos:
            self._rewind()
        else:
            offset -= self._pos
        while offset > 0:
            data = self.read(min(READ_SIZE * 8, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos

    def tell(self):
        return self._pos

    def close(self):
        self._decompressor = None
        super().close()


class QrvFile(io.BufferedIOBase):
    """A file of QRV containers, read or written like gzip.GzipFile.

    QrvFile(filename=None, mode="rb", level=7, *, perf_mode=None,
            block_size=None, threads=1, fileobj=None)

    filename is a name or path-like object to open, or a file object
    (with read() or write()) to use; fileobj may name that file object
    instead, as for gzip.GzipFile.  mode is "rb" (the default), "wb", "xb"
    or "ab" ("r", "w", "x", "a" alike).  Writing puts one container in the
    file; "ab" adds one after those already there, and reading restores
    them one after the other.  level, perf_mode, block_size and threads
    are those of qrv.compress() (perf_mode is its mode, renamed here because
    mode is the file's).

    Reading offers read(), read1(), readinto(), readline(), peek(),
    iteration over lines and seek(): forward by reading on, backward by
    reading again from the start.  The end of the file must end a
    container: otherwise the read that reaches it raises QrvError.
    """

    def __init__(self, filename=None, mode="rb", level=7, *, perf_mode=None, block_size=None,
                 threads=1, fileobj=None):
        self._fp = None
        if not isinstance(mode, str):
            raise TypeError(f"mode must be a str, not {type(mode).__name__}")
        if mode not in ("r", "rb", "w", "wb", "x", "xb", "a", "ab"):
            raise ValueError(f"invalid mode: {mode!r}")
        self._own_fp = False
        self._mode = _READ if mode.startswith("r") else _WRITE
        if self._mode == _WRITE:
            # Checked before a file is created or emptied.
            compressor = Compressor(level, perf_mode, block_size, threads)
        if fileobj is not None and filename is not None and not isinstance(
                filename, (str, bytes, os.PathLike)):
            raise TypeError("give either a file object or fileobj, not both")
        if fileobj is None and filename is not None and not isinstance(
                filename, (str, bytes, os.PathLike)):
            if not (hasattr(filename, "read") or hasattr(filename, "write")):
                raise TypeError("filename must be a str, bytes or path-like object, or a file object")
            fileobj, filename = filename, None
        if fileobj is None:
            if filename is None:
                raise TypeError("a filename or a file object is required")
            fileobj = builtins.open(filename, mode[0] + "b")
            self._own_fp = True
        self._fp = fileobj
        if filename is not None:
            self.name = os.fspath(filename)
        else:
            name = getattr(fileobj, "name", "")
            self.name = name if isinstance(name, (str, bytes)) else ""
        self.mode = "rb" if self._mode == _READ else mode[0] + "b"
        if self._mode == _READ:
            self._buffer = io.BufferedReader(_Reader(fileobj), buffer_size=READ_SIZE)
        else:
            self._compressor = compressor
            self._pos = 0

    # io.BufferedIOBase

    @property
    def closed(self):
        return self._fp is None

    def close(self):
        fp = self._fp
        if fp is None:
            return
        try:
            if self._mode == _WRITE:
                fp.write(self._compressor.flush())
                self._compressor = None
            else:
                self._buffer.close()
        finally:
            self._fp = None
            if self._own_fp:
                fp.close()

    def fileno(self):
        self._check_not_closed()
        return self._fp.fileno()

    def readable(self):
        self._check_not_closed()
        return self._mode == _READ

    def writable(self):
        self._check_not_closed()
        return self._mode == _WRITE

    def seekable(self):
        self._check_not_closed()
        return self._mode == _READ and self._buffer.seekable()

    def _check_not_closed(self):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _check_readable(self):
        self._check_not_closed()
        if self._mode != _READ:
            raise io.UnsupportedOperation("read() on a file opened for writing")

    def read(self, size=-1):
        self._check_readable()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_readable()
        if size < 0:
            size = READ_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_readable()
        return self._buffer.readinto(b)

    def readinto1(self, b):
        self._check_readable()
        return self._buffer.readinto1(b)

    def peek(self, n=0):
        self._check_readable()
        return self._buffer.peek(n)

    def readline(self, size=-1):
        self._check_readable()
        return self._buffer.readline(size)

    def write(self, data):
        self._check_not_closed()
        if self._mode != _WRITE:
            raise io.UnsupportedOperation("write() on a file opened for reading")
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        out = self._compressor.compress(data)
        if out:
            self._fp.write(out)
        self._pos += length
        return length

    def flush(self):
        """Passes the compressed bytes written so far on to the file (the
        block goes on: bits of it wait until more data or close())."""
        self._check_not_closed()
        if self._mode == _WRITE:
            self._fp.flush()

    def seek(self, offset, whence=io.SEEK_SET):
        self._check_not_closed()
        if self._mode == _WRITE:
            if whence == io.SEEK_CUR:
                offset = self._pos + offset
            elif whence != io.SEEK_SET:
                raise ValueError("a file being written seeks from its start or its position only")
            if offset < self._pos:
                raise OSError("a file being written cannot seek backward")
            zeros = bytes(min(offset - self._pos, READ_SIZE))
            while self._pos < offset:
                self.write(zeros[: offset - self._pos])
            return self._pos
        return self._buffer.seek(offset, whence)

    def tell(self):
        self._check_not_closed()
        if self._mode == _WRITE:
            return self._pos
        return self._buffer.tell()

    def __iter__(self):
        self._check_readable()
        return self

    def __next__(self):
        line = self.readline()
        if not line:
            raise StopIteration
        return line

    def __repr__(self):
        return f"<qrv {self.name!r} {'closed' if self.closed else self.mode}>"


def open(file, mode="rb", level=7, *, perf_mode=None, block_size=None, threads=1, encoding=None,
         errors=None, newline=None):
    """Opens a file of QRV containers, as gzip.open() opens a gzip file.

    file is a name, a path-like object or a file object.  mode is "rb",
    "wb", "xb" or "ab" for bytes (QrvFile), or "rt", "wt", "xt" or "at" for
    text through io.TextIOWrapper with encoding, errors and newline ("r",
    "w", "x" and "a" are bytes).  level, perf_mode, block_size and threads
    are qrv.compress()'s level, mode, block_size and threads.
    """
    if not isinstance(mode, str):
        raise TypeError(f"mode must be a str, not {type(mode).__name__}")
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("an encoding is for text mode only")
        if errors is not None:
            raise ValueError("errors is for text mode only")
        if newline is not None:
            raise ValueError("newline is for text mode only")
    binary_mode = mode.replace("t", "")
    if isinstance(file, (str, bytes, os.PathLike)) or hasattr(file, "read") or hasattr(file, "write"):
        binary_file = QrvFile(file, binary_mode, level, perf_mode=perf_mode, block_size=block_size,
                              threads=threads)
    else:
        raise TypeError("file must be a str, bytes or path-like object, or a file object")
    if "t" in mode:
        encoding = io.text_encoding(encoding) if hasattr(io, "text_encoding") else encoding
        return io.TextIOWrapper(binary_file, encoding, errors, newline)
    return binary_file
