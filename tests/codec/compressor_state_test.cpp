// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// What the parallel compressor's stitcher reads of a compressor between calls
// (compressor_state.h): inside a block or not, a match open or not, the free
// bits of the partial byte.  Each case is one block start and one call.
#include "compressor_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qrvlib.h"

namespace {

struct StateCase {
    const char *name;
    std::string input;
    uint16_t flags;
    bool inside_block;
    bool scanning;  // checked only inside a block
    unsigned free_bits;
};

TEST(CompressorState, BetweenCalls) {
    const StateCase cases[] = {
        // The byte is taken and pending: nothing written yet.
        {"one byte pending", "A", CODEC_MODE_2, true, true, 8},
        // The literal A (9 bits) is written: one byte stored, 1 bit waiting.
        {"a literal written", "AB", CODEC_MODE_2, true, true, 7},
        // A, then a copy of distance 1 still growing: a short match is open.
        {"a short match open", "AAAAA", CODEC_MODE_2, true, false, 7},
        // The literal, then a copy that reached 8: its offset field and 1111
        // are written, 9 + 9 + 4 bits.
        {"a long match open", std::string(12, 'A'), CODEC_MODE_2, true, false, 2},
        // The block is closed: the next call starts a new one.
        {"block ended", "AB", CODEC_MODE_2 | CODEC_END_BLOCK, false, true, 8},
    };
    for (const StateCase &c : cases) {
        std::vector<uint8_t> work(CODEC_WORK_AREA_SIZE);
        codec_init(work.data());
        const auto *src = reinterpret_cast<const uint8_t *>(c.input.data());
        auto src_count = static_cast<uint16_t>(c.input.size());
        std::vector<uint8_t> out(200);
        uint8_t *dst = out.data();
        auto room = static_cast<uint16_t>(out.size());
        codec_compress(&src, &dst, &src_count, &room, work.data(), c.flags, 7);
        ASSERT_EQ(src_count, 0) << c.name;
        const qrv::CompressorState s = qrv::compressor_state(work.data());
        EXPECT_EQ(s.inside_block, c.inside_block) << c.name;
        if (!c.inside_block) continue;
        EXPECT_EQ(s.scanning, c.scanning) << c.name;
        // The bits written so far, from the stored bytes and the free bits.
        EXPECT_EQ(s.free_bits, c.free_bits) << c.name;
    }
}

}  // namespace
