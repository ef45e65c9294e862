// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The engine against the reference model, and round trips, on the benchmark
// corpus.  CorpusPrefix takes the first 256 KiB of each file (label `corpus`);
// CorpusWhole takes whole files (label `slow`).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "compressor_driver.h"

#ifndef QRV_TEST_CORPUS_DIR
#error "QRV_TEST_CORPUS_DIR must name the corpus directory"
#endif

namespace qrv::test {
namespace {

// Each name is opened under QRV_TEST_CORPUS_DIR and also labels failures; a new entry must exceed
// 1,000,000 bytes to pass CorpusWhole.
const char *const kFiles[] = {"text.txt", "source.tar", "binary.so",
                              "xml.xml",  "random.bin", "zeros.bin"};

// Returns an empty buffer when the file cannot be opened, which the callers' size assertions turn
// into a failure. The whole file is read before it is cut to the limit.
Bytes read_file(const std::string &name, size_t limit) {
    std::ifstream in(std::string(QRV_TEST_CORPUS_DIR) + "/" + name, std::ios::binary);
    Bytes b;
    if (!in) return b;
    b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (b.size() > limit) b.resize(limit);
    return b;
}

class CorpusPrefix : public ::testing::TestWithParam<const char *> {};
class CorpusWhole : public ::testing::TestWithParam<const char *> {};

TEST_P(CorpusPrefix, EngineMatchesModelAndRoundTrips) {
    const Bytes data = read_file(GetParam(), 256 * 1024);
    ASSERT_GT(data.size(), 100000u)
        << "corpus file missing: build it with scripts/make-corpus.sh into " QRV_TEST_CORPUS_DIR;
    for (uint16_t level : {0, 1, 7, 254, 255})
        for (uint16_t mode : {0x00, 0x08, 0x10, 0x18}) {
            // One block can exceed the 16-bit source count, so the default Feed splits it: 262,144
            // bytes go in as four pieces of 65,535 and a last one of 4 that carries
            // CODEC_END_BLOCK.
            const Bytes stream =
                expect_engine_matches_model({{data, false}}, level, mode, {}, GetParam());
            // A fresh work area per stream keeps state from the previous decode out of this one.
            WorkArea d;
            EXPECT_EQ(decompress_all(d.get(), stream), data)
                << "level " << level << " mode flags " << mode;
        }
    // Blocks of 8,192 bytes as the tool cuts them, kept and not, with the tool's
    // way of closing each block by an empty call.
    for (bool keep : {false, true}) {
        const std::vector<ModelBlock> blocks = cut_blocks(data, 8192, keep);
        Feed tool;
        tool.separate_close = true;
        const Bytes stream = expect_engine_matches_model(blocks, 7, CODEC_MODE_2, tool, GetParam());
        WorkArea d;
        size_t seen = 0;
        // The 8,192 here cuts the compressed stream, so decoder calls need not line up with block
        // ends.
        EXPECT_EQ(decompress_all(d.get(), stream, 9832, 8192, &seen), data) << "keep " << keep;
        // Every end marker must be reported exactly once; a full 256 KiB prefix gives 32 blocks.
        EXPECT_EQ(seen, blocks.size());
    }
}

TEST_P(CorpusWhole, EngineMatchesModelAndRoundTrips) {
    // The largest size_t as limit means nothing is cut off.
    const Bytes data = read_file(GetParam(), size_t(-1));
    ASSERT_GT(data.size(), 1000000u)
        << "corpus file missing: build it with scripts/make-corpus.sh into " QRV_TEST_CORPUS_DIR;
    const std::pair<uint16_t, uint16_t> settings[] = {
        {7, CODEC_MODE_2}, {0, 0}, {255, CODEC_MODE_1}};
    for (const auto &[level, mode] : settings) {
        const Bytes stream =
            expect_engine_matches_model({{data, false}}, level, mode, {}, GetParam());
        WorkArea d;
        EXPECT_EQ(decompress_all(d.get(), stream), data)
            << "level " << level << " mode flags " << mode;
    }
    // Each full block needs two source pieces, 65,535 and 34,465 bytes, so history is kept across
    // both calls and blocks.
    const Bytes stream = expect_engine_matches_model(cut_blocks(data, 100000, true), 7,
                                                     CODEC_MODE_2, {}, GetParam());
    WorkArea d;
    EXPECT_EQ(decompress_all(d.get(), stream), data) << "kept blocks of 100,000";
}

// GoogleTest does not accept a dot in a parameter name, so "text.txt" becomes "text_txt". Labels
// must stay unique within a suite.
std::string file_label(const ::testing::TestParamInfo<const char *> &info) {
    std::string s = info.param;
    for (char &c : s)
        if (c == '.') c = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusPrefix, ::testing::ValuesIn(kFiles), file_label);
INSTANTIATE_TEST_SUITE_P(Files, CorpusWhole, ::testing::ValuesIn(kFiles), file_label);

}  // namespace
}  // namespace qrv::test
