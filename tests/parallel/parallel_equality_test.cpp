// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The parallel compressor writes the bytes of the sequential loop: over a
// table of settings (levels, modes, block sizes, thread counts, segment,
// warm-up and overlap sizes) and synthetic inputs built to make parses drift
// apart (random, zeros, short periods, long runs, words), through the one-call
// and the streaming form.  The statistics show which paths a case took: small
// segments stitch thousands of times, overlaps too small for the stitch
// window always carry the earlier parse on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "parallel_inputs.h"
#include "qrv_parallel.h"
#include "qrvlib.h"

namespace qrv::test {
namespace {

using parallel::Settings;
using parallel::Statistics;

const std::vector<NamedInput> &inputs() {
    static const std::vector<NamedInput> all = {
        {"words", wordy(1'500'000, 1)},
        {"random", random_bytes(400'000, 2)},
        {"zeros", std::vector<std::uint8_t>(1'000'000, 0)},
        {"period7", periodic(700'000, 7, 3, 0)},
        {"period1942_flips", periodic(900'000, 1942, 4, 1500)},
        {"long_runs", long_runs(800'000, 5000, 5)},
        {"mixed", mixed(2'000'000, 6)},
    };
    return all;
}

struct Case {
    const char *name;
    unsigned level;
    unsigned mode;
    std::uint64_t block_size = 2147483647;
    unsigned threads = 8;
    std::size_t segment = 65536;
    std::size_t warmup = 16384;
    std::size_t overlap = 16384;
};

std::uint16_t mode_flags(unsigned mode) {
    return static_cast<std::uint16_t>(mode * 8);
}

void expect_identical(const Case &c, const NamedInput &in, Statistics *stats_out = nullptr) {
    Settings s;
    s.flags = mode_flags(c.mode);
    s.level = static_cast<std::uint16_t>(c.level);
    s.block_size = c.block_size;
    s.threads = c.threads;
    s.segment_size = c.segment;
    s.warmup = c.warmup;
    s.overlap = c.overlap;
    Statistics stats;
    const std::vector<std::uint8_t> got = parallel::compress(in.bytes, s, &stats);
    const std::vector<std::uint8_t> want =
        parallel::compress_sequential(in.bytes, s.flags, s.level, c.block_size);
    ASSERT_EQ(got.size(), want.size()) << c.name << " on " << in.name;
    const auto diff = std::mismatch(want.begin(), want.end(), got.begin());
    ASSERT_TRUE(diff.first == want.end())
        << c.name << " on " << in.name << ": first differing byte at "
        << (diff.first - want.begin()) << " of " << want.size() << " (" << stats.stitched
        << " stitched, " << stats.carried_on << " carried on)";
    EXPECT_EQ(stats.input_bytes, in.bytes.size());
    EXPECT_EQ(stats.stitched + stats.carried_on, stats.boundaries);
    if (stats_out != nullptr) *stats_out = stats;
}

TEST(ParallelEquality, LevelsAndModes) {
    for (unsigned level : {0u, 1u, 7u, 255u})
        for (unsigned mode : {0u, 1u, 2u}) {
            const Case c{"level/mode", level, mode};
            for (const NamedInput &in : inputs()) {
                SCOPED_TRACE("level " + std::to_string(level) + " mode " + std::to_string(mode));
                expect_identical(c, in);
            }
        }
}

TEST(ParallelEquality, BlockSizesAndThreadCounts) {
    const Case cases[] = {
        {"blocks of 1 KiB", 7, 2, 1024, 3},
        {"blocks of 1 MiB", 7, 2, 1 << 20, 8},
        {"blocks of 300007, segments of 64K", 7, 1, 300007, 2},
        {"blocks of 131072: two segments each", 1, 0, 131072, 3},
        {"blocks of 65536: one segment each, the last one empty", 7, 2, 65536, 8, 20000, 4096,
         4096},
        {"blocks of 1 byte", 7, 2, 1, 4},
        {"1 thread", 7, 2, 2147483647, 1, 40000},
        {"2 threads", 7, 2, 2147483647, 2, 40000},
        {"3 threads", 0, 0, 2147483647, 3, 40000},
        {"16 threads", 255, 2, 2147483647, 16, 40000},
    };
    for (const Case &c : cases)
        for (const NamedInput &in : inputs()) {
            // One-byte blocks of the larger inputs would take long for nothing new.
            if (c.block_size == 1 && in.bytes.size() > 500'000) continue;
            expect_identical(c, in);
        }
}

TEST(ParallelEquality, SmallSegmentsStitchThousandsOfTimes) {
    static const std::vector<NamedInput> many = {
        {"words", wordy(4'000'000, 21)},
        {"mixed", mixed(4'000'000, 22)},
        {"period1942_flips", periodic(1'000'000, 1942, 23, 1500)}};
    std::uint64_t stitched = 0;
    for (const Case &c :
         {Case{"6000-byte segments, mode 2", 7, 2, 2147483647, 8, 6000, 4096, 4096},
          Case{"8K segments, level 255", 255, 1, 2147483647, 8, 8192, 4096, 4096},
          Case{"12000-byte segments, mode 0", 0, 0, 2147483647, 3, 12000, 6000, 6000}}) {
        for (const NamedInput &in : many) {
            Statistics stats;
            expect_identical(c, in, &stats);
            stitched += stats.stitched;
        }
    }
    EXPECT_GT(stitched, 2000u);
}

TEST(ParallelEquality, OverlapsTooSmallCarryTheEarlierParseOn) {
    // Warm-up and overlap together below the stitch window: no stitch point
    // can be proven, and every boundary is crossed by the earlier parse.
    for (const Case &c : {Case{"no warm-up, 1000 overlap", 7, 2, 2147483647, 8, 8192, 0, 1000},
                          Case{"1942 together", 0, 1, 2147483647, 3, 6000, 942, 1000},
                          Case{"no warm-up, no overlap", 7, 2, 2147483647, 4, 3000, 0, 0}}) {
        for (const NamedInput &in : inputs()) {
            Statistics stats;
            expect_identical(c, in, &stats);
            EXPECT_EQ(stats.carried_on, stats.boundaries) << c.name << " on " << in.name;
            EXPECT_GT(stats.boundaries, 10u);
        }
    }
    // Just past the window: some boundaries stitch and some carry on, the
    // two paths alternating within one block.
    std::uint64_t stitched = 0, carried = 0;
    for (const NamedInput &in : inputs()) {
        Statistics stats;
        expect_identical({"2048 together", 7, 2, 2147483647, 8, 6000, 1024, 1024}, in, &stats);
        stitched += stats.stitched;
        carried += stats.carried_on;
    }
    EXPECT_GT(stitched, 0u);
    EXPECT_GT(carried, 0u);
}

TEST(ParallelEquality, EmptyAndTinyInputs) {
    for (std::size_t n : {0, 1, 2, 8, 100, 8192, 8193}) {
        const NamedInput in{"words " + std::to_string(n), wordy(n, 9)};
        expect_identical({"default", 7, 2}, in);
        expect_identical({"blocks of 8", 7, 2, 8, 4}, in);
    }
}

// The streaming form with reads of odd sizes and a write that refuses.
TEST(ParallelStream, ShortReadsGiveTheSameBytes) {
    const std::vector<std::uint8_t> &bytes = inputs()[6].bytes;
    Settings s;
    s.threads = 4;
    s.segment_size = 50000;
    s.block_size = 700'001;
    std::mt19937 rng(11);
    std::size_t at = 0;
    std::vector<std::uint8_t> out;
    const bool ok = parallel::compress_stream(
        s,
        [&](std::uint8_t *buffer, std::size_t size) {
            const std::size_t n =
                std::min({size, bytes.size() - at, std::size_t{1} + rng() % 9000});
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
            at += n;
            return n;
        },
        [&](const std::uint8_t *data, std::size_t size) {
            out.insert(out.end(), data, data + size);
            return true;
        });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, parallel::compress_sequential(bytes, s.flags, s.level, s.block_size));
}

TEST(ParallelStream, RefusedWriteStopsTheRun) {
    const std::vector<std::uint8_t> &bytes = inputs()[0].bytes;
    for (int refuse_at : {0, 1, 5}) {
        Settings s;
        s.threads = 8;
        s.segment_size = 40000;
        std::size_t at = 0;
        int writes = 0;
        std::size_t written = 0;
        const bool ok = parallel::compress_stream(
            s,
            [&](std::uint8_t *buffer, std::size_t size) {
                const std::size_t n = std::min(size, bytes.size() - at);
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
                at += n;
                return n;
            },
            [&](const std::uint8_t *, std::size_t size) {
                if (writes++ == refuse_at) return false;
                written += size;
                return true;
            });
        EXPECT_FALSE(ok);
        EXPECT_EQ(writes, refuse_at + 1) << "no write after the refusal";
    }
}

// Memory in flight: a few segments per thread, not the input, also when the
// first parse carries on through the whole block (zeros: one copy, no scan
// point anywhere, so no stitch).
TEST(ParallelStream, BuffersStayBounded) {
    for (const std::vector<std::uint8_t> &input :
         {mixed(32'000'000, 12), std::vector<std::uint8_t>(32'000'000, 0)}) {
        Settings s;
        s.threads = 4;
        s.segment_size = 262144;
        s.memory_limit = 3'000'000;
        Statistics stats;
        const auto out = parallel::compress(input, s, &stats);
        // The limit, and the joined parse: its input, and an output that may
        // have grown to 9/8 of its input and a segment more while it carried
        // on.
        const std::size_t job = s.segment_size + s.warmup + s.overlap;
        EXPECT_LE(stats.peak_buffer_bytes, s.memory_limit + job + 2 * (job + job / 8));
        EXPECT_LT(stats.peak_buffer_bytes, input.size() / 6);
        EXPECT_EQ(out, parallel::compress_sequential(input, s.flags, s.level, s.block_size));
    }
}

// Flags that tie blocks together, or a block's end to the room, run on one
// thread and still give the loop's bytes.
TEST(ParallelStream, KeptHistoryRunsInOrder) {
    const std::vector<std::uint8_t> &bytes = inputs()[0].bytes;
    Settings s;
    s.flags = CODEC_MODE_2 | CODEC_KEEP_HISTORY;
    s.block_size = 100000;
    s.threads = 8;
    Statistics stats;
    EXPECT_EQ(parallel::compress(bytes, s, &stats),
              parallel::compress_sequential(bytes, s.flags, s.level, s.block_size));
    EXPECT_EQ(stats.threads, 1u);
}

}  // namespace
}  // namespace qrv::test
