// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// large_file_test.cpp - a file over 2 GiB (sparse, so it costs no disk)
// prints its true size and a percentage and ratio formed in 64 bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "run_program.h"

namespace qrv_test {
namespace {

TEST(LargeFile, CountsPastTwoGibibytesAreTrue) {
    TempDir dir;
    const std::int64_t size = (std::int64_t{1} << 31) + 52;
    const std::string path = dir.path() + "/big";
    ASSERT_TRUE(make_sparse_file(path, size));

    const RunResult run = run_program(QRVDEMO_PATH, {"big"}, dir.path(), 280);
    ASSERT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ(kBanner, run.err);

    std::int64_t in = 0;
    std::int64_t out = 0;
    ASSERT_EQ(2, std::sscanf(run.out.c_str(), "%" SCNd64 "-->%" SCNd64, &in, &out)) << run.out;
    EXPECT_EQ(size, in);
    // Zeros become one long copy: 4 bits for every 15 bytes, a ratio near 30.
    EXPECT_GT(out, size / 31);
    EXPECT_LT(out, size / 29);
    EXPECT_EQ(statistics_line(in, out, path), run.out);
    EXPECT_NE(std::string::npos, run.out.find(" 96% 30.00:1  "));
}

}  // namespace
}  // namespace qrv_test
