// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// statistics_line_test.cpp - the per-file statistics line, the overall ratio
// and the /T figure, formed in 64 bits: small files print exactly what the
// 32-bit rules give, larger ones print true numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool.h"

namespace {

template <typename Print>
std::string capture(Print print) {
    char *data = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&data, &size);
    print(stream);
    std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    return text;
}

struct StatisticsCase {
    std::int64_t in;
    std::int64_t out;
    const char *line;
};

TEST(StatisticsLine, WidthsPercentageAndRatio) {
    const StatisticsCase cases[] = {
        {1000, 500, "   1000-->    500  50%  2.00:1  /p/f\n"},
        {1, 3, "      1-->      3 -200%  0.33:1  /p/f\n"},
        {0, 2, "      0-->      2   0%  0.00:1  /p/f\n"},
        {3, 0, "      3-->      0 100%  0.00:1  /p/f\n"},
        {3, 5, "      3-->      5 -66%  0.60:1  /p/f\n"},  // truncated toward zero
        {9999999, 1, "9999999-->      1  99% 9999999.00:1  /p/f\n"},
        // (in - out) * 100 passes 2^31 here: 32 bits would print -43.
        {30000000, 1000, "30000000-->   1000  99% 30000.00:1  /p/f\n"},
        // Over 2 GiB and 4 GiB in, as a 64-bit count.
        {3000000000, 1500000000, "3000000000-->1500000000  50%  2.00:1  /p/f\n"},
        {5000000000, 5625000003, "5000000000-->5625000003 -12%  0.89:1  /p/f\n"},
    };
    for (const StatisticsCase &c : cases) {
        EXPECT_EQ(c.line,
                  capture([&](std::FILE *s) { qrvdemo::print_statistics(s, c.in, c.out, "/p/f"); }))
            << c.in << " " << c.out;
    }
}

TEST(OverallRatioLine, SumsDividedInDoublePrecision) {
    const StatisticsCase cases[] = {
        {11, 10, "\n\tOverall Compression Ratio =  1.1:1\n"},
        {0, 0, "\n\tOverall Compression Ratio =  0.0:1\n"},
        {5, 0, "\n\tOverall Compression Ratio =  0.0:1\n"},
        {123456, 1000, "\n\tOverall Compression Ratio = 123.5:1\n"},
        {6000000000, 2000000000, "\n\tOverall Compression Ratio =  3.0:1\n"},
    };
    for (const StatisticsCase &c : cases) {
        EXPECT_EQ(c.line,
                  capture([&](std::FILE *s) { qrvdemo::print_overall_ratio(s, c.in, c.out); }));
    }
}

TEST(SpeedFigure, ThousandsOfBytesPerSecondOverTenSeconds) {
    EXPECT_EQ(0, qrvdemo::speed_figure(0));
    EXPECT_EQ(0, qrvdemo::speed_figure(9999));
    EXPECT_EQ(1, qrvdemo::speed_figure(10000));
    EXPECT_EQ(12345, qrvdemo::speed_figure(123456789));
    // Beyond 2^31 bytes in the window, where a 32-bit total would wrap.
    EXPECT_EQ(3000000, qrvdemo::speed_figure(30000000000));
}

}  // namespace
