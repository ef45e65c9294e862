// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The engine against the reference model, token by token: random inputs with
// small alphabets and many repeats, text- and binary-like data, an input long
// enough for positions to wrap several times, and runs of blocks with and
// without CODEC_KEEP_HISTORY, at levels 0, 1, 7, 254, 255 and every mode.
#include <gtest/gtest.h>

#include "compressor_driver.h"

namespace qrv::test {
namespace {

constexpr uint16_t kLevels[] = {0, 1, 7, 254, 255};
constexpr uint16_t kModeFlags[] = {0x00, 0x08, 0x10, 0x18};

std::string label(const char *what, uint64_t seed) {
    return std::string(what) + " seed " + std::to_string(seed);
}

TEST(EngineMatchesModel, SmallAlphabets) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        Rng rng(seed);
        const size_t k = size_t(seed % 3 == 0 ? 2 : seed % 3 == 1 ? 4 : 16);
        const Bytes in = gen_alphabet(rng, 6000, k);
        for (uint16_t level : kLevels)
            for (uint16_t mode : kModeFlags)
                expect_engine_matches_model({{in, false}}, level, mode, {},
                                            label("alphabet", seed));
    }
}

TEST(EngineMatchesModel, RepeatsRunsAndFarCopies) {
    for (uint64_t seed = 10; seed < 16; ++seed) {
        Rng rng(seed);
        const Bytes in = gen_repeats(rng, 12000, 2 + seed % 5);
        for (uint16_t level : kLevels)
            for (uint16_t mode : kModeFlags)
                expect_engine_matches_model({{in, false}}, level, mode, {}, label("repeats", seed));
    }
}

TEST(EngineMatchesModel, TextAndBinaryLike) {
    Rng rng(20);
    const Bytes text = gen_text(rng, 20000), bin = gen_binary(rng, 20000);
    for (uint16_t level : kLevels)
        for (uint16_t mode : kModeFlags) {
            expect_engine_matches_model({{text, false}}, level, mode, {}, "text");
            expect_engine_matches_model({{bin, false}}, level, mode, {}, "binary");
        }
}

// 400 KB in one block and in kept blocks: comp_position wraps six times while
// the model counts on.
TEST(EngineMatchesModel, PositionsWrapPast65536) {
    Rng rng(30);
    Bytes in = gen_text(rng, 200000);
    const Bytes bin = gen_binary(rng, 100000), rep = gen_repeats(rng, 100000, 3);
    in.insert(in.end(), bin.begin(), bin.end());
    in.insert(in.end(), rep.begin(), rep.end());
    for (uint16_t level : kLevels)
        for (uint16_t mode : kModeFlags)
            expect_engine_matches_model({{in, false}}, level, mode, {}, "one block");
    for (uint16_t mode : kModeFlags) {
        expect_engine_matches_model(cut_blocks(in, 30000, true), 7, mode, {},
                                    "kept blocks of 30,000");
        expect_engine_matches_model(cut_blocks(in, 30000, false), 7, mode, {}, "blocks of 30,000");
    }
}

// Blocks of random sizes (empty and one-byte blocks among them), each kept or
// not at random: kept blocks must see earlier ones, others nothing before them.
TEST(EngineMatchesModel, MixedBlocksKeptAndNot) {
    for (uint64_t seed = 40; seed < 44; ++seed) {
        Rng rng(seed);
        const Bytes data = seed % 2 ? gen_repeats(rng, 30000, 4) : gen_text(rng, 30000);
        std::vector<ModelBlock> blocks;
        for (size_t at = 0; at < data.size();) {
            const size_t pick = rng.below(8);
            const size_t n = std::min(data.size() - at, pick == 0   ? 0
                                                        : pick == 1 ? 1
                                                        : pick < 4  ? rng.below(20)
                                                                    : rng.below(5000));
            blocks.push_back(
                {Bytes(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n)),
                 rng.below(3) != 0});
            at += n;
        }
        for (uint16_t level : kLevels)
            for (uint16_t mode : kModeFlags)
                expect_engine_matches_model(blocks, level, mode, {}, label("mixed blocks", seed));
    }
}

// A block ended without the flag makes the next one code exactly as after
// codec_init, whatever came before.
TEST(EngineMatchesModel, UnkeptBlockCodesAsAfterInit) {
    Rng rng(50);
    // Few repeats of its own, so its last 1,500 bytes can only be found again
    // through the kept history.
    const Bytes before = gen_alphabet(rng, 5000, 64);
    Bytes block(before.end() - 1500, before.end());  // found again only when `before` is kept
    const Bytes more = gen_repeats(rng, 1500, 3);
    block.insert(block.end(), more.begin(), more.end());
    for (uint16_t mode : kModeFlags) {
        const Bytes alone = expect_engine_matches_model({{block, false}}, 7, mode);
        const Bytes first = expect_engine_matches_model({{before, false}}, 7, mode);
        for (bool keep_before : {false, true}) {
            const Bytes all = expect_engine_matches_model(
                {{before, keep_before}, {block, false}, {block, false}}, 7, mode);
            ASSERT_GE(all.size(), first.size() + alone.size());
            EXPECT_EQ(Bytes(all.begin(), all.begin() + std::ptrdiff_t(first.size())), first);
            EXPECT_EQ(Bytes(all.end() - std::ptrdiff_t(alone.size()), all.end()), alone);
            const Bytes middle(all.begin() + std::ptrdiff_t(first.size()),
                               all.end() - std::ptrdiff_t(alone.size()));
            if (keep_before)
                EXPECT_LT(middle.size(), alone.size())
                    << "the kept block's data is not found again";
            else
                EXPECT_EQ(middle, alone);
        }
    }
}

}  // namespace
}  // namespace qrv::test
