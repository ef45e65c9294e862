// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// A short match still open when a call returns, and a candidate near the far
// end of the window.  The next call's re-search compares the run from the
// match's second byte with candidates up to 1,942 bytes behind it, so it
// reads ring slots a few bytes beyond the reach of every search that starts
// in the new chunk.  Those slots must still hold their own bytes when they
// are read: a byte of newer input in one of them either hides a true
// candidate (the stream differs from the defined one) or lets a pair that
// only shares the hash pass (a copy that does not reproduce the input).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "compressor_driver.h"

namespace qrv::test {
namespace {

enum class FarPair {
    colliding,  // same hash, other bytes: must never be taken
    true_copy,  // the same bytes: must be taken by the re-search
};

// Random bytes in which the call that ends after byte `boundary` - 1 leaves a
// match of `open` bytes (2 to 7) open: those bytes recur 500 bytes earlier,
// followed there by a byte other than the one at `boundary`, so the match ends
// in the next call and is searched on along its chain.  `distance` (1,940 to
// 1,942) before the match's second byte x stands a pair with x's hash,
// followed by the bytes x + 1 to `boundary`.  With FarPair::colliding its
// bytes differ from the match's, and the byte 2,048 after its second byte
// (which the next call brings into the same ring slot) is x's byte; with
// FarPair::true_copy they are the match's bytes, and the byte 2,048 after
// differs from it.
Bytes open_match_input(uint64_t seed, size_t boundary, size_t open, size_t distance, FarPair kind) {
    Rng rng(seed);
    Bytes b(boundary + 808);
    for (auto &c : b) c = uint8_t(rng.next());
    const size_t m = boundary - open;  // the match covers m .. boundary - 1
    const size_t x = m + 1;
    for (size_t i = 0; i < open; ++i) b[m - 500 + i] = b[m + i];
    if (b[boundary - 500] == b[boundary]) b[boundary - 500] ^= 0x55;
    const size_t y = x - distance;
    for (size_t i = 1; i <= boundary - x; ++i) b[y + i] = b[x + i];
    if (kind == FarPair::colliding) {
        // (b << 3) ^ a is the pair hash: flipping bit 0 of the second byte
        // and bit 3 of the first keeps it.
        b[y] = uint8_t(b[x] ^ 0x01);
        b[y - 1] = uint8_t(b[x - 1] ^ 0x08);
        b[y + 2048] = b[x];
    } else {
        b[y] = b[x];
        b[y - 1] = b[x - 1];
        if (b[y + 2048] == b[y]) b[y + 2048] ^= 0x01;
    }
    return b;
}

// The engine's stream equals the model's and restores the input.
void expect_exact(const Bytes &data, const std::vector<ModelBlock> &blocks, uint16_t level,
                  uint16_t mode, const Feed &feed, const std::string &what) {
    const Bytes stream = expect_engine_matches_model(blocks, level, mode, feed, what);
    WorkArea d;
    EXPECT_EQ(decompress_all(d.get(), stream), data) << what;
}

// Two calls split at the boundary, with the tool's room.
Feed split_at(size_t boundary) {
    Feed f;
    f.piece = [boundary, first = true](size_t left) mutable {
        const size_t n = first ? boundary : left;
        first = false;
        return n;
    };
    return f;
}

TEST(OpenMatchAtCallEnd, FarCandidatesReadTheirOwnBytes) {
    uint64_t seed = 1;
    for (size_t boundary : {2100u, 4000u, 8192u, 8192u + 96u * 7u + 5u, 20000u})
        for (size_t open = 2; open <= 7; ++open)
            for (size_t distance = 1940; distance <= 1942; ++distance)
                for (FarPair kind : {FarPair::colliding, FarPair::true_copy}) {
                    const Bytes data = open_match_input(seed++, boundary, open, distance, kind);
                    const std::string what =
                        "boundary " + std::to_string(boundary) + " open " + std::to_string(open) +
                        " distance " + std::to_string(distance) +
                        (kind == FarPair::colliding ? " colliding pair" : " true copy");
                    for (uint16_t mode : {0x00, 0x08, 0x10})
                        expect_exact(data, {{data, false}}, 7, mode, split_at(boundary), what);
                }
}

// The tool's way: 8,192-byte calls, then an empty call that ends the block.
TEST(OpenMatchAtCallEnd, ToolCallsOnTheConstructedInput) {
    for (size_t open = 2; open <= 7; ++open)
        for (size_t distance = 1940; distance <= 1942; ++distance) {
            const Bytes data = open_match_input(100 + open * 3 + distance, 8192, open, distance,
                                                FarPair::colliding);
            Feed tool;
            tool.piece = [](size_t left) { return std::min<size_t>(left, 8192); };
            tool.separate_close = true;
            expect_exact(data, {{data, false}}, 7, CODEC_MODE_2, tool,
                         "open " + std::to_string(open) + " distance " + std::to_string(distance));
        }
}

// A real file on which such a boundary once gave a wrong copy: the static
// archive of a runtime library that the CI machine installs.  Blocks of
// 14,096 bytes read 8,192 at a time, and constant source pieces, at level 255.
TEST(OpenMatchAtCallEnd, RuntimeArchiveAtLevel255) {
    const char *const path =
        "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.scudo_cxx-i386.a";
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << path << " is not on this machine (package libclang-rt-14-dev)";
    const Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (uint16_t mode : {0x00, 0x08, 0x10}) {
        for (size_t block : {14095u, 14096u}) {
            Feed tool;
            tool.piece = [](size_t left) { return std::min<size_t>(left, 8192); };
            tool.separate_close = true;
            expect_exact(data, cut_blocks(data, block, false), 255, mode, tool,
                         "blocks of " + std::to_string(block));
        }
        for (size_t piece : {112u, 199u, 323u, 398u}) {
            Feed f;
            f.piece = [piece](size_t left) { return std::min(left, piece); };
            expect_exact(data, {{data, false}}, 255, mode, f, "pieces of " + std::to_string(piece));
        }
    }
}

}  // namespace
}  // namespace qrv::test
