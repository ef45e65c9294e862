# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# Separate work areas used from several threads at once.  Runs in the normal
# suite and, under ThreadSanitizer, in the tsan preset.
find_package(Threads REQUIRED)
add_executable(qrv_codec_threads_tests threads_test.cpp)
target_link_libraries(qrv_codec_threads_tests PRIVATE qrvlib GTest::gtest_main Threads::Threads qrv_internal_warnings)
gtest_discover_tests(qrv_codec_threads_tests DISCOVERY_TIMEOUT 60)
