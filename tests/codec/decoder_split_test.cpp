// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// However the stream is cut into source pieces and however much room each call
// gets, the decoder produces the same bytes, and every call returns exactly
// what the reference says: one status bit, the counts, the bytes.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "decoder_harness.h"

namespace qrv::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Sizes = std::pair<uint16_t, uint16_t>;

struct Subject {
    Bytes stream;
    std::vector<size_t> block_ends;
    Bytes want;
};

std::vector<Subject> subjects() {
    std::vector<Subject> out;
    // The worked streams of the format, several of them after one another.
    const std::vector<Bytes> worked = {
        {0xC0, 0x00},
        {0x20, 0xE0, 0x00},
        {0x20, 0x90, 0xB0, 0x00},
        {0x20, 0xE0, 0x7C, 0x70, 0x00},
        {0x30, 0x98, 0xB0, 0x5B, 0x80},
        {0x3C, 0x1E, 0x70, 0x3F, 0xFE, 0x38, 0x00},
        {0x30, 0x98, 0x8C, 0x66, 0x43, 0x29, 0x98, 0xCE, 0x68, 0xC0, 0x00},
        {0xC4, 0x78, 0x60, 0x00},
        {0x20, 0xC0, 0x00},  // long-offset end marker
        {0x20, 0xE0, 0x3F},  // non-zero fill
    };
    Subject w;
    for (const Bytes &b : worked) {
        w.stream.insert(w.stream.end(), b.begin(), b.end());
        w.block_ends.push_back(w.stream.size());
    }
    std::vector<Token> tokens = parse_tokens(w.stream).tokens;
    w.want = expand_tokens(tokens);
    out.push_back(w);

    std::mt19937 rng(99);
    for (int i = 0; i < 6; ++i) {
        RandomStreamShape shape;
        shape.blocks = 2 + i;
        shape.max_output_per_block = 1500;
        shape.max_long_length = 600;
        RandomStream s = random_stream(rng, shape);
        out.push_back({s.stream, s.block_ends, s.all_output()});
    }
    return out;
}

void expect_same_as_one_call(const Subject &s, const Sizer &sizer, const char *what) {
    SCOPED_TRACE(what);
    const SplitRun run = run_split(s.stream, sizer, &s.block_ends);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.out, s.want);
    size_t block_ends = 0;
    for (const CallResult &c : run.calls) block_ends += c.status == CODEC_BLOCK_END;
    ASSERT_EQ(block_ends, s.block_ends.size());
}

TEST(DecoderSplit, OneCallPerBlockGivesTheTokensBytes) {
    for (const Subject &s : subjects()) {
        expect_same_as_one_call(
            s,
            [](size_t) {
                return Sizes{65535, 65535};
            },
            "large calls");
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderSplit, CyclingThroughAllSmallPieceAndRoomPairs) {
    for (const Subject &s : subjects()) {
        // Two orders of the 16 pairs, so that each pair meets many decoder states.
        expect_same_as_one_call(
            s,
            [](size_t i) {
                return Sizes{uint16_t(i % 4), uint16_t(i / 4 % 4)};
            },
            "source fastest");
        expect_same_as_one_call(
            s,
            [](size_t i) {
                return Sizes{uint16_t(i / 4 % 4), uint16_t(i % 4)};
            },
            "room fastest");
        std::mt19937 rng(3);
        expect_same_as_one_call(
            s,
            [&rng](size_t) {
                return Sizes{uint16_t(rng() % 4), uint16_t(rng() % 4)};
            },
            "random small pairs");
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderSplit, FixedSmallPieceAndRoomForTheWholeStream) {
    for (const Subject &s : subjects()) {
        for (uint16_t src = 0; src <= 3; ++src) {
            for (uint16_t room = 0; room <= 3; ++room) {
                if (src == 0 || room == 0)
                    continue;  // such a call can never finish the stream on its own
                SCOPED_TRACE(testing::Message() << "source " << src << " room " << room);
                expect_same_as_one_call(
                    s,
                    [src, room](size_t) {
                        return Sizes{src, room};
                    },
                    "fixed pair");
                if (HasFatalFailure()) return;
            }
        }
        // A zero piece or zero room before every call of a working pair.
        for (const Sizes &zero : {Sizes{0, 2}, Sizes{3, 0}, Sizes{0, 0}}) {
            expect_same_as_one_call(
                s,
                [zero](size_t i) {
                    return i % 2 ? Sizes{1, 1} : zero;
                },
                "zero calls between 1/1 calls");
            if (HasFatalFailure()) return;
        }
    }
}

TEST(DecoderSplit, RandomLargerPieces) {
    std::mt19937 rng(12345);
    for (const Subject &s : subjects()) {
        for (int round = 0; round < 8; ++round) {
            const uint16_t src_max = uint16_t(1 + rng() % 300),
                           room_max = uint16_t(1 + rng() % 3000);
            expect_same_as_one_call(
                s,
                [&rng, src_max, room_max](size_t) {
                    return Sizes{uint16_t(rng() % (src_max + 1)), uint16_t(rng() % (room_max + 1))};
                },
                "random pieces");
            if (HasFatalFailure()) return;
        }
        // Pieces and room around the sizes where a decoder may switch between
        // a wide loop and an exact one.
        for (int round = 0; round < 4; ++round) {
            expect_same_as_one_call(
                s,
                [&rng](size_t) {
                    return Sizes{uint16_t(rng() % 24), uint16_t(rng() % 160)};
                },
                "medium pieces");
            if (HasFatalFailure()) return;
        }
    }
}

// The guard pages before the buffers instead of after them.
TEST(DecoderSplit, BuffersAgainstTheLowerGuard) {
    for (const Subject &s : subjects()) {
        const SplitRun run = run_split(
            s.stream,
            [](size_t i) {
                return Sizes{uint16_t(i % 3 + 1), uint16_t(i % 5 + 1)};
            },
            &s.block_ends, GuardedBuffer::Edge::Start);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.out, s.want);
    }
}

}  // namespace
}  // namespace qrv::test
