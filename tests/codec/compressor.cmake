# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# Compressor tests: worked vectors, the reference model against the engine,
# splits of source and destination, round trips through the decompressor, and
# pinned stream hashes.  Fast enough for every run (seconds in release).
add_executable(qrv_compressor_tests
  compressor_examples_test.cpp
  compressor_model_test.cpp
  compressor_splits_test.cpp
  compressor_roundtrip_test.cpp
  compressor_pinning_test.cpp
  compressor_open_match_test.cpp
  compressor_level_change_test.cpp
)
target_link_libraries(qrv_compressor_tests PRIVATE qrvlib qrv_test_support GTest::gtest_main qrv_internal_warnings)
gtest_discover_tests(qrv_compressor_tests DISCOVERY_TIMEOUT 60)

# The model against the engine on files under /usr/lib and /usr/share, with the
# level and mode changing per call (label `slow`; QRV_REAL_FILES_MB raises the
# 40 MB it takes by default, and the timeout is for a run of some 300 MB).
add_executable(qrv_compressor_real_files_tests compressor_real_files_test.cpp)
target_link_libraries(qrv_compressor_real_files_tests PRIVATE qrvlib qrv_test_support GTest::gtest_main qrv_internal_warnings)
gtest_discover_tests(qrv_compressor_real_files_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS slow TIMEOUT 3600)

# The same comparisons on the benchmark corpus, built into the build tree by
# scripts/make-corpus.sh (QRV_CORPUS_SCRIPT, set by the top-level
# CMakeLists.txt) when a test first needs it.  CorpusPrefix (label `corpus`) takes 256 KiB of each
# file; CorpusWhole (label `slow`) whole files.
set(qrv_test_corpus_dir "${CMAKE_BINARY_DIR}/corpus")
find_program(QRV_PYTHON3 python3)  # the corpus script draws random.bin with it
if(EXISTS "${QRV_CORPUS_SCRIPT}" AND QRV_PYTHON3)
  add_executable(qrv_compressor_corpus_tests compressor_corpus_test.cpp)
  target_compile_definitions(qrv_compressor_corpus_tests PRIVATE QRV_TEST_CORPUS_DIR="${qrv_test_corpus_dir}")
  target_link_libraries(qrv_compressor_corpus_tests PRIVATE qrvlib qrv_test_support GTest::gtest_main qrv_internal_warnings)
  add_test(NAME compressor_corpus_setup
    COMMAND bash -c "[ -s \"$1/zeros.bin\" ] || bash \"$0\" \"$1\" >/dev/null" "${QRV_CORPUS_SCRIPT}" "${qrv_test_corpus_dir}")
  set_tests_properties(compressor_corpus_setup PROPERTIES FIXTURES_SETUP qrv_test_corpus LABELS corpus)
  gtest_discover_tests(qrv_compressor_corpus_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "Files/CorpusPrefix.*"
    PROPERTIES LABELS corpus FIXTURES_REQUIRED qrv_test_corpus)
  gtest_discover_tests(qrv_compressor_corpus_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "Files/CorpusWhole.*"
    PROPERTIES LABELS slow FIXTURES_REQUIRED qrv_test_corpus TIMEOUT 900)
else()
  message(STATUS "qrv_compressor_corpus_tests: no corpus script at ${QRV_CORPUS_SCRIPT} or no python3; corpus tests are off")
endif()
