# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# The library's own API beyond the entry points: the one-call helpers and
# their short forms, the output bound, the result texts and the version (C,
# and from a C caller), the container and its reader, and the C++ header
# qrvlib.hpp.
add_executable(qrv_api_tests
  buffer_api_test.cpp
  buffer_api_from_c.c
  cpp_api_test.cpp
  cpp_bytes_test.cpp
  one_call_api_test.cpp
  container_test.cpp
)
target_link_libraries(qrv_api_tests PRIVATE qrvlib qrv_test_support GTest::gtest_main qrv_internal_warnings)
# The junk-work-area test skips builds whose internal checks trap on it by
# design, and the size-optimised engine.
target_compile_definitions(qrv_api_tests PRIVATE
  QRV_TEST_CODEC_ASSERTS=$<BOOL:${QRV_ASSERTS}> QRV_TEST_CODEC_SMALL=$<BOOL:${QRV_SMALL}>)
gtest_discover_tests(qrv_api_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

# qrvlib.hpp under C++17 (the test above is its C++20 build), and the C
# header under C89 (header_from_c.c is also built as C11 with the codec's
# tests).
add_executable(qrv_api_cxx17_tests cpp_bytes_test.cpp)
set_target_properties(qrv_api_cxx17_tests PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
target_link_libraries(qrv_api_cxx17_tests PRIVATE qrvlib GTest::gtest_main qrv_internal_warnings)
gtest_discover_tests(qrv_api_cxx17_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX cxx17.)
add_library(qrv_header_c89 OBJECT header_from_c.c)
set_target_properties(qrv_header_c89 PROPERTIES C_STANDARD 90 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(qrv_header_c89 PRIVATE qrvlib qrv_internal_warnings)
add_dependencies(qrv_api_cxx17_tests qrv_header_c89)

# The helper's stream and the library's container against what the tool
# writes and restores for the same data and settings.
if(QRV_BUILD_TOOL)
  add_executable(qrv_api_tool_tests buffer_api_tool_test.cpp container_tool_test.cpp)
  target_link_libraries(qrv_api_tool_tests PRIVATE qrvlib qrv_tool_test_support GTest::gtest_main qrv_internal_warnings)
  add_dependencies(qrv_api_tool_tests qrv_demo)
  gtest_discover_tests(qrv_api_tool_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
