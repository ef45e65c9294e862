// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// Allocation failures reach the caller of libqrv_parallel as
// QRV_PARALLEL_ERROR_OUT_OF_MEMORY, never as an exception or a crash, and
// leave the pool usable; the memory the library holds stays within its
// memory limit.  This program's operator new fails, on request, for blocks of
// at least a given size (the library's buffers for the work in flight are the
// large ones), and counts the bytes allocated and not yet freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "parallel_driver.h"
#include "parallel_inputs.h"
#include "qrv_parallel.h"
#include "qrvlib.h"

namespace {

std::atomic<std::size_t> fail_from{SIZE_MAX};
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_live_bytes{0};

// Each block carries its size in front of it, in a header that keeps the
// alignment malloc gives.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void *allocate(std::size_t n) {
    if (n >= fail_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
    auto *p = static_cast<unsigned char *>(std::malloc(kHeader + n));
    if (p == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t *>(p) = n;
    const std::size_t now = live_bytes.fetch_add(n) + n;
    std::size_t peak = peak_live_bytes.load();
    while (now > peak && !peak_live_bytes.compare_exchange_weak(peak, now)) {
    }
    return p + kHeader;
}

void release(void *q) noexcept {
    if (q == nullptr) return;
    unsigned char *p = static_cast<unsigned char *>(q) - kHeader;
    live_bytes.fetch_sub(*reinterpret_cast<std::size_t *>(p));
    std::free(p);
}

}  // namespace

void *operator new(std::size_t n) {
    return allocate(n);
}
void *operator new[](std::size_t n) {
    return allocate(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept {
    release(p);
}
void operator delete[](void *p) noexcept {
    release(p);
}
void operator delete(void *p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    release(p);
}

namespace qrv::test {
namespace {

std::vector<std::uint8_t> one_thread(const std::vector<std::uint8_t> &in, std::size_t block,
                                     unsigned flags) {
    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    std::vector<std::uint8_t> out(qrv_compress_bound(in.size(), block));
    std::size_t size = 0;
    EXPECT_EQ(qrv_compress_buffer(in.data(), in.size(), out.data(), out.size(), &size, block, 7,
                                  flags, work.data()),
              QRV_OK);
    out.resize(size);
    return out;
}

TEST(ParallelMemory, AllocationFailureIsAResult) {
    const std::vector<std::uint8_t> in = wordy(6'000'000, 3);
    const qrv_parallel_options options{sizeof options, 4, 0};
    qrv_parallel_pool *pool = nullptr;
    ASSERT_EQ(qrv_parallel_pool_create(&options, &pool), QRV_OK);
    std::vector<std::uint8_t> out(qrv_compress_bound(in.size(), 0));
    // One large block in segments (whose buffers take some 400 KB each),
    // and many small blocks (some 100 KB).
    for (const std::size_t block : {std::size_t{0}, std::size_t{100000}}) {
        {
            const std::size_t limit = block == 0 ? 300000 : 60000;
            std::size_t size = 1;
            fail_from = limit;
            const int result = qrv_parallel_compress_buffer(
                pool, in.data(), in.size(), out.data(), out.size(), &size, block, 7, CODEC_MODE_2);
            fail_from = SIZE_MAX;
            EXPECT_EQ(result, QRV_PARALLEL_ERROR_OUT_OF_MEMORY) << block << " " << limit;
            EXPECT_EQ(size, 0u);
        }
        // The pool is whole afterwards.
        std::size_t size = 0;
        ASSERT_EQ(qrv_parallel_compress_buffer(pool, in.data(), in.size(), out.data(), out.size(),
                                               &size, block, 7, CODEC_MODE_2),
                  QRV_OK);
        EXPECT_TRUE(std::vector<std::uint8_t>(out.begin(),
                                              out.begin() + static_cast<std::ptrdiff_t>(size)) ==
                    one_thread(in, block, CODEC_MODE_2));
    }
    // The container alike.
    {
        std::size_t size = 1;
        fail_from = 300000;
        const int result = qrv_parallel_write_container(pool, in.data(), in.size(), out.data(),
                                                        out.size(), &size, nullptr);
        fail_from = SIZE_MAX;
        EXPECT_EQ(result, QRV_PARALLEL_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(size, 0u);
    }
    // A stream that meets the failure is over, and says so.
    qrv_parallel_cstream *stream = nullptr;
    ASSERT_EQ(qrv_parallel_cstream_create(pool, 0, 7, CODEC_MODE_2, 0, &stream), QRV_OK);
    const std::uint8_t *src = in.data();
    std::size_t left = in.size();
    std::uint8_t *dst = out.data();
    std::size_t room = out.size();
    fail_from = 600000;
    const int result = qrv_parallel_compress_stream(stream, &src, &left, &dst, &room, 1);
    fail_from = SIZE_MAX;
    EXPECT_EQ(result, QRV_PARALLEL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(qrv_parallel_compress_stream(stream, &src, &left, &dst, &room, 1),
              QRV_PARALLEL_ERROR_OUT_OF_MEMORY);
    qrv_parallel_cstream_free(stream);
    // Restoring: a result too, in one call and pushed, and the pool whole.
    {
        std::vector<std::uint8_t> stream(qrv_compress_bound(in.size(), 0));
        std::size_t stream_size = 0;
        ASSERT_EQ(qrv_parallel_compress_buffer(pool, in.data(), in.size(), stream.data(),
                                               stream.size(), &stream_size, 0, 7, CODEC_MODE_2),
                  QRV_OK);
        std::vector<std::uint8_t> back(in.size());
        std::size_t size = 1;
        fail_from = 1'000'000;
        int r = qrv_parallel_decompress_buffer(pool, stream.data(), stream_size, back.data(),
                                               back.size(), &size);
        fail_from = SIZE_MAX;
        EXPECT_EQ(r, QRV_PARALLEL_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(size, 0u);
        qrv_parallel_dstream *restoring = nullptr;
        ASSERT_EQ(qrv_parallel_dstream_create(pool, &restoring), QRV_OK);
        const std::uint8_t *from = stream.data();
        std::size_t count = stream_size;
        std::uint8_t *to = back.data();
        std::size_t free = back.size();
        fail_from = 1'000'000;
        r = qrv_parallel_decompress_stream(restoring, &from, &count, &to, &free, 1);
        fail_from = SIZE_MAX;
        EXPECT_EQ(r, QRV_PARALLEL_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(qrv_parallel_decompress_stream(restoring, &from, &count, &to, &free, 1),
                  QRV_PARALLEL_ERROR_OUT_OF_MEMORY);
        qrv_parallel_dstream_free(restoring);
        ASSERT_EQ(qrv_parallel_decompress_buffer(pool, stream.data(), stream_size, back.data(),
                                                 back.size(), &size),
                  QRV_OK);
        EXPECT_TRUE(back == in);
    }
    // No pool when its memory cannot be had.
    fail_from = 1;
    qrv_parallel_pool *none = nullptr;
    const int created = qrv_parallel_pool_create(&options, &none);
    fail_from = SIZE_MAX;
    EXPECT_EQ(created, QRV_PARALLEL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(none, nullptr);
    qrv_parallel_pool_free(pool);
}

// The buffers of the work in flight, the joined jobs kept for reuse among
// them, stay within the memory limit, counted (the statistics) and allocated
// (this program's count): a stream of many segments, and one of many small
// blocks in batches.  The segments reuse the buffers of the joined ones
// rather than allocate their own, and nothing is held once the stream is
// over.
TEST(ParallelMemory, HeldBuffersStayWithinTheLimit) {
    const std::vector<std::uint8_t> in = wordy(24'000'000, 5);
    for (const std::size_t block : {std::size_t{0}, std::size_t{100000}}) {
        Tuned t;
        t.threads = 4;
        t.block_size = block;
        t.tuning.segment_size = 262144;
        t.memory_limit = 3'000'000;
        Streamer s(t, in.size());
        std::vector<std::uint8_t> out(qrv_compress_bound(in.size(), block));
        const std::uint8_t *src = in.data();
        std::size_t left = in.size();
        std::uint8_t *dst = out.data();
        std::size_t room = out.size();
        const std::size_t before = live_bytes.load();
        peak_live_bytes = before;
        ASSERT_EQ(qrv_parallel_compress_stream(s.stream(), &src, &left, &dst, &room, 1), QRV_OK);
        const std::size_t peak = peak_live_bytes.load() - before;
        const std::size_t after = live_bytes.load() - before;
        const parallel::Statistics stats = parallel::statistics(s.stream());
        out.resize(out.size() - room);
        EXPECT_TRUE(out == one_thread(in, block, CODEC_MODE_2)) << block;
        // The limit, and the joined parse as in BuffersStayBounded.
        const std::size_t job = t.tuning.segment_size + t.tuning.warmup + t.tuning.overlap;
        const std::size_t bound = t.memory_limit + job + 2 * (job + job / 8);
        EXPECT_LE(stats.peak_buffer_bytes, bound) << block;
        EXPECT_LE(peak, bound) << block;
        EXPECT_LT(after, std::size_t{65536}) << block << ": held after the stream's end";
        // Each job takes an input and an output buffer: without reuse two a
        // job, with it two for each job that was ever in flight at once.
        EXPECT_GT(stats.segments, 90u) << block;
        EXPECT_LE(stats.buffer_allocations, 2 * (t.memory_limit / job + 4)) << block;
    }
}

}  // namespace
}  // namespace qrv::test
