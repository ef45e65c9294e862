// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The parallel compressor against the sequential loop on every file of the
// benchmark corpus, whole, at the tool's default settings and at the corners
// of level and mode, with segments small enough that each file is cut many
// times.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "parallel_driver.h"

namespace qrv::test {
namespace {

// Reads each corpus file into memory and runs the pair of compressors over it under six settings,
// so six files make 36 byte-for-byte comparisons. The file name arrives as the test parameter, and
// each setting fills a fresh Tuned, so nothing carries over from one run to the next. The counts
// printed after each comparison are for the reader of the log; no expectation depends on them.
std::vector<std::uint8_t> read_file(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class ParallelCorpus : public ::testing::TestWithParam<const char *> {};

TEST_P(ParallelCorpus, IdenticalToTheSequentialLoop) {
    const auto path = std::filesystem::path(QRV_TEST_CORPUS_DIR) / GetParam();
    // Must come before the read: a file that cannot be opened reads as an empty vector, and the
    // comparison would then run on no data.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const std::vector<std::uint8_t> bytes = read_file(path);
    struct Setting {
        unsigned level, mode;
        std::uint64_t block;
        std::size_t segment;
    };
    const Setting settings[] = {
        {7, 2, 2147483647, 0},        {7, 2, 2147483647, 100000}, {0, 0, 2147483647, 65536},
        {255, 2, 2147483647, 262144}, {1, 1, 1 << 20, 150000},    {7, 2, 1 << 20, 0},
    };
    for (const Setting &st : settings) {
        Tuned t;
        // The mode sits above the low three bits of the flags: mode 2 gives 16, mode 1 gives 8.
        t.flags = st.mode * 8;
        t.level = st.level;
        t.block_size = static_cast<std::size_t>(st.block);
        t.tuning.segment_size = st.segment;
        t.threads = 8;
        const Compressed run = compress_tuned(bytes, t);
        const std::vector<std::uint8_t> &got = run.bytes;
        const parallel::Statistics &stats = run.stats;
        const auto want =
            parallel::compress_sequential(bytes, static_cast<std::uint16_t>(t.flags),
                                          static_cast<std::uint16_t>(t.level), st.block);
        // EXPECT_TRUE on the comparison keeps a mismatch from dumping whole vectors; the message
        // names the setting, and the remaining settings still run.
        EXPECT_TRUE(got == want) << GetParam() << " level " << st.level << " mode " << st.mode
                                 << " block " << st.block << " segment " << st.segment;
        std::printf(
            "%-11s L%-3u M%u segment %7zu: %4llu boundaries, %4llu stitched, %llu carried on\n",
            GetParam(), st.level, st.mode, st.segment,
            static_cast<unsigned long long>(stats.boundaries),
            static_cast<unsigned long long>(stats.stitched),
            static_cast<unsigned long long>(stats.carried_on));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ParallelCorpus,
                         ::testing::Values("text.txt", "source.tar", "binary.so", "xml.xml",
                                           "random.bin", "zeros.bin"),
                         [](const auto &info) {
                             // Test names may not contain dots, so "text.txt" becomes "text_txt".
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

}  // namespace
}  // namespace qrv::test
