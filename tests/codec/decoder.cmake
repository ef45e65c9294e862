# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# Decompressor tests: worked streams, the token model, splits of source and
# room, restarts, hostile input and a work area shared with the compressor.
add_executable(qrv_decoder_tests
  decoder_harness.cpp
  decoder_worked_streams_test.cpp
  decoder_token_model_test.cpp
  decoder_split_test.cpp
  decoder_restart_test.cpp
  decoder_hostile_input_test.cpp
  decoder_shared_work_area_test.cpp
)
target_link_libraries(qrv_decoder_tests PRIVATE qrvlib qrv_test_support GTest::gtest_main qrv_internal_warnings)
gtest_discover_tests(qrv_decoder_tests DISCOVERY_TIMEOUT 60)
