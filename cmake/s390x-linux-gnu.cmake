# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# Linux on s390x (64-bit, big-endian) with Debian's cross compiler
# (g++-s390x-linux-gnu), its programs run under qemu-user (qemu-s390x, with
# the target's libraries from /usr/s390x-linux-gnu).  CI builds the codec
# tests so (.ci/big-endian.sh), against a GoogleTest built with the same
# compiler: pass its install prefix as CMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)

# Libraries, headers and packages of the target only: the target's system
# directory, and the prefixes given (they are searched as they are).
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
