// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The C interface of libqrv_parallel against qrv_compress_buffer: the same
// bytes and results for every thread count (one call, and pushed and pulled
// in random cuts and rooms), arguments refused as qrv_compress_buffer
// refuses them, and every error of a run as a value: a failing reader, a
// reader that claims more than it was asked for, a refused write, threads
// that cannot be started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "guarded_buffer.h"
#include "parallel_driver.h"
#include "parallel_inputs.h"
#include "qrv_parallel.h"
#include "qrvlib.h"

namespace qrv::test {
namespace {

struct Reference {
    int result;
    std::size_t size;
    std::vector<std::uint8_t> bytes;
};

Reference one_thread(std::span<const std::uint8_t> in, std::size_t capacity, std::size_t block,
                     unsigned level, unsigned flags) {
    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    Reference r{0, 0, std::vector<std::uint8_t>(capacity)};
    r.result = qrv_compress_buffer(in.data(), in.size(), r.bytes.data(), capacity, &r.size, block,
                                   level, flags, work.data());
    r.bytes.resize(std::min(r.size, capacity));
    return r;
}

class Pool {
  public:
    explicit Pool(unsigned threads, std::size_t memory_limit = 0) {
        const qrv_parallel_options options{sizeof options, threads, memory_limit};
        EXPECT_EQ(qrv_parallel_pool_create(&options, &pool_), QRV_OK);
    }
    ~Pool() { qrv_parallel_pool_free(pool_); }
    qrv_parallel_pool *get() const { return pool_; }

  private:
    qrv_parallel_pool *pool_ = nullptr;
};

const std::vector<NamedInput> &inputs() {
    static const std::vector<NamedInput> all = {
        {"empty", {}},
        {"one byte", {42}},
        {"words", wordy(3'000'000, 31)},
        {"mixed", mixed(2'500'000, 32)},
        {"random", random_bytes(300'000, 33)},
    };
    return all;
}

// The one-call form: qrv_compress_buffer's stream and results, for 1 to 8
// threads, one block and blocks of several sizes, every mode, kept history,
// into a destination that ends at a guard page.
TEST(ParallelApi, BufferEqualsOneThreadForEveryThreadCount) {
    struct Setting {
        std::size_t block;
        unsigned level, flags;
    };
    const Setting settings[] = {
        {0, 7, CODEC_MODE_2},       {0, 0, 0},
        {0, 255, CODEC_MODE_1},     {65536, 7, CODEC_MODE_2},
        {1000000, 3, CODEC_MODE_1}, {300000, 7, CODEC_MODE_2 | CODEC_KEEP_HISTORY}};
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        Pool pool(threads);
        ASSERT_EQ(qrv_parallel_pool_threads(pool.get()), threads);
        for (const Setting &st : settings)
            for (const NamedInput &in : inputs()) {
                SCOPED_TRACE(in.name + ", " + std::to_string(threads) + " threads, block " +
                             std::to_string(st.block) + " level " + std::to_string(st.level) +
                             " flags " + std::to_string(st.flags));
                const std::size_t bound = qrv_compress_bound(in.bytes.size(), st.block);
                const Reference want = one_thread(in.bytes, bound, st.block, st.level, st.flags);
                ASSERT_EQ(want.result, QRV_OK);
                GuardedBuffer out(bound);
                std::size_t size = 1;
                EXPECT_EQ(qrv_parallel_compress_buffer(pool.get(), in.bytes.data(), in.bytes.size(),
                                                       out.data(), bound, &size, st.block, st.level,
                                                       st.flags),
                          QRV_OK);
                ASSERT_EQ(size, want.size);
                EXPECT_EQ(std::memcmp(out.data(), want.bytes.data(), size), 0);
            }
    }
}

// Too little room: the same result and the same size (a capacity that is
// enough), nothing stored past the capacity.
TEST(ParallelApi, OutputTooSmallAsOneThread) {
    Pool pool(4);
    const std::vector<std::uint8_t> &in = inputs()[2].bytes;
    const Reference whole = one_thread(in, qrv_compress_bound(in.size(), 0), 0, 7, CODEC_MODE_2);
    for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, whole.size / 2, whole.size - 1}) {
        const Reference want = one_thread(in, capacity, 0, 7, CODEC_MODE_2);
        GuardedBuffer out(capacity);
        std::size_t size = 0;
        EXPECT_EQ(qrv_parallel_compress_buffer(pool.get(), in.data(), in.size(),
                                               capacity == 0 ? nullptr : out.data(), capacity,
                                               &size, 0, 7, CODEC_MODE_2),
                  QRV_ERROR_OUTPUT_TOO_SMALL);
        EXPECT_EQ(want.result, QRV_ERROR_OUTPUT_TOO_SMALL);
        EXPECT_EQ(size, want.size);
        EXPECT_EQ(size, whole.size);
        EXPECT_EQ(std::memcmp(out.data(), whole.bytes.data(), capacity), 0);
    }
}

// Pushed in random pieces with random rooms, two streams in a row on one
// stream object: each is qrv_compress_buffer's stream.
TEST(ParallelApi, PushPullInAnyCutsAndRooms) {
    Pool pool(4);
    std::mt19937 rng(5);
    for (const std::size_t block : {std::size_t{0}, std::size_t{200000}}) {
        qrv_parallel_cstream *stream = nullptr;
        ASSERT_EQ(qrv_parallel_cstream_create(pool.get(), block, 7, CODEC_MODE_2, 0, &stream),
                  QRV_OK);
        for (const NamedInput &in : inputs()) {
            SCOPED_TRACE(in.name + ", block " + std::to_string(block));
            const Reference want = one_thread(in.bytes, qrv_compress_bound(in.bytes.size(), block),
                                              block, 7, CODEC_MODE_2);
            std::vector<std::uint8_t> got;
            const std::uint8_t *src = in.bytes.data();
            std::size_t left = in.bytes.size();
            bool end = false;
            int result = QRV_OK;
            int rooms_short = 0;
            do {
                // Once given, the end flag stays until the stream is complete,
                // with the rest of the input.
                std::size_t piece = end ? left : std::min<std::size_t>(left, rng() % 300000);
                end = end || (piece == left && rng() % 2 == 0);
                std::size_t room = 1 + rng() % (rng() % 4 == 0 ? 40 : 100000);
                std::vector<std::uint8_t> out(room);
                std::uint8_t *dst = out.data();
                const std::size_t before = piece;
                result = qrv_parallel_compress_stream(stream, &src, &piece, &dst, &room, end);
                ASSERT_GE(result, 0) << qrv_parallel_error_text(result);
                left -= before - piece;
                got.insert(got.end(), out.data(), dst);
                if (result == QRV_PARALLEL_NEED_ROOM)
                    ++rooms_short;
                else
                    EXPECT_EQ(piece, 0u) << "QRV_OK takes the whole source";
            } while (!(end && result == QRV_OK));
            EXPECT_EQ(left, 0u);
            EXPECT_TRUE(got == want.bytes);
            if (in.bytes.size() > 100000) {
                EXPECT_GT(rooms_short, 0);
            }
        }
        qrv_parallel_cstream_free(stream);
    }
}

// Every argument that qrv_compress_buffer refuses, and the pool's and the
// stream's own.
TEST(ParallelApi, InvalidArgumentsAreRefused) {
    Pool pool(2);
    qrv_parallel_pool *p = pool.get();
    std::uint8_t in[16] = {1, 2, 3};
    std::uint8_t out[64];
    std::size_t size = 99;
    const auto buffer = [&](qrv_parallel_pool *pl, const void *src, std::size_t n, void *dst,
                            std::size_t cap, std::size_t *sz, unsigned level, unsigned flags) {
        size = 99;
        return qrv_parallel_compress_buffer(pl, src, n, dst, cap, sz, 0, level, flags);
    };
    EXPECT_EQ(buffer(nullptr, in, 3, out, 64, &size, 7, 0), QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer(p, nullptr, 3, out, 64, &size, 7, 0), QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(buffer(p, in, 3, nullptr, 64, &size, 7, 0), QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(buffer(p, in, 3, out, 64, nullptr, 7, 0), QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(buffer(p, in, 3, out, 64, &size, 256, 0), QRV_ERROR_INVALID_ARGUMENT);
    for (unsigned flag : {unsigned{CODEC_END_BLOCK}, unsigned{CODEC_END_WHEN_FULL}, 0x20u, 0x100u})
        EXPECT_EQ(buffer(p, in, 3, out, 64, &size, 7, flag), QRV_ERROR_INVALID_ARGUMENT) << flag;
    // What qrv_compress_buffer allows: nothing from NULL, into NULL with no room.
    EXPECT_EQ(buffer(p, nullptr, 0, out, 64, &size, 7, 0), QRV_OK);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buffer(p, in, 3, nullptr, 0, &size, 7, 0), QRV_ERROR_OUTPUT_TOO_SMALL);

    qrv_parallel_pool *none = p;
    EXPECT_EQ(qrv_parallel_pool_create(nullptr, nullptr), QRV_ERROR_INVALID_ARGUMENT);
    qrv_parallel_options options{1, 2, 0};  // a size that does not even cover itself
    EXPECT_EQ(qrv_parallel_pool_create(&options, &none), QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(qrv_parallel_pool_threads(nullptr), 0u);

    qrv_parallel_cstream *stream = nullptr;
    EXPECT_EQ(qrv_parallel_cstream_create(nullptr, 0, 7, 0, 0, &stream),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_parallel_cstream_create(p, 0, 300, 0, 0, &stream), QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_parallel_cstream_create(p, 0, 7, CODEC_END_BLOCK, 0, &stream),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(qrv_parallel_cstream_create(p, 0, 7, 0, 0, nullptr), QRV_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(qrv_parallel_cstream_create(p, 0, 7, 0, 0, &stream), QRV_OK);
    const std::uint8_t *src = in;
    std::size_t count = 3;
    std::uint8_t *dst = out;
    std::size_t room = 64;
    const std::uint8_t *null_src = nullptr;
    std::uint8_t *null_dst = nullptr;
    EXPECT_EQ(qrv_parallel_compress_stream(nullptr, &src, &count, &dst, &room, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_parallel_compress_stream(stream, nullptr, &count, &dst, &room, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_parallel_compress_stream(stream, &null_src, &count, &dst, &room, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_parallel_compress_stream(stream, &src, &count, &null_dst, &room, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_parallel_compress_callbacks(stream, nullptr, nullptr, nullptr),
              QRV_ERROR_INVALID_ARGUMENT);
    // Source after the end was given, while the end is still being delivered.
    std::size_t tiny = 1;
    ASSERT_EQ(qrv_parallel_compress_stream(stream, &src, &count, &dst, &tiny, 1),
              QRV_PARALLEL_NEED_ROOM);
    std::size_t more = 2;
    const std::uint8_t *again = in;
    EXPECT_EQ(qrv_parallel_compress_stream(stream, &again, &more, &dst, &room, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    // With the end flag, once the input has been read to its end.
    EXPECT_EQ(qrv_parallel_compress_stream(stream, &again, &more, &dst, &room, 1),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(more, 2u);
    // The refusals left the stream as it was: it completes as one thread writes.
    count = 0;
    room = sizeof out - static_cast<std::size_t>(dst - out);
    ASSERT_EQ(qrv_parallel_compress_stream(stream, &src, &count, &dst, &room, 1), QRV_OK);
    const Reference want = one_thread({in, 3}, 64, 0, 7, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(out, dst), want.bytes);
    qrv_parallel_cstream_free(stream);
}

// The options' size: smaller sizes take the defaults past them, larger ones
// only with zeros past the fields this library knows.
TEST(ParallelApi, OptionsSizeField) {
    struct Larger {
        qrv_parallel_options known;
        unsigned long long later_field;
    };
    Larger larger{{sizeof(Larger), 3, 0}, 0};
    qrv_parallel_pool *pool = nullptr;
    ASSERT_EQ(qrv_parallel_pool_create(&larger.known, &pool), QRV_OK);
    EXPECT_EQ(qrv_parallel_pool_threads(pool), 3u);
    qrv_parallel_pool_free(pool);
    larger.later_field = 1;
    EXPECT_EQ(qrv_parallel_pool_create(&larger.known, &pool), QRV_ERROR_INVALID_ARGUMENT);
    // Only the size and the thread count: the default memory limit.
    qrv_parallel_options older{offsetof(qrv_parallel_options, memory_limit), 2, 12345};
    ASSERT_EQ(qrv_parallel_pool_create(&older, &pool), QRV_OK);
    EXPECT_EQ(qrv_parallel_pool_threads(pool), 2u);
    qrv_parallel_pool_free(pool);
    // Only the size: every default.
    qrv_parallel_options oldest{sizeof(std::size_t), 5, 0};
    ASSERT_EQ(qrv_parallel_pool_create(&oldest, &pool), QRV_OK);
    EXPECT_EQ(qrv_parallel_pool_threads(pool), qrv::parallel::available_processors());
    qrv_parallel_pool_free(pool);
}

// A reader whose calls go wrong in a chosen way at a chosen call.
struct BadReader {
    enum Fault { fails, claims_more } fault;
    int at_call;
    std::span<const std::uint8_t> input;
    std::size_t at = 0;
    int calls = 0;
    std::size_t written = 0;

    static int read(void *context, std::uint8_t *buffer, std::size_t capacity, std::size_t *size) {
        BadReader &r = *static_cast<BadReader *>(context);
        const std::size_t n = std::min(capacity, r.input.size() - r.at);
        std::memcpy(buffer, r.input.data() + r.at, n);
        r.at += n;
        *size = n;
        if (r.calls++ != r.at_call) return 0;
        if (r.fault == fails) return 1;
        // Stores what was asked for but reports far more.
        *size = capacity + 100000;
        return 0;
    }
    static int write(void *context, const std::uint8_t *, std::size_t size) {
        static_cast<BadReader *>(context)->written += size;
        return 0;
    }
};

// A failed read and a count past the one asked for end the run with their
// own errors, on the parallel path and on the ordered one (kept history), at
// the first read and later; the count is never used.
TEST(ParallelErrors, BadReadersEndTheRun) {
    const std::vector<std::uint8_t> &bytes = inputs()[2].bytes;
    Pool pool(4);
    for (unsigned flags : {unsigned{CODEC_MODE_2}, unsigned{CODEC_MODE_2 | CODEC_KEEP_HISTORY}})
        for (BadReader::Fault fault : {BadReader::fails, BadReader::claims_more})
            for (int at_call : {0, 3}) {
                SCOPED_TRACE("flags " + std::to_string(flags) + " fault " + std::to_string(fault) +
                             " at call " + std::to_string(at_call));
                qrv_parallel_cstream *stream = nullptr;
                ASSERT_EQ(qrv_parallel_cstream_create(pool.get(), 0, 7, flags, 0, &stream), QRV_OK);
                BadReader r{fault, at_call, bytes};
                const int want = fault == BadReader::fails ? QRV_PARALLEL_ERROR_READ
                                                           : QRV_PARALLEL_ERROR_READ_OVERRUN;
                EXPECT_EQ(
                    qrv_parallel_compress_callbacks(stream, BadReader::read, BadReader::write, &r),
                    want);
                EXPECT_EQ(r.calls, at_call + 1) << "no read after the bad one";
                EXPECT_LT(r.written, bytes.size() / 2);
                // The stream is over.
                const std::uint8_t *src = bytes.data();
                std::size_t n = 10;
                std::uint8_t out[64];
                std::uint8_t *dst = out;
                std::size_t room = sizeof out;
                EXPECT_EQ(qrv_parallel_compress_stream(stream, &src, &n, &dst, &room, 1), want);
                qrv_parallel_cstream_free(stream);
            }
}

// Threads the system will not start: none is an error, fewer write the same
// bytes.
TEST(ParallelErrors, ThreadsThatCannotBeStarted) {
    qrv_parallel_pool *pool = reinterpret_cast<qrv_parallel_pool *>(&pool);
    const qrv_parallel_options options{sizeof options, 8, 0};
    parallel::limit_thread_starts(0);
    EXPECT_EQ(qrv_parallel_pool_create(&options, &pool), QRV_PARALLEL_ERROR_THREADS);
    EXPECT_EQ(pool, nullptr);
    parallel::limit_thread_starts(3);
    const int result = qrv_parallel_pool_create(&options, &pool);
    parallel::limit_thread_starts(-1);
    ASSERT_EQ(result, QRV_OK);
    EXPECT_EQ(qrv_parallel_pool_threads(pool), 3u);
    const std::vector<std::uint8_t> &in = inputs()[3].bytes;
    const std::size_t bound = qrv_compress_bound(in.size(), 0);
    std::vector<std::uint8_t> out(bound);
    std::size_t size = 0;
    EXPECT_EQ(qrv_parallel_compress_buffer(pool, in.data(), in.size(), out.data(), bound, &size, 0,
                                           7, CODEC_MODE_2),
              QRV_OK);
    out.resize(size);
    EXPECT_EQ(out, one_thread(in, bound, 0, 7, CODEC_MODE_2).bytes);
    qrv_parallel_pool_free(pool);
}

// Every result has a text of its own; the codec's results keep theirs.
TEST(ParallelApi, EveryResultHasAText) {
    const int results[] = {QRV_OK,
                           QRV_PARALLEL_NEED_ROOM,
                           QRV_ERROR_OUTPUT_TOO_SMALL,
                           QRV_ERROR_TRUNCATED,
                           QRV_ERROR_TRAILING_BYTES,
                           QRV_ERROR_INVALID_ARGUMENT,
                           QRV_PARALLEL_ERROR_READ,
                           QRV_PARALLEL_ERROR_WRITE,
                           QRV_PARALLEL_ERROR_OUT_OF_MEMORY,
                           QRV_PARALLEL_ERROR_THREADS,
                           QRV_PARALLEL_ERROR_READ_OVERRUN};
    const std::string unknown = qrv_parallel_error_text(-999);
    std::vector<std::string> texts;
    for (int r : results) {
        const std::string t = qrv_parallel_error_text(r);
        EXPECT_NE(t, unknown) << r;
        EXPECT_EQ(std::count(texts.begin(), texts.end(), t), 0) << t;
        texts.push_back(t);
    }
    EXPECT_STREQ(qrv_parallel_error_text(QRV_ERROR_TRUNCATED), qrv_error_text(QRV_ERROR_TRUNCATED));
}

// One pool serving several streams from several threads at once.
TEST(ParallelApi, OnePoolManyCallers) {
    Pool pool(4);
    std::vector<std::thread> callers;
    std::vector<int> ok(4, 0);
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&, i] {
            const std::vector<std::uint8_t> &in = inputs()[2 + i % 2].bytes;
            const std::size_t block = i < 2 ? 0 : 150000;
            const std::size_t bound = qrv_compress_bound(in.size(), block);
            std::vector<std::uint8_t> out(bound);
            std::size_t size = 0;
            if (qrv_parallel_compress_buffer(pool.get(), in.data(), in.size(), out.data(), bound,
                                             &size, block, 7, CODEC_MODE_2) != QRV_OK)
                return;
            out.resize(size);
            ok[static_cast<std::size_t>(i)] =
                out == one_thread(in, bound, block, 7, CODEC_MODE_2).bytes;
        });
    for (std::thread &t : callers) t.join();
    EXPECT_EQ(ok, std::vector<int>(4, 1));
}

}  // namespace
}  // namespace qrv::test
