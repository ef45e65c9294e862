// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The compressed stream does not depend on how the input is cut into calls or
// how much room each call gets; CODEC_END_WHEN_FULL alone lets the room decide
// where blocks end.  Source, destination and work area sit against guard pages
// and every call is checked against the calling contract (compressor_driver.h).
#include <gtest/gtest.h>

#include "compressor_driver.h"

namespace qrv::test {
namespace {

struct Setting {
    uint16_t level, mode;
};
constexpr Setting kSettings[] = {
    {7, CODEC_MODE_2}, {0, 0}, {255, CODEC_MODE_1}, {1, CODEC_MODE_MASK}};

std::vector<ModelBlock> sample_blocks(uint64_t seed, size_t scale) {
    Rng rng(seed);
    return {{gen_text(rng, 4 * scale), true},
            {gen_repeats(rng, 3 * scale, 3), false},
            {{}, true},
            {gen_binary(rng, 2 * scale), true},
            {{0x41}, true},
            {gen_repeats(rng, scale, 2), false}};
}

std::string describe(const Setting &s) {
    return "level " + std::to_string(s.level) + " mode flags " + std::to_string(s.mode);
}

TEST(SplitInvariance, SourcePiecesAndDestinationSizes) {
    const std::vector<ModelBlock> blocks = sample_blocks(1, 3000);
    for (const Setting &s : kSettings) {
        SCOPED_TRACE(describe(s));
        // The whole blocks in one call each must match the model; every other
        // way of feeding them must give the same bytes.
        const Bytes reference = expect_engine_matches_model(blocks, s.level, s.mode);
        struct Way {
            const char *name;
            Feed feed;
        };
        auto rng = std::make_shared<Rng>(s.level * 31u + s.mode);
        std::vector<Way> ways;
        ways.push_back({"closed by an empty call", Feed{}});
        ways.back().feed.separate_close = true;
        ways.push_back({"random pieces", Feed{}});
        ways.back().feed.piece = [rng](size_t) { return 1 + rng->below(3000); };
        ways.push_back({"random pieces, random rooms", Feed{}});
        ways.back().feed.piece = [rng](size_t) { return 1 + rng->below(700); };
        ways.back().feed.room = [rng] { return 17 + rng->below(400); };
        ways.back().feed.separate_close = true;
        for (size_t room : {17, 18, 24, 27, 28, 40, 112, 113, 114, 300, 9832}) {
            ways.push_back({"fixed room", Feed{}});
            ways.back().feed.room = [room] { return room; };
        }
        for (const Way &w : ways) {
            WorkArea wa;
            const EngineRun run = engine_compress(wa.get(), blocks, s.level, s.mode, w.feed);
            EXPECT_EQ(run.stream, reference) << w.name << " (room " << w.feed.room() << ")";
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(SplitInvariance, OneByteAtATime) {
    const std::vector<ModelBlock> blocks = sample_blocks(2, 800);
    for (const Setting &s : kSettings) {
        SCOPED_TRACE(describe(s));
        const Bytes reference = expect_engine_matches_model(blocks, s.level, s.mode);
        for (size_t room : {17, 9832}) {
            Feed one;
            one.piece = [](size_t) { return size_t(1); };
            one.room = [room] { return room; };
            WorkArea wa;
            EXPECT_EQ(engine_compress(wa.get(), blocks, s.level, s.mode, one).stream, reference)
                << "room " << room;
        }
    }
}

// Incompressible and very compressible data at the smallest rooms drive the
// room rule through every chunk size; the guard page behind each destination
// catches any byte written past its count.
TEST(SplitInvariance, SmallRoomsNeverOverrun) {
    Rng rng(3);
    const Bytes noise = [&] {
        Bytes b(20000);
        for (auto &c : b) c = uint8_t(rng.next());
        return b;
    }();
    const std::vector<ModelBlock> blocks = {{noise, false}, {gen_repeats(rng, 20000, 2), false}};
    for (const Setting &s : kSettings) {
        const Bytes reference = expect_engine_matches_model(blocks, s.level, s.mode);
        for (size_t room = 17; room <= 140; room += 1 + room / 16) {
            Feed f;
            f.room = [room] { return room; };
            WorkArea wa;
            EXPECT_EQ(engine_compress(wa.get(), blocks, s.level, s.mode, f).stream, reference)
                << describe(s) << " room " << room;
        }
    }
}

// CODEC_END_WHEN_FULL with 300-byte destinations: every call closes a block;
// each block but the last holds 284 to 300 bytes, decodes alone with a fresh
// work area to the bytes it consumed, and codes them as after codec_init.
TEST(EndWhenFull, BlocksOf284To300BytesEachDecodableAlone) {
    Rng rng(4);
    Bytes input = gen_text(rng, 30000);
    const Bytes more = gen_repeats(rng, 20000, 4);
    input.insert(input.end(), more.begin(), more.end());
    for (const Setting &s : kSettings) {
        SCOPED_TRACE(describe(s));
        WorkArea wa;
        CompressCaller call(wa.get());
        size_t at = 0, blocks = 0;
        Bytes all_decoded;
        while (at < input.size()) {
            const size_t n = std::min<size_t>(input.size() - at, 65535);
            Bytes out;
            const CallRecord r =
                call.call(input.data() + at, n, 300,
                          uint16_t(s.mode | CODEC_END_BLOCK | CODEC_END_WHEN_FULL), s.level, out);
            ASSERT_TRUE(r.ok);
            const bool last = r.consumed == n && at + n == input.size();
            if (!last) {
                EXPECT_EQ(r.status, 0x06) << "block " << blocks;
                EXPECT_GE(out.size(), 284u) << "block " << blocks;
            } else {
                EXPECT_TRUE(r.status == 0x05 || r.status == 0x07)
                    << "last block, status " << r.status;
            }
            EXPECT_LE(out.size(), 300u);
            const Bytes piece(input.begin() + std::ptrdiff_t(at),
                              input.begin() + std::ptrdiff_t(at + r.consumed));
            WorkArea fresh;
            size_t seen = 0;
            EXPECT_EQ(decompress_all(fresh.get(), out, 9832, 8192, &seen), piece)
                << "block " << blocks;
            EXPECT_EQ(seen, 1u);
            const ParsedStream parsed = parse_tokens(out);
            EXPECT_TRUE(parsed.complete);
            EXPECT_EQ(first_token_difference(model_compress({{piece, false}}, s.level, s.mode),
                                             parsed.tokens),
                      "")
                << "block " << blocks;
            all_decoded.insert(all_decoded.end(), piece.begin(), piece.end());
            at += r.consumed;
            ++blocks;
            ASSERT_FALSE(::testing::Test::HasFailure());
        }
        EXPECT_EQ(all_decoded, input);
        EXPECT_GT(blocks, 20u);
    }
}

}  // namespace
}  // namespace qrv::test
