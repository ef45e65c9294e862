// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// Random token lists decode to what the tokens mean, one block per call, and
// the history runs on across blocks and around the ring.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoder_harness.h"

namespace qrv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Each call gets the whole rest of the stream and more room than the block
// needs: it must stop at the block's end marker with exactly the later blocks
// left in the source count.
void expect_block_per_call(const RandomStream &s, uint16_t spare_room) {
    GuardedDecoder dec;
    size_t pos = 0;
    for (size_t b = 0; b < s.blocks.size(); ++b) {
        SCOPED_TRACE(testing::Message()
                     << "block " << b << ": " << to_string(s.blocks[b]).substr(0, 200));
        const uint16_t given = uint16_t(s.stream.size() - pos);
        const uint16_t room = uint16_t(s.outputs[b].size() + spare_room);
        const CallResult r = dec.call(s.stream.data() + pos, given, room);
        ASSERT_EQ(r.status, CODEC_BLOCK_END) << to_string(r);
        ASSERT_EQ(r.source_left, s.stream.size() - s.block_ends[b]);
        ASSERT_EQ(r.room_left, spare_room);
        ASSERT_EQ(r.out, s.outputs[b]);
        pos = s.block_ends[b];
    }
}

TEST(DecoderTokenModel, RandomBlocksOneCallEach) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        RandomStreamShape shape;
        shape.blocks = 1 + round % 6;
        const RandomStream s = random_stream(rng, shape);
        ASSERT_LE(s.stream.size(), 65535u);
        expect_block_per_call(s, uint16_t(1 + round % 3 * 50));
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderTokenModel, RandomBlocksMatchReferenceWithLargeCalls) {
    std::mt19937 rng(77);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        RandomStreamShape shape;
        shape.blocks = 3;
        shape.min_output_per_block = 20000;
        shape.max_output_per_block = 30000;
        shape.max_long_length = 20000;
        const RandomStream s = random_stream(rng, shape);
        const SplitRun run = run_large(s.stream, &s.block_ends);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.out, s.all_output());
    }
}

// codec_init leaves a zeroed history (the work area was full of other bytes
// before it), so copies from before the first byte read zeros.
TEST(DecoderTokenModel, CopiesFromBeforeAllOutputReadZeros) {
    const std::vector<Token> ts = {Token::copy(5, 10), Token::literal(0x11), Token::copy(2047, 3),
                                   Token::copy(4, 2), Token::end()};
    const Bytes want = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0, 0, 0, 0x11, 0};
    ASSERT_EQ(expand_tokens(ts), want);
    const SplitRun run = run_large(encode_tokens(ts));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.out, want);
}

// Output well past 2,048 bytes: copies whose source or whose output straddles
// the ring's wrap, at the largest offsets and across several wraps.
TEST(DecoderTokenModel, CopiesAcrossTheRingWrap) {
    std::vector<Token> ts;
    for (int i = 0; i < 2040; ++i) ts.push_back(Token::literal(uint8_t(i * 31 + i / 256)));
    ts.push_back(Token::copy(100, 300));    // output runs over position 2,048
    ts.push_back(Token::copy(2047, 2047));  // reads across the wrap the whole way
    ts.push_back(Token::copy(1, 5000));     // several wraps, offset 1
    ts.push_back(Token::literal(0x7E));
    ts.push_back(Token::copy(2000, 40));  // reads back over the wrap
    Token e = Token::end();
    e.long_form = true;
    ts.push_back(e);
    const Bytes stream = encode_tokens(ts);
    const Bytes want = expand_tokens(ts);
    const SplitRun large = run_large(stream);
    ASSERT_TRUE(large.finished);
    EXPECT_EQ(large.out, want);
    // Room sizes that end calls at and around the ring's end.
    for (uint16_t room : {1, 7, 2047, 2048, 2049}) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        const SplitRun run = run_split(stream, [room](size_t) {
            return std::pair<uint16_t, uint16_t>{65535, room};
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.out, want);
    }
}

// Lengths have no limit: one copy far longer than a call's room, its length
// code running over thousands of nibbles.
TEST(DecoderTokenModel, CopyLongerThanAnyRoom) {
    const std::vector<Token> ts = {Token::literal(1), Token::literal(2), Token::literal(3),
                                   Token::copy(3, 150000), Token::end()};
    const Bytes stream = encode_tokens(ts);
    GuardedDecoder dec;
    Bytes out;
    CallResult r = dec.call(stream.data(), uint16_t(stream.size()), 65535);
    ASSERT_EQ(r.status, CODEC_DEST_FULL);
    out.insert(out.end(), r.out.begin(), r.out.end());
    size_t pos = stream.size() - r.source_left;
    for (int i = 0; i < 3 && r.status != CODEC_BLOCK_END; ++i) {
        r = dec.call(stream.data() + pos, uint16_t(stream.size() - pos), 65535);
        out.insert(out.end(), r.out.begin(), r.out.end());
        pos = stream.size() - r.source_left;
    }
    ASSERT_EQ(r.status, CODEC_BLOCK_END);
    EXPECT_EQ(r.source_left, 0);
    EXPECT_EQ(out.size(), 150003u);
    EXPECT_EQ(out, expand_tokens(ts));
}

// A second stream decoded after the first ended with its end marker sees the
// earlier output as its history.
TEST(DecoderTokenModel, HistoryRunsOnAcrossStreamsInOneWorkArea) {
    std::mt19937 rng(5);
    const RandomStream first = random_stream(rng);
    RandomStreamShape shape;
    shape.blocks = 2;
    const RandomStream second = random_stream(rng, shape);
    GuardedDecoder dec;
    Bytes all;
    for (const RandomStream *s : {&first, &second}) {
        size_t pos = 0;
        for (size_t b = 0; b < s->blocks.size(); ++b) {
            const CallResult r =
                dec.call(s->stream.data() + pos, uint16_t(s->stream.size() - pos), 65535);
            ASSERT_EQ(r.status, CODEC_BLOCK_END);
            all.insert(all.end(), r.out.begin(), r.out.end());
            pos = s->block_ends[b];
        }
    }
    std::vector<Token> tokens;
    for (const RandomStream *s : {&first, &second})
        for (const auto &b : s->blocks) tokens.insert(tokens.end(), b.begin(), b.end());
    EXPECT_EQ(all, expand_tokens(tokens));
}

}  // namespace
}  // namespace qrv::test
