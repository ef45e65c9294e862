// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// A call at level 0 walks no chain, yet a later call at a higher level walks
// the chains through positions the level-0 call inserted, up to 1,942 bytes
// back from its own first byte (1,949 for a short match left open).  Every
// such chain must read as if every link had been written: the streams must
// match the model whatever the level-0 call's size, room and mode, and
// whatever the level after it.
#include <gtest/gtest.h>

#include "compressor_driver.h"

namespace qrv::test {
namespace {

struct Call {
    size_t piece;  // source bytes offered
    size_t room;
    uint16_t level;
};

struct Case {
    const char *name;
    std::vector<Call> calls;  // repeated until the block's bytes are used up
};

// Compresses `data` as one block with the calls of `c` (each repeated after
// CODEC_DEST_FULL with the rest of its piece) and compares with the model
// given the same settings per call.
void expect_matches_model(const Bytes &data, const Case &c, uint16_t mode) {
    WorkArea wa;
    CompressCaller caller(wa.get());
    ModelBlock blk{data, false};
    Bytes stream;
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        const Call &call = c.calls[i % c.calls.size()];
        const size_t piece = std::min(call.piece, data.size() - at);
        const bool last = at + piece == data.size();
        const uint16_t flags = uint16_t(mode | (last ? CODEC_END_BLOCK : 0));
        size_t done = 0;
        for (;;) {
            const CallRecord r = caller.call(data.data() + at + done, piece - done, call.room,
                                             flags, call.level, stream);
            ASSERT_TRUE(r.ok);
            if (r.consumed) blk.calls.push_back({at + done, call.level, flags});
            done += r.consumed;
            if (r.status & CODEC_BLOCK_END) break;
            if ((r.status & CODEC_DEST_FULL) && (done < piece || last)) continue;
            break;
        }
        at += piece;
    }
    const ParsedStream parsed = parse_tokens(stream);
    EXPECT_TRUE(parsed.complete);
    EXPECT_EQ(first_token_difference(model_compress({blk}, 0, mode), parsed.tokens), "")
        << c.name << ", mode flags " << mode;
}

TEST(LevelChange, LaterSearchesWalkTheLinksOfALevel0Call) {
    const Case cases[] = {
        // The level-0 call takes all its source: only its last positions'
        // links can be reached by the next call.
        {"level 0 then 255, large pieces", {{12000, 65535, 0}, {3000, 65535, 255}}},
        {"level 0 then 7, the tool's sizes", {{8192, 9832, 0}, {8192, 9832, 7}}},
        {"level 0 then 255, short pieces", {{2500, 65535, 0}, {700, 65535, 255}}},
        {"level 0 just over the reach, then 255",
         {{2048 + 2049 + 103, 65535, 0}, {1000, 65535, 255}}},
        // Rooms that stop the level-0 call early: it cannot promise to take
        // its source, and the next call starts where it stopped.
        {"level 0 with small rooms, then 255", {{9000, 600, 0}, {9000, 600, 255}}},
        {"level 0 with a room just enough, then 255", {{6000, 6800, 0}, {2000, 65535, 255}}},
        {"levels 0, 1 and 255 by turns", {{5000, 65535, 0}, {37, 65535, 1}, {4000, 65535, 255}}},
    };
    Rng rng(12);
    const Bytes text = gen_text(rng, 60000);
    const Bytes repeats = gen_repeats(rng, 60000, 3);
    const Bytes narrow = gen_alphabet(rng, 60000, 3);
    for (const Case &c : cases) {
        for (const uint16_t mode : {uint16_t(0), uint16_t(CODEC_MODE_1), uint16_t(CODEC_MODE_2)}) {
            expect_matches_model(text, c, mode);
            expect_matches_model(repeats, c, mode);
            expect_matches_model(narrow, c, mode);
        }
    }
}

}  // namespace
}  // namespace qrv::test
