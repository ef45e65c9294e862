// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// CODEC_RESTART drops whatever token is partly read, and its buffered bits,
// wherever a call stopped, but keeps every byte already output as history.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "decoder_harness.h"

namespace qrv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A block with every kind of field: literals, short and long offsets, all
// three length-code stages, a copy from before the first byte.
std::vector<Token> interrupted_block() {
    std::vector<Token> ts;
    for (int i = 0; i < 12; ++i) ts.push_back(Token::literal(uint8_t(0x30 + i * 5)));
    ts.push_back(Token::copy(3, 30));
    Token long_small = Token::copy(17, 5);
    long_small.long_form = true;
    ts.push_back(long_small);
    ts.push_back(Token::copy(300, 9));
    ts.push_back(Token::literal(0xEE));
    ts.push_back(Token::copy(2, 4));
    ts.push_back(Token::copy(40, 24));
    ts.push_back(Token::end());
    return ts;
}

// The block decoded after the restart starts with copies that read the bytes
// output before it, whatever they were.
std::vector<Token> resumed_block() {
    return {Token::copy(1, 3), Token::copy(7, 12), Token::literal(0x99), Token::copy(50, 6),
            Token::end()};
}

TEST(DecoderRestart, AtEveryStopInsideAStreamKeepsTheHistory) {
    const std::vector<Token> first = interrupted_block();
    const Bytes first_stream = encode_tokens(first);
    const Bytes first_out = expand_tokens(first);
    const std::vector<Token> second = resumed_block();
    const Bytes second_stream = encode_tokens(second);
    for (int order = 0; order < 2; ++order) {
        // Cut after `cut` calls of small pieces, which stops in every state the stream passes.
        for (size_t cut = 0;; ++cut) {
            SCOPED_TRACE(testing::Message() << "order " << order << ", restart after call " << cut);
            GuardedDecoder dec;
            size_t pos = 0;
            Bytes prior;
            bool block_ended = false;
            for (size_t i = 0; i < cut; ++i) {
                const uint16_t a = uint16_t(i % 4), b = uint16_t(i / 4 % 4);
                const uint16_t given =
                    uint16_t(std::min<size_t>(order ? b : a, first_stream.size() - pos));
                const CallResult r = dec.call(first_stream.data() + pos, given, order ? a : b);
                pos += given - r.source_left;
                prior.insert(prior.end(), r.out.begin(), r.out.end());
                if (r.status == CODEC_BLOCK_END) block_ended = true;
            }
            ASSERT_LE(prior.size(), first_out.size());
            ASSERT_TRUE(std::equal(prior.begin(), prior.end(), first_out.begin()));
            const CallResult r =
                dec.call(second_stream.data(), uint16_t(second_stream.size()), 1000, CODEC_RESTART);
            ASSERT_EQ(r.status, CODEC_BLOCK_END) << to_string(r);
            ASSERT_EQ(r.source_left, 0);
            ASSERT_EQ(r.out, expand_tokens(second, prior));
            if (block_ended) break;
        }
    }
}

// The reference restarts the same way; pinning it here keeps the split tests'
// oracle honest about the one flag they never pass.
TEST(DecoderRestart, ReferenceAgreesMidCopy) {
    const Bytes first = encode_tokens(interrupted_block());
    const Bytes second = encode_tokens(resumed_block());
    // Stop inside the 30-byte copy with the room, then restart on the second block.
    GuardedDecoder dec;
    const CallResult a = dec.call(first.data(), uint16_t(first.size()), 20);
    ASSERT_EQ(a.status, CODEC_DEST_FULL);
    const size_t taken = first.size() - a.source_left;
    Bytes joined(first.begin(), first.begin() + std::ptrdiff_t(taken));
    joined.insert(joined.end(), second.begin(), second.end());
    ReferenceDecoder ref(joined);
    const CallResult ra = ref.call(uint16_t(taken), 20);
    EXPECT_EQ(ra.status, a.status);
    EXPECT_EQ(ra.source_left, 0);
    EXPECT_EQ(ra.out, a.out);
    const CallResult b = dec.call(second.data(), uint16_t(second.size()), 1000, CODEC_RESTART);
    EXPECT_EQ(ref.call(uint16_t(second.size()), 1000, CODEC_RESTART), b);
}

// Without the flag, a stream that stopped mid-token goes on with that token:
// decoding the rest of it later gives the unbroken result.
TEST(DecoderRestart, WithoutTheFlagTheTokenGoesOn) {
    const std::vector<Token> ts = interrupted_block();
    const Bytes stream = encode_tokens(ts);
    for (size_t split = 1; split < stream.size(); ++split) {
        GuardedDecoder dec;
        const CallResult a = dec.call(stream.data(), uint16_t(split), 1000);
        ASSERT_EQ(a.status, CODEC_SOURCE_EMPTY);
        const CallResult b = dec.call(stream.data() + split, uint16_t(stream.size() - split), 1000);
        ASSERT_EQ(b.status, CODEC_BLOCK_END);
        Bytes all = a.out;
        all.insert(all.end(), b.out.begin(), b.out.end());
        ASSERT_EQ(all, expand_tokens(ts)) << "split at " << split;
    }
}

}  // namespace
}  // namespace qrv::test
