# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
import io
import os
from typing import IO, Iterator, Literal, Optional, Union, overload

from ._qrv import (
    DEFAULT_BLOCK_SIZE as DEFAULT_BLOCK_SIZE,
    Compressor as Compressor,
    Decompressor as Decompressor,
    QrvError as QrvError,
    __version__ as __version__,
    _Buffer,
    compress as compress,
    compress_raw as compress_raw,
    decompress as decompress,
    decompress_raw as decompress_raw,
)

READ_SIZE: int

_Name = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"]
_TextMode = Literal["rt", "wt", "xt", "at"]

class QrvFile(io.BufferedIOBase):
    name: Union[str, bytes]
    mode: str
    def __init__(self, filename: Union[_Name, IO[bytes], None] = None, mode: _BinaryMode = "rb",
                 level: int = 7, *, perf_mode: Optional[int] = None, block_size: Optional[int] = None,
                 threads: int = 1, fileobj: Optional[IO[bytes]] = None) -> None: ...
    @property
    def closed(self) -> bool: ...
    def read(self, size: Optional[int] = -1) -> bytes: ...
    def read1(self, size: int = -1) -> bytes: ...
    def readinto(self, b: _Buffer) -> int: ...
    def readinto1(self, b: _Buffer) -> int: ...
    def peek(self, n: int = 0) -> bytes: ...
    def readline(self, size: Optional[int] = -1) -> bytes: ...
    def write(self, data: _Buffer) -> int: ...
    def seek(self, offset: int, whence: int = 0) -> int: ...
    def tell(self) -> int: ...
    def __iter__(self) -> Iterator[bytes]: ...
    def __next__(self) -> bytes: ...
    def __enter__(self) -> "QrvFile": ...

@overload
def open(file: Union[_Name, IO[bytes]], mode: _BinaryMode = "rb", level: int = 7, *,
         perf_mode: Optional[int] = None, block_size: Optional[int] = None, threads: int = 1,
         encoding: None = None, errors: None = None, newline: None = None) -> QrvFile: ...
@overload
def open(file: Union[_Name, IO[bytes]], mode: _TextMode, level: int = 7, *, perf_mode: Optional[int] = None,
         block_size: Optional[int] = None, threads: int = 1, encoding: Optional[str] = None,
         errors: Optional[str] = None, newline: Optional[str] = None) -> io.TextIOWrapper: ...
