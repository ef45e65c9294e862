# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# Bare-metal ARM (Cortex-M) with the GNU Arm Embedded toolchain
# (arm-none-eabi-gcc; Debian: gcc-arm-none-eabi, libnewlib-arm-none-eabi).
#
#   cmake -S . -B build/m4 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake \
#         -DCMAKE_BUILD_TYPE=MinSizeRel -DQRV_ARM_CPU=cortex-m4 [-DQRV_SMALL=ON]
#   cmake --build build/m4      # build/m4/codec/libqrv.a
#
# QRV_ARM_CPU is the -mcpu value (default cortex-m4; cortex-m0, cortex-m0plus,
# cortex-m3, cortex-m7, cortex-m33, ...); code is Thumb.  Floating point is
# never used by the codec, so the float ABI is left to QRV_ARM_FLAGS, which
# is added to every compile and link (e.g. "-mfloat-abi=hard -mfpu=fpv4-sp-d16"
# to match a firmware built so).  Only the library is built: the system is
# Generic, so there is no shared object, no position-independent code, and
# the tool, tests and examples default to off.  Test programs cannot be
# linked without the firmware's startup code and linker script, so CMake's
# compiler checks build static libraries instead.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QRV_ARM_CPU "cortex-m4" CACHE STRING "Cortex-M core for -mcpu")
set(QRV_ARM_FLAGS "" CACHE STRING "Further target flags for every compile and link")
# try_compile projects read this file again and need the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QRV_ARM_CPU QRV_ARM_FLAGS)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_AR arm-none-eabi-ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB arm-none-eabi-ranlib CACHE FILEPATH "ranlib")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_FLAGS_INIT "-mcpu=${QRV_ARM_CPU} -mthumb ${QRV_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=${QRV_ARM_CPU} -mthumb ${QRV_ARM_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mcpu=${QRV_ARM_CPU} -mthumb ${QRV_ARM_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
