// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// Compressed streams decode to their input: random and structured data, blocks
// with and without CODEC_KEEP_HISTORY, one work area carrying a compression and
// a decompression at once, and the two cases where 16-bit positions and the
// history mirror can go wrong: long runs of one-byte kept blocks.
#include <gtest/gtest.h>

#include "compressor_driver.h"

namespace qrv::test {
namespace {

Bytes noise(Rng &rng, size_t n) {
    Bytes b(n);
    for (auto &c : b) c = uint8_t(rng.next());
    return b;
}

// Random block sizes, kept or not as asked.
std::vector<ModelBlock> random_blocks(Rng &rng, const Bytes &data,
                                      int keep /* 0 never, 1 always, 2 random */) {
    std::vector<ModelBlock> blocks;
    for (size_t at = 0; at < data.size();) {
        const size_t n =
            std::min(data.size() - at, rng.below(4) == 0 ? rng.below(30) : rng.below(20000));
        blocks.push_back(
            {Bytes(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n)),
             keep == 1 || (keep == 2 && rng.below(2) == 0)});
        at += n;
    }
    return blocks;
}

TEST(RoundTrip, DataKindsLevelsModesAndHistory) {
    Rng rng(1);
    const std::vector<std::pair<const char *, Bytes>> inputs = {
        {"noise", noise(rng, 40000)},       {"text", gen_text(rng, 60000)},
        {"binary", gen_binary(rng, 60000)}, {"repeats", gen_repeats(rng, 60000, 3)},
        {"zeros", Bytes(70000, 0)},
    };
    for (const auto &[name, data] : inputs)
        for (int keep : {0, 1, 2})
            for (uint16_t level : {0, 7, 255})
                for (uint16_t mode : {0x00, 0x08, 0x10}) {
                    const std::vector<ModelBlock> blocks = random_blocks(rng, data, keep);
                    WorkArea c;
                    const EngineRun run = engine_compress(c.get(), blocks, level, mode);
                    WorkArea d;
                    size_t seen = 0;
                    ASSERT_EQ(decompress_all(d.get(), run.stream, 9832, 8192, &seen), data)
                        << name << " keep " << keep << " level " << level << " mode flags " << mode;
                    EXPECT_EQ(seen, blocks.size());
                }
}

TEST(RoundTrip, SmallDecoderCallsGiveTheSameOutput) {
    Rng rng(2);
    const Bytes data = gen_repeats(rng, 8000, 4);
    const std::vector<ModelBlock> blocks = random_blocks(rng, data, 2);
    WorkArea c;
    const Bytes stream = engine_compress(c.get(), blocks, 7, CODEC_MODE_2).stream;
    for (size_t room : {1, 2, 3})
        for (size_t piece : {1, 3}) {
            WorkArea d;
            EXPECT_EQ(decompress_all(d.get(), stream, room, piece), data)
                << "room " << room << " piece " << piece;
        }
}

// One work area compresses stream A while it decompresses stream B (made with
// another work area), calls interleaved one for one: both come out as with
// separate work areas.
TEST(RoundTrip, SharedWorkAreaInterleaved) {
    Rng rng(3);
    const Bytes a_data = gen_text(rng, 50000), b_data = gen_repeats(rng, 50000, 3);
    const std::vector<ModelBlock> a_blocks = random_blocks(rng, a_data, 2),
                                  b_blocks = random_blocks(rng, b_data, 2);
    for (uint16_t mode : {0x00, 0x08, 0x10}) {
        WorkArea separate_a, separate_b;
        const Bytes a_reference = engine_compress(separate_a.get(), a_blocks, 7, mode).stream;
        const Bytes b_stream = engine_compress(separate_b.get(), b_blocks, 7, mode).stream;

        WorkArea shared;
        Bytes b_out;
        size_t b_at = 0;
        uint16_t b_status = 0;
        GuardedBuffer b_dst(600);
        auto decompress_step = [&] {
            if (b_at == b_stream.size() && b_status != CODEC_DEST_FULL) return;
            const uint8_t *sp = b_stream.data() + b_at;
            uint16_t sc = uint16_t(std::min<size_t>(700, b_stream.size() - b_at));
            uint8_t *dp = b_dst.data();
            uint16_t dc = 600;
            b_status = codec_decompress(&sp, &dp, &sc, &dc, shared.get(), 0);
            b_at = size_t(sp - b_stream.data());
            b_out.insert(b_out.end(), b_dst.data(), dp);
        };
        CompressCaller call(shared.get());
        Bytes a_stream;
        for (const ModelBlock &blk : a_blocks) {
            const uint16_t flags =
                uint16_t(mode | CODEC_END_BLOCK | (blk.keep_history ? CODEC_KEEP_HISTORY : 0));
            size_t at = 0;
            for (;;) {
                const CallRecord r = call.call(
                    blk.bytes.data() + at, std::min<size_t>(blk.bytes.size() - at, 1000), 500,
                    at + 1000 >= blk.bytes.size() ? flags : uint16_t(flags & ~CODEC_END_BLOCK), 7,
                    a_stream);
                ASSERT_TRUE(r.ok);
                at += r.consumed;
                decompress_step();
                if (r.status & CODEC_BLOCK_END) break;
            }
        }
        for (int guard = 0;
             guard < 100000 && (b_at < b_stream.size() || b_status == CODEC_DEST_FULL); ++guard)
            decompress_step();
        EXPECT_EQ(a_stream, a_reference) << "mode flags " << mode;
        EXPECT_EQ(b_out, b_data) << "mode flags " << mode;
        WorkArea d;
        EXPECT_EQ(decompress_all(d.get(), a_stream), a_data);
    }
}

// Tens of thousands of one-byte blocks ended with CODEC_KEEP_HISTORY take no
// refill: comp_position runs on, once or several times round 65,536, while the
// heads set by the data before them stay.  The data after them must still be
// coded as with unbounded positions and must decode.
TEST(RoundTrip, ManyOneByteKeptBlocksThenData) {
    for (size_t singles : {size_t(65536), size_t(3 * 65536 + 700)}) {
        Rng rng(4 + singles);
        std::vector<ModelBlock> blocks = {{gen_text(rng, 6000), true}};
        const Bytes one_bytes =
            gen_text(rng, singles);  // bytes like the text, so one-byte tests pass often
        for (uint8_t b : one_bytes) blocks.push_back({{b}, true});
        blocks.push_back({gen_text(rng, 20000), true});
        blocks.push_back({gen_repeats(rng, 20000, 3), false});
        for (uint16_t mode : {0x00, 0x10}) {
            Feed f;
            f.room = [] { return size_t(64); };
            const Bytes stream = expect_engine_matches_model(blocks, 7, mode, f,
                                                             "singles " + std::to_string(singles));
            WorkArea d;
            EXPECT_EQ(decompress_all(d.get(), stream), concat(blocks))
                << "singles " << singles << " mode " << mode;
        }
    }
}

// One-byte kept blocks write ring offsets 0 to 7 at their block starts, where no
// refill refreshes the mirror.  The block after them repeats stretches that
// begin at ring offsets 2,041 to 2,046 and run across the ring's end into those
// bytes, each behind a nearer decoy that matches only its first 2 to 7 bytes,
// so that the re-search compares runs across the end.
TEST(RoundTrip, MatchesAcrossTheRingEndAfterOneByteBlocks) {
    Rng rng(5);
    std::vector<ModelBlock> blocks;
    Bytes all;
    size_t stretches = 0;
    auto add = [&](Bytes b) {
        all.insert(all.end(), b.begin(), b.end());
        blocks.push_back({std::move(b), true});
    };
    for (size_t lap = 1; lap <= 10; ++lap) {
        const size_t boundary = 2048 * lap;
        const size_t first_single = boundary - rng.below(5);
        add(noise(rng, first_single - all.size()));
        while (all.size() < boundary + 8) add({uint8_t(rng.next())});
        Bytes e;
        // The stretch's chain position c + 1 must be inserted: before the first one-byte block.
        for (size_t c = boundary - 7; c + 2 <= first_single; ++c, ++stretches) {
            const Bytes t(all.begin() + std::ptrdiff_t(c), all.begin() + std::ptrdiff_t(c + 9));
            const size_t len = std::max<size_t>(2, boundary - c) +
                               rng.below(8 - std::max<size_t>(2, boundary - c));
            Bytes part = noise(rng, 6);
            part.insert(part.end(), t.begin(), t.begin() + std::ptrdiff_t(len));
            part.push_back(uint8_t(t[len] ^ 0x5A));  // the decoy differs here
            const Bytes gap = noise(rng, 6);
            part.insert(part.end(), gap.begin(), gap.end());
            part.insert(part.end(), t.begin(), t.end());
            e.insert(e.end(), part.begin(), part.end());
        }
        const Bytes tail = noise(rng, 6);
        e.insert(e.end(), tail.begin(), tail.end());
        add(e);
    }
    blocks.back().keep_history = false;
    for (uint16_t level : {1, 7, 255})
        for (uint16_t mode : {0x00, 0x08, 0x10}) {
            const Bytes stream = expect_engine_matches_model(blocks, level, mode);
            WorkArea d;
            EXPECT_EQ(decompress_all(d.get(), stream), all)
                << "level " << level << " mode flags " << mode;
            // The decoys and their stretches must have been found: at least one copy per stretch.
            size_t copies = 0;
            for (const Token &t : parse_tokens(stream).tokens) copies += t.kind == Token::Copy;
            EXPECT_GE(copies, 2 * stretches);
        }
}

}  // namespace
}  // namespace qrv::test
