// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// Separate work areas used from several threads at once: each thread's streams
// and decoded bytes are those the same calls give on one thread alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "qrvlib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What one thread does: its own data, flags, level and call sizes.
struct Job {
    uint32_t seed;
    size_t size;
    uint16_t flags;  // without CODEC_END_BLOCK, which the block loop adds
    uint16_t level;
    size_t block;   // input bytes per block
    size_t chunk;   // source bytes per compress call
    uint16_t room;  // destination bytes per compress call, 17 and up
    size_t piece;   // source bytes per decompress call
    uint16_t out_room;
};

// Words from a small vocabulary with runs and noise between them: matches at
// every distance the window holds, and literals too.
Bytes make_data(uint32_t seed, size_t n) {
    static const char *words[] = {"alpha ",  "beta ",    "gamma ", "delta ",
                                  "window ", "history ", "\n",     "copy "};
    Bytes b;
    while (b.size() < n) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 8;
        if (r % 7 == 0) {
            b.insert(b.end(), 3 + r % 40, uint8_t(r >> 12));
        } else if (r % 5 == 0) {
            b.push_back(uint8_t(r >> 4));
        } else {
            for (const char *w = words[r % 8]; *w; ++w) b.push_back(uint8_t(*w));
        }
    }
    b.resize(n);
    return b;
}

Bytes compress(const Job &job, const Bytes &data, Bytes &wa) {
    codec_init(wa.data());
    Bytes stream, room(job.room);
    for (size_t block = 0; block < data.size() || block == 0; block += job.block) {
        const size_t block_end = std::min(data.size(), block + job.block);
        size_t pos = block;
        for (bool ended = false; !ended;) {
            const size_t piece = std::min(job.chunk, block_end - pos);
            const bool last = pos + piece == block_end;
            const uint8_t *src = data.data() + pos;
            uint8_t *dst = room.data();
            uint16_t sc = uint16_t(piece), dc = job.room;
            const uint16_t status =
                codec_compress(&src, &dst, &sc, &dc, wa.data(),
                               uint16_t(job.flags | (last ? CODEC_END_BLOCK : 0)), job.level);
            stream.insert(stream.end(), room.data(), dst);
            pos += piece - sc;
            // CODEC_END_WHEN_FULL may end a block early; its rest starts the next one.
            ended = (status & CODEC_BLOCK_END) && pos == block_end;
        }
        if (block_end == data.size()) break;
    }
    return stream;
}

Bytes decompress(const Job &job, const Bytes &stream, Bytes &wa) {
    codec_init(wa.data());
    Bytes out, room(job.out_room);
    size_t pos = 0;
    for (;;) {
        const size_t piece = std::min(job.piece, stream.size() - pos);
        const uint8_t *src = stream.data() + pos;
        uint8_t *dst = room.data();
        uint16_t sc = uint16_t(piece), dc = job.out_room;
        const uint16_t status = codec_decompress(&src, &dst, &sc, &dc, wa.data(), 0);
        out.insert(out.end(), room.data(), dst);
        pos += piece - sc;
        if (status == CODEC_SOURCE_EMPTY && pos == stream.size()) break;
    }
    return out;
}

struct Result {
    Bytes stream;
    Bytes decoded;
    bool operator==(const Result &) const = default;
};

Result run_job(const Job &job, const Bytes &data) {
    Bytes wa(CODEC_WORK_AREA_SIZE);
    Result r;
    r.stream = compress(job, data, wa);
    r.decoded = decompress(job, r.stream, wa);
    return r;
}

TEST(CodecThreads, SeparateWorkAreasAtOnceGiveTheStreamsOfOneThreadAlone) {
    const std::vector<Job> jobs = {
        {1, 96 * 1024, CODEC_MODE_2 | CODEC_KEEP_HISTORY, 7, 32 * 1024, 8192, 9832, 8192, 8192},
        {2, 80 * 1024, 0, 0, 5000, 700, 17, 3, 5},
        {3, 64 * 1024, CODEC_MODE_1 | CODEC_END_WHEN_FULL, 40, 64 * 1024, 999, 300, 100, 2048},
        {4, 72 * 1024, CODEC_MODE_2, 255, 16 * 1024, 65535, 65535, 1, 1},
    };
    constexpr int kRounds = 4;

    std::vector<Bytes> data;
    std::vector<Result> alone;
    for (const Job &job : jobs) {
        data.push_back(make_data(job.seed, job.size));
        alone.push_back(run_job(job, data.back()));
        ASSERT_EQ(alone.back().decoded, data.back()) << "job " << job.seed << " on one thread";
    }
    // Not all jobs may be alike, or the check would not tell them apart.
    for (size_t i = 1; i < alone.size(); ++i) ASSERT_NE(alone[i].stream, alone[0].stream);

    std::vector<std::vector<Result>> together(jobs.size(), std::vector<Result>(kRounds));
    std::latch start(std::ptrdiff_t(jobs.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < jobs.size(); ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round)
                together[t][size_t(round)] = run_job(jobs[t], data[t]);
        });
    }
    for (std::thread &th : threads) th.join();

    for (size_t t = 0; t < jobs.size(); ++t) {
        for (int round = 0; round < kRounds; ++round) {
            const Result &r = together[t][size_t(round)];
            EXPECT_EQ(r.stream, alone[t].stream) << "job " << jobs[t].seed << " round " << round;
            EXPECT_EQ(r.decoded, data[t]) << "job " << jobs[t].seed << " round " << round;
        }
    }
}

}  // namespace
