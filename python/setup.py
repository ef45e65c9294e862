# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""Builds the qrv extension: the codec's own sources, compiled here with the
flags of the C library's release build, and the pybind11 binding.

The codec is found in ../codec (this directory lives inside the QRV source
tree); nothing of the C library's CMake build is needed.  Build and install:

    pip install ./python --no-build-isolation
"""
import re
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

here = Path(__file__).resolve().parent
codec = here.parent / "codec"
if not (codec / "CMakeLists.txt").is_file():
    raise SystemExit(f"qrv: the codec's sources are not at {codec}; build from the QRV source tree")


def codec_sources():
    """The library's sources, as codec/CMakeLists.txt lists them."""
    text = (codec / "CMakeLists.txt").read_text()
    listed = re.search(r"set\(QRVLIB_SOURCES\s+([^)]*)\)", text)
    if not listed:
        raise SystemExit("qrv: codec/CMakeLists.txt lists no QRVLIB_SOURCES")
    return [codec / name for name in listed.group(1).split()]


def public_header_dir():
    for candidate in (codec / "include", codec):
        if (candidate / "qrvlib.h").is_file():
            return candidate
    raise SystemExit("qrv: qrvlib.h not found under codec/")


def library_version():
    header = (public_header_dir() / "qrvlib.h").read_text()
    parts = [re.search(rf"#\s*define\s+QRVLIB_VERSION_{p}\s+(\d+)", header).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


# The codec is compiled as its release build compiles it (C++20, -O3, no
# exceptions or RTTI, hidden symbols), as a static library of its own, so
# that the binding's flags (which need exceptions) never reach it.  Its entry
# points stay inside the extension (QRVLIB_API empty): the module exports
# nothing but its init function.
private_api = [("QRVLIB_API", "")]
codec_library = ("qrvcodec", {
    "sources": [str(p) for p in codec_sources()],
    "include_dirs": [str(public_header_dir()), str(codec)],
    "macros": private_api,
    "cflags": ["-std=c++20", "-O3", "-DNDEBUG", "-fno-exceptions", "-fno-rtti",
               "-fvisibility=hidden", "-fPIC", "-Wall", "-Wextra", "-Wpedantic"],
})

# The parallel compressor (libqrv_parallel, for threads > 1), compiled here
# too as a library of its own, as parallel/sources.cmake lists it.
parallel = here.parent / "parallel"
listed = re.search(r"set\(QRV_PARALLEL_SOURCES\s+([^)]*)\)", (parallel / "sources.cmake").read_text())
if not listed:
    raise SystemExit("qrv: parallel/sources.cmake lists no QRV_PARALLEL_SOURCES")
parallel_library = ("qrvparallel", {
    "sources": [str(parallel / name) for name in listed.group(1).split()],
    "include_dirs": [str(parallel / "include"), str(parallel), str(public_header_dir()), str(codec)],
    "macros": private_api,
    "cflags": ["-std=c++20", "-O2", "-DNDEBUG", "-pthread", "-fvisibility=hidden", "-fPIC",
               "-Wall", "-Wextra", "-Wpedantic"],
})

extension = Pybind11Extension(
    "qrv._qrv",
    ["src/qrv_module.cpp"],
    include_dirs=[str(public_header_dir()), str(parallel / "include")],
    define_macros=private_api,
    cxx_std=17,
    extra_compile_args=["-O2", "-Wall", "-Wextra"],
    # Nothing of the two archives is exported from the module.
    extra_link_args=["-pthread", "-Wl,--exclude-libs,ALL"],
)

setup(
    name="qrv",
    version=library_version(),
    description="QRV compression: the qrvdemo container and the QRVLIB stream, shaped like gzip, bz2 and lzma",
    license="MIT",
    packages=["qrv"],
    package_data={"qrv": ["py.typed", "*.pyi"]},
    # The parallel library first: it calls the codec, and a static link
    # takes the archives in order.
    libraries=[parallel_library, codec_library],
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    python_requires=">=3.9",
    zip_safe=False,
)
