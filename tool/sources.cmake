# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# The tool's sources but its two entry points (main.cpp, qrv_main.cpp): the library qrv_demo_core
# here, and the fuzz targets that compile them again against their own codec.
set(QRV_TOOL_CORE_SOURCES
  file_loops.cpp
  messages.cpp
  options.cpp
  platform_posix.cpp
  process.cpp
  progress.cpp
  qrv_files.cpp
  qrv_options.cpp
  speed.cpp
)
list(TRANSFORM QRV_TOOL_CORE_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
set(QRV_TOOL_DIR "${CMAKE_CURRENT_LIST_DIR}")
