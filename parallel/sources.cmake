# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# The parallel compressor's sources: the libraries here, and the fuzz targets
# that compile them again against their own codec.
set(QRV_PARALLEL_SOURCES parallel_api.cpp parallel_compressor.cpp parallel_decompressor.cpp
  parse_walker.cpp stitch.cpp)
list(TRANSFORM QRV_PARALLEL_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
set(QRV_PARALLEL_DIR "${CMAKE_CURRENT_LIST_DIR}")
