// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// Any bit string decodes to something: random bytes and damaged streams, cut
// into small and large calls, never touch a byte outside the work area and the
// buffers (all against guard pages), return one status bit per call, make
// progress, and match the reference call for call.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "decoder_harness.h"

namespace qrv::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Sizes = std::pair<uint16_t, uint16_t>;
using Edge = GuardedBuffer::Edge;

std::vector<Bytes> hostile_streams() {
    std::mt19937 rng(4242);
    std::vector<Bytes> out;
    for (size_t n : {1, 2, 3, 4, 5, 17, 64, 600, 3000, 9000}) {
        Bytes b(n);
        for (auto &x : b) x = uint8_t(rng());
        out.push_back(b);
    }
    // Long runs of one bits: long offsets, lengths made of thousands of nibbles.
    out.push_back(Bytes(400, 0xFF));
    out.push_back(Bytes(300, 0x00));
    out.push_back(Bytes(300, 0x80));
    // Valid streams with bits flipped: damage inside real tokens.
    for (int i = 0; i < 12; ++i) {
        RandomStreamShape shape;
        shape.blocks = 3;
        shape.max_output_per_block = 800;
        shape.max_long_length = 400;
        Bytes s = random_stream(rng, shape).stream;
        const int flips = 1 + i * 2;
        for (int f = 0; f < flips; ++f) {
            const size_t bit = rng() % (s.size() * 8);
            s[bit / 8] ^= uint8_t(0x80 >> bit % 8);
        }
        out.push_back(s);
    }
    return out;
}

void run_all_splits(const Bytes &stream, Edge edge) {
    std::mt19937 rng(uint32_t(stream.size()));
    const std::vector<std::pair<const char *, Sizer>> sizers = {
        {"cycle of small pairs",
         [](size_t i) {
             return Sizes{uint16_t(i % 4), uint16_t(i / 4 % 4)};
         }},
        {"one and one",
         [](size_t) {
             return Sizes{1, 1};
         }},
        {"random small",
         [&rng](size_t) {
             return Sizes{uint16_t(rng() % 4), uint16_t(rng() % 4)};
         }},
        {"random large",
         [&rng](size_t) {
             return Sizes{uint16_t(rng() % 700), uint16_t(rng() % 5000)};
         }},
        {"whole",
         [](size_t) {
             return Sizes{65535, 65535};
         }},
    };
    Bytes whole_out;
    for (const auto &[name, sizer] : sizers) {
        SCOPED_TRACE(name);
        const SplitRun run = run_split(stream, sizer, nullptr, edge);
        ASSERT_TRUE(run.finished);
        if (whole_out.empty()) whole_out = run.out;
        ASSERT_EQ(run.out, whole_out) << "output depends on the split";
    }
}

TEST(DecoderHostileInput, GarbageAgainstUpperGuards) {
    const std::vector<Bytes> streams = hostile_streams();
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(testing::Message()
                     << "stream " << i << " of " << streams[i].size() << " bytes");
        run_all_splits(streams[i], Edge::End);
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderHostileInput, GarbageAgainstLowerGuards) {
    const std::vector<Bytes> streams = hostile_streams();
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(testing::Message()
                     << "stream " << i << " of " << streams[i].size() << " bytes");
        const SplitRun run = run_split(
            streams[i],
            [](size_t c) {
                return Sizes{uint16_t(c % 3 + 1), uint16_t(c % 7)};
            },
            nullptr, Edge::Start);
        ASSERT_TRUE(run.finished);
    }
}

// Many short random streams, each in one guarded call after another, from
// one work area: damage in one never breaks the calling rules of the next,
// and a restart makes the next one decode as if fresh apart from its history.
TEST(DecoderHostileInput, ShortGarbageThenRestartedValidBlock) {
    std::mt19937 rng(8);
    GuardedDecoder dec;
    Bytes history;
    const std::vector<Token> block = {Token::literal(0x10), Token::copy(1, 5), Token::copy(9, 4),
                                      Token::end()};
    const Bytes block_stream = encode_tokens(block);
    for (int round = 0; round < 300; ++round) {
        Bytes junk(1 + rng() % 6);
        for (auto &x : junk) x = uint8_t(rng());
        const uint16_t room = uint16_t(rng() % 40);
        const CallResult j = dec.call(junk.data(), uint16_t(junk.size()), room);
        expect_call_rules(j, uint16_t(junk.size()), room);
        history.insert(history.end(), j.out.begin(), j.out.end());
        const CallResult v =
            dec.call(block_stream.data(), uint16_t(block_stream.size()), 100, CODEC_RESTART);
        ASSERT_EQ(v.status, CODEC_BLOCK_END) << "round " << round;
        ASSERT_EQ(v.out, expand_tokens(block, history)) << "round " << round;
        history.insert(history.end(), v.out.begin(), v.out.end());
    }
}

}  // namespace
}  // namespace qrv::test
