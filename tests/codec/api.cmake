# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# The library's own API beyond the entry points: the one-call helpers, the
# output bound, the result texts and the version (C, and from a C caller),
# and the C++ header qrvlib.hpp.
add_executable(qrv_api_tests
  buffer_api_test.cpp
  buffer_api_from_c.c
  cpp_api_test.cpp
)
target_link_libraries(qrv_api_tests PRIVATE qrvlib qrv_test_support GTest::gtest_main qrv_internal_warnings)
gtest_discover_tests(qrv_api_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

# The helper's stream against the container the tool writes for the same
# data and settings.
if(QRV_BUILD_TOOL)
  add_executable(qrv_api_tool_tests buffer_api_tool_test.cpp)
  target_link_libraries(qrv_api_tool_tests PRIVATE qrvlib qrv_tool_test_support GTest::gtest_main qrv_internal_warnings)
  add_dependencies(qrv_api_tool_tests qrv_demo)
  gtest_discover_tests(qrv_api_tool_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
