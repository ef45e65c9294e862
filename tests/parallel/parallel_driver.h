// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parallel_driver.h - runs libqrv_parallel through its C interface with the
// knobs of parallel_internal.h, for the tests: a pool, a stream, the input
// pushed and the output pulled, and the run's statistics.
#ifndef QRV_TESTS_PARALLEL_DRIVER_H
#define QRV_TESTS_PARALLEL_DRIVER_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "parallel_internal.h"
#include "qrv_parallel.h"

namespace qrv::test {

struct Tuned {
    unsigned threads = 8;
    std::size_t block_size = 0;  // qrv_compress_buffer's: 0 is one block
    unsigned level = 7;
    unsigned flags = CODEC_MODE_2;
    parallel::Tuning tuning;
    std::size_t memory_limit = 0;
};

struct Compressed {
    int result = QRV_OK;
    std::vector<std::uint8_t> bytes;
    parallel::Statistics stats;
};

// Owns a pool and a stream of it.
class Streamer {
  public:
    explicit Streamer(const Tuned &t, std::uint64_t expected_size = 0) {
        const qrv_parallel_options options{sizeof options, t.threads, t.memory_limit};
        EXPECT_EQ(qrv_parallel_pool_create(&options, &pool_), QRV_OK);
        EXPECT_EQ(qrv_parallel_cstream_create(pool_, t.block_size, t.level, t.flags, expected_size,
                                              &stream_),
                  QRV_OK);
        EXPECT_EQ(parallel::set_tuning(stream_, t.tuning), QRV_OK);
    }
    ~Streamer() {
        qrv_parallel_cstream_free(stream_);
        qrv_parallel_pool_free(pool_);
    }
    Streamer(const Streamer &) = delete;
    Streamer &operator=(const Streamer &) = delete;

    qrv_parallel_pool *pool() const { return pool_; }
    qrv_parallel_cstream *stream() const { return stream_; }

  private:
    qrv_parallel_pool *pool_ = nullptr;
    qrv_parallel_cstream *stream_ = nullptr;
};

// The whole input pushed at once with the end flag, pulled in 64 KiB rooms.
inline Compressed compress_tuned(std::span<const std::uint8_t> input, const Tuned &t) {
    Streamer s(t, input.size());
    Compressed c;
    const std::uint8_t *src = input.data();
    std::size_t left = input.size();
    for (;;) {
        const std::size_t at = c.bytes.size();
        c.bytes.resize(at + 65536);
        std::uint8_t *dst = c.bytes.data() + at;
        std::size_t room = 65536;
        c.result = qrv_parallel_compress_stream(s.stream(), &src, &left, &dst, &room, 1);
        c.bytes.resize(at + 65536 - room);
        if (c.result != QRV_PARALLEL_NEED_ROOM) break;
    }
    c.stats = parallel::statistics(s.stream());
    return c;
}

}  // namespace qrv::test

#endif  // QRV_TESTS_PARALLEL_DRIVER_H
