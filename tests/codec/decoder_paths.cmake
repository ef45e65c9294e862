# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# The decompressor against a byte-at-a-time model of its state machine, call by call.
add_executable(qrv_decoder_paths_tests decoder_paths_test.cpp)
target_link_libraries(qrv_decoder_paths_tests PRIVATE qrvlib qrv::codec_internal qrv_test_support GTest::gtest_main qrv_internal_warnings)
gtest_discover_tests(qrv_decoder_paths_tests DISCOVERY_TIMEOUT 60)
