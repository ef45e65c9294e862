// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The parallel compressor writes the bytes of the sequential loop: over a
// table of settings (levels, modes, block sizes, thread counts, segment,
// warm-up and overlap sizes) and synthetic inputs built to make parses drift
// apart (random, zeros, short periods, long runs, words), through the one-call
// and the streaming form, through the library's C interface.  The statistics show which paths a
// case took: small segments stitch thousands of times, overlaps too small for the stitch window
// always carry the earlier parse on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "parallel_driver.h"
#include "parallel_inputs.h"
#include "qrvlib.h"

namespace qrv::test {
namespace {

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

Tuned tuned(const Case &c) {
    Tuned t;
    t.threads = c.threads;
    t.block_size = static_cast<std::size_t>(c.block_size);
    t.level = c.level;
    t.flags = mode_flags(c.mode);
    t.tuning = {c.segment, c.warmup, c.overlap};
    return t;
}

void expect_identical(const Case &c, const NamedInput &in, Statistics *stats_out = nullptr) {
    const Tuned t = tuned(c);
    const Compressed got = compress_tuned(in.bytes, t);
    ASSERT_EQ(got.result, QRV_OK) << c.name << " on " << in.name;
    const Statistics &stats = got.stats;
    const std::vector<std::uint8_t> want =
        parallel::compress_sequential(in.bytes, static_cast<std::uint16_t>(t.flags),
                                      static_cast<std::uint16_t>(t.level), c.block_size);
    ASSERT_EQ(got.bytes.size(), want.size()) << c.name << " on " << in.name;
    const auto diff = std::mismatch(want.begin(), want.end(), got.bytes.begin());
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

// Reads of odd sizes, a refused write, bounded memory and kept history, over
// the reader and writer of qrv_parallel_compress_callbacks.
struct Callbacks {
    std::span<const std::uint8_t> input;
    std::size_t at = 0;
    std::mt19937 *rng = nullptr;  // reads of 1 to 9,000 bytes when set
    int refuse_at = -1;           // the write that is refused
    int writes = 0;
    std::vector<std::uint8_t> out;

    static int read(void *context, std::uint8_t *buffer, std::size_t capacity, std::size_t *size) {
        Callbacks &c = *static_cast<Callbacks *>(context);
        std::size_t n = std::min(capacity, c.input.size() - c.at);
        if (c.rng != nullptr) n = std::min<std::size_t>(n, 1 + (*c.rng)() % 9000);
        std::copy_n(c.input.begin() + static_cast<std::ptrdiff_t>(c.at), n, buffer);
        c.at += n;
        *size = n;
        return 0;
    }
    static int write(void *context, const std::uint8_t *data, std::size_t size) {
        Callbacks &c = *static_cast<Callbacks *>(context);
        if (c.writes++ == c.refuse_at) return 1;
        c.out.insert(c.out.end(), data, data + size);
        return 0;
    }
};

TEST(ParallelStream, ShortReadsGiveTheSameBytes) {
    const std::vector<std::uint8_t> &bytes = inputs()[6].bytes;
    Tuned t;
    t.threads = 4;
    t.tuning.segment_size = 50000;
    t.block_size = 700'001;
    Streamer s(t);
    std::mt19937 rng(11);
    Callbacks c;
    c.input = bytes;
    c.rng = &rng;
    EXPECT_EQ(qrv_parallel_compress_callbacks(s.stream(), Callbacks::read, Callbacks::write, &c),
              QRV_OK);
    EXPECT_EQ(c.out, parallel::compress_sequential(bytes, CODEC_MODE_2, 7, t.block_size));
}

TEST(ParallelStream, RefusedWriteStopsTheRun) {
    const std::vector<std::uint8_t> &bytes = inputs()[0].bytes;
    for (int refuse_at : {0, 1, 5}) {
        Tuned t;
        t.threads = 8;
        t.tuning.segment_size = 40000;
        Streamer s(t);
        Callbacks c;
        c.input = bytes;
        c.refuse_at = refuse_at;
        EXPECT_EQ(
            qrv_parallel_compress_callbacks(s.stream(), Callbacks::read, Callbacks::write, &c),
            QRV_PARALLEL_ERROR_WRITE);
        EXPECT_EQ(c.writes, refuse_at + 1) << "no write after the refusal";
        // The stream is over: it says so again, and writes nothing more.
        EXPECT_EQ(
            qrv_parallel_compress_callbacks(s.stream(), Callbacks::read, Callbacks::write, &c),
            QRV_PARALLEL_ERROR_WRITE);
        EXPECT_EQ(c.writes, refuse_at + 1);
    }
}

// Memory in flight: a few segments per thread, not the input, also when the
// first parse carries on through the whole block (zeros: one copy, no scan
// point anywhere, so no stitch).
TEST(ParallelStream, BuffersStayBounded) {
    for (const std::vector<std::uint8_t> &input :
         {mixed(32'000'000, 12), std::vector<std::uint8_t>(32'000'000, 0)}) {
        Tuned t;
        t.threads = 4;
        t.tuning.segment_size = 262144;
        t.memory_limit = 3'000'000;
        const Compressed got = compress_tuned(input, t);
        // The limit, and the joined parse: its input, and an output that may
        // have grown to 9/8 of its input and a segment more while it carried
        // on; the output waiting for room is counted in the limit.
        const std::size_t job = t.tuning.segment_size + t.tuning.warmup + t.tuning.overlap;
        EXPECT_LE(got.stats.peak_buffer_bytes, t.memory_limit + job + 2 * (job + job / 8));
        EXPECT_LT(got.stats.peak_buffer_bytes, input.size() / 6);
        EXPECT_EQ(got.bytes, parallel::compress_sequential(input, CODEC_MODE_2, 7, UINT64_MAX));
    }
}

// Kept history ties the blocks together: the work runs in order, one thread,
// and still gives the loop's bytes.
TEST(ParallelStream, KeptHistoryRunsInOrder) {
    const std::vector<std::uint8_t> &bytes = inputs()[0].bytes;
    Tuned t;
    t.flags = CODEC_MODE_2 | CODEC_KEEP_HISTORY;
    t.block_size = 100000;
    t.threads = 8;
    const Compressed got = compress_tuned(bytes, t);
    EXPECT_EQ(got.result, QRV_OK);
    EXPECT_EQ(got.bytes, parallel::compress_sequential(bytes, static_cast<std::uint16_t>(t.flags),
                                                       7, t.block_size));
    EXPECT_EQ(got.stats.threads, 1u);
}

}  // namespace
}  // namespace qrv::test
