// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// speed_test.cpp - one /T run each way; each takes the full ten seconds, so
// CTest runs them side by side.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace qrv_test {
namespace {

// "WHAT %4d Kbytes/s   PATH\n": a figure of at least four characters,
// right-aligned, greater than 0 after ten seconds of codec calls.
void expect_speed_line(const std::string &what, const std::string &path, const std::string &out) {
    const std::string head = what + " ";
    const std::string tail = " Kbytes/s   " + path + "\n";
    ASSERT_GT(out.size(), head.size() + tail.size()) << out;
    ASSERT_EQ(head, out.substr(0, head.size())) << out;
    ASSERT_EQ(tail, out.substr(out.size() - tail.size())) << out;
    const std::string figure = out.substr(head.size(), out.size() - head.size() - tail.size());
    EXPECT_GE(figure.size(), 4u) << out;
    const std::size_t digits = figure.find_first_not_of(' ');
    ASSERT_NE(std::string::npos, digits) << out;
    EXPECT_EQ(std::string::npos, figure.find_first_not_of("0123456789", digits)) << out;
    EXPECT_GT(std::stol(figure.substr(digits)), 0) << out;
}

TEST(SpeedMeasurement, CompressionWithTwoNamesLeavesTheSecondFileAlone) {
    TempDir dir;
    const std::string data = random_bytes(3000, 3) + std::string(3000, 'q') + random_bytes(3000, 4);
    dir.write("in", data);
    dir.write("out", "old contents");
    const RunResult run = run_program(QRVDEMO_PATH, {"-t", "in", "out"}, dir.path(), 40);
    EXPECT_EQ(0, run.exit_code);
    EXPECT_EQ(kBanner, run.err);
    expect_speed_line("Compression", dir.path() + "/in", run.out);
    EXPECT_EQ("old contents", dir.read("out"));
    EXPECT_EQ(data, dir.read("in"));
}

TEST(SpeedMeasurement, DecompressionOfAContainer) {
    TempDir dir;
    const std::string data = random_bytes(2000, 5) + std::string(30000, 'r');
    dir.write("in", data);
    const RunResult packed = run_program(QRVDEMO_PATH, {"in", "in.qrv"}, dir.path());
    ASSERT_EQ(0, packed.exit_code) << packed.err;
    const std::string container = dir.read("in.qrv");

    const RunResult run = run_program(QRVDEMO_PATH, {"-t", "in.qrv"}, dir.path(), 40);
    EXPECT_EQ(0, run.exit_code);
    EXPECT_EQ(kBanner, run.err);
    expect_speed_line("Decompression", dir.path() + "/in.qrv", run.out);
    EXPECT_EQ(container, dir.read("in.qrv"));
}

}  // namespace
}  // namespace qrv_test
