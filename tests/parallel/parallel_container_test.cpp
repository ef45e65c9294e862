// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// Containers from libqrv_parallel against qrv_write_container: the same
// bytes and results for 1, 2 and 8 threads and several block sizes, in one
// call, pushed and pulled in any cuts and rooms (the magic split across
// rooms included), through callbacks and through the C++ layer; the same
// refusals; streams written one after another are joined containers that
// qrv_read_container restores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "parallel_inputs.h"
#include "qrv_parallel.h"
#include "qrv_parallel.hpp"
#include "qrvlib.h"

namespace qrv::test {
namespace {

// One reference run as the tests compare it. bytes keeps the full capacity it was given and is not
// cut to size, so a run that failed can still be compared over its whole destination; whole()
// makes the cut.
struct File {
    int result;
    // As reported by the call, not clamped: after QRV_ERROR_OUTPUT_TOO_SMALL it is larger than
    // bytes.size().
    std::size_t size;
    std::vector<std::uint8_t> bytes;  // what lies within the capacity

    // The whole file, when it fitted.
    std::vector<std::uint8_t> whole() const {
        // The smaller of the two keeps the end iterator inside bytes. A reported size of 250 with
        // a capacity of 100 yields the 100 bytes there are, not a range past the end.
        return {bytes.begin(),
                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size()))};
    }
};

// The reference, on one thread.
File one_thread(std::span<const std::uint8_t> in, std::size_t capacity, const qrv_parameters *p) {
    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    // The fill value makes bytes that qrv_write_container leaves alone recognizable.
    // OutputTooSmallAsWriteContainer fills its own destination with the same value, so comparing
    // the two also shows whether both calls left the same bytes unwritten.
    File f{0, 0, std::vector<std::uint8_t>(capacity, 0xA5)};
    // A capacity of 0 goes in as an explicit NULL, because data() of an empty vector may or may
    // not be null. The parallel call in the too-small test is given NULL in the same case.
    f.result = qrv_write_container(in.data(), in.size(), capacity == 0 ? nullptr : f.bytes.data(),
                                   capacity, &f.size, p, work.data(), work.size());
    return f;
}

std::size_t container_bound(std::size_t n, std::size_t block) {
    // A container is the magic followed by the compressed stream, so the stream's bound grows by
    // the magic's size.
    return qrv_compress_bound(n, block) + QRV_CONTAINER_MAGIC_SIZE;
}

qrv_parameters parameters(unsigned level, int mode, std::size_t block) {
    // Starting from the defaults gives the fields not set here, keep_history among them, their
    // default values.
    qrv_parameters p = QRV_PARAMETERS_DEFAULT;
    p.level = level;
    p.mode = mode;
    p.block_size = block;
    return p;
}

// The codec flags of qrv_write_container's parameters, for the stream form.
unsigned flags_of(const qrv_parameters &p) {
    // qrv_parallel_cstream_create takes flags, which have no counterpart to QRV_MODE_OF_LEVEL. The
    // level's mode is therefore looked up here, so that the stream compresses with the mode
    // qrv_write_container picks for the same parameters.
    const unsigned mode =
        p.mode == QRV_MODE_OF_LEVEL ? qrv_mode_for_level(p.level) : static_cast<unsigned>(p.mode);
    // Relies on the mode flags being multiples of CODEC_MODE_1: mode 0 gives no flag, mode 1 gives
    // CODEC_MODE_1 itself and mode 2 gives twice its value.
    return mode * unsigned{CODEC_MODE_1};
}

// Owns a pool for one scope. The tests free the streams they created on it before that scope ends,
// since the destructor frees the pool beneath them.
class Pool {
  public:
    explicit Pool(unsigned threads) {
        // The first field is the struct's own size, by which the library tells which fields the
        // caller knows.
        const qrv_parallel_options options{sizeof options, threads, 0};
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor. A failure here is recorded, but the test carries on.
        EXPECT_EQ(qrv_parallel_pool_create(&options, &pool_), QRV_OK);
    }
    ~Pool() { qrv_parallel_pool_free(pool_); }
    qrv_parallel_pool *get() const { return pool_; }

  private:
    qrv_parallel_pool *pool_ = nullptr;
};

// The order is part of the contract: tests pick "words" as inputs()[2] and "mixed" as inputs()[3],
// so a new entry belongs at the end.
const std::vector<NamedInput> &inputs() {
    // Built on first use and then shared, so the large inputs are generated once and not for each
    // thread count and setting.
    static const std::vector<NamedInput> all = {
        {"empty", {}},
        {"one byte", {42}},
        {"words", wordy(1'500'000, 41)},
        {"mixed", mixed(1'200'000, 42)},
        {"random", random_bytes(200'000, 43)},
    };
    return all;
}

// The first three rows leave the mode to the level and take the qrv_mode_for_level branch of
// flags_of; the last names mode 1 and takes the other.
const std::vector<qrv_parameters> &settings() {
    static const std::vector<qrv_parameters> all = {
        parameters(QRV_LEVEL_DEFAULT, QRV_MODE_OF_LEVEL, 0),  // qrvdemo's defaults
        parameters(0, QRV_MODE_OF_LEVEL, 65536),
        parameters(4, QRV_MODE_OF_LEVEL, 300000),
        parameters(9, 1, 1000000),
    };
    return all;
}

std::string trace(const NamedInput &in, unsigned threads, const qrv_parameters &p) {
    return in.name + ", " + std::to_string(threads) + " threads, level " + std::to_string(p.level) +
           " mode " + std::to_string(p.mode) + " block " + std::to_string(p.block_size);
}

// One call: qrv_write_container's file and size, NULL parameters included,
// into a destination that ends at a guard page.
TEST(ParallelContainer, OneCallEqualsWriteContainer) {
    for (unsigned threads : {1u, 2u, 8u}) {
        Pool pool(threads);
        for (const qrv_parameters &p : settings())
            for (const NamedInput &in : inputs()) {
                SCOPED_TRACE(trace(in, threads, p));
                const std::size_t bound = container_bound(in.bytes.size(), p.block_size);
                const File want = one_thread(in.bytes, bound, &p);
                ASSERT_EQ(want.result, QRV_OK);
                GuardedBuffer out(bound);
                // A container is longer than 1 byte, so a call that never stored the size fails
                // the comparison below.
                std::size_t size = 1;
                EXPECT_EQ(qrv_parallel_write_container(pool.get(), in.bytes.data(), in.bytes.size(),
                                                       out.data(), bound, &size, &p),
                          QRV_OK);
                // Fatal on purpose: the memcmp that follows reads size bytes from both buffers,
                // which is within bounds only if size equals the reference's.
                ASSERT_EQ(size, want.size);
                EXPECT_EQ(std::memcmp(out.data(), want.bytes.data(), size), 0);
            }
        // The reference gets NULL parameters too, so this compares what the two functions take as
        // defaults without the test spelling them out.
        const std::vector<std::uint8_t> &in = inputs()[3].bytes;
        const File want = one_thread(in, container_bound(in.size(), 0), nullptr);
        std::vector<std::uint8_t> out(want.bytes.size());
        std::size_t size = 0;
        EXPECT_EQ(qrv_parallel_write_container(pool.get(), in.data(), in.size(), out.data(),
                                               out.size(), &size, nullptr),
                  QRV_OK);
        out.resize(size);
        EXPECT_TRUE(out == want.whole());
    }
}

// Too little room: the result and the size qrv_write_container gives (the
// capacity that is enough), the same bytes within the capacity (none below
// the magic's size), nothing past it.
TEST(ParallelContainer, OutputTooSmallAsWriteContainer) {
    Pool pool(4);
    const std::vector<std::uint8_t> &in = inputs()[2].bytes;
    // A run with ample room supplies the true size, from which the larger capacities are derived
    // and against which the reported sizes are checked.
    const File whole = one_thread(in, container_bound(in.size(), 0), nullptr);
    ASSERT_EQ(whole.result, QRV_OK);
    // The small values probe the region around the magic, where nothing or little may be stored;
    // whole.size - 1 is the largest capacity that must still be refused.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4},
                                 std::size_t{5}, whole.size / 2, whole.size - 1}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        const File want = one_thread(in, capacity, nullptr);
        EXPECT_EQ(want.result, QRV_ERROR_OUTPUT_TOO_SMALL);
        GuardedBuffer out(capacity);
        // Must be the same value as in one_thread, or the bytes neither call writes would differ
        // in the memcmp below.
        std::fill_n(out.data(), capacity, std::uint8_t{0xA5});
        std::size_t size = 0;
        EXPECT_EQ(qrv_parallel_write_container(pool.get(), in.data(), in.size(),
                                               capacity == 0 ? nullptr : out.data(), capacity,
                                               &size, nullptr),
                  QRV_ERROR_OUTPUT_TOO_SMALL);
        EXPECT_EQ(size, want.size);
        // The size does not depend on how little room there was, so a caller can allocate that
        // much and call again.
        EXPECT_EQ(size, whole.size);
        // With no capacity want.bytes is empty and its data() may be null, which memcmp does not
        // accept even for a length of 0.
        if (capacity != 0) {
            EXPECT_EQ(std::memcmp(out.data(), want.bytes.data(), capacity), 0);
        }
    }
}

// Every argument qrv_write_container refuses is refused alike, with the
// size set to 0; and the stream form's own: the container flag with kept
// history, and the flag in the one-call stream form, which has no magic.
TEST(ParallelContainer, InvalidArgumentsAsWriteContainer) {
    Pool pool(2);
    std::uint8_t in[8] = {1, 2, 3};
    std::uint8_t out[64];
    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    qrv_parameters kept = QRV_PARAMETERS_DEFAULT;
    kept.keep_history = 1;
    const qrv_parameters too_high = parameters(256, QRV_MODE_OF_LEVEL, 0);
    const qrv_parameters mode3 = parameters(7, 3, 0);
    const qrv_parameters mode_below = parameters(7, -2, 0);
    const qrv_parameters fine = QRV_PARAMETERS_DEFAULT;
    struct Case {
        const char *name;
        const void *src;
        std::size_t n;
        void *dst;
        std::size_t cap;
        const qrv_parameters *p;
    };
    // Each case has one thing wrong and is otherwise valid, so the refusal can only come from the
    // item it is named after.
    const Case cases[] = {
        {"kept history", in, 3, out, 64, &kept},
        {"level 256", in, 3, out, 64, &too_high},
        {"mode 3", in, 3, out, 64, &mode3},
        {"mode -2", in, 3, out, 64, &mode_below},
        {"NULL source", nullptr, 3, out, 64, &fine},
        {"NULL destination", in, 3, nullptr, 64, &fine},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t want_size = 99;
        EXPECT_EQ(qrv_write_container(c.src, c.n, c.dst, c.cap, &want_size, c.p, work.data(),
                                      work.size()),
                  QRV_ERROR_INVALID_ARGUMENT);
        // 99 is neither 0 nor a plausible leftover, so the checks below prove that the refusal
        // stored a 0.
        std::size_t size = 99;
        EXPECT_EQ(qrv_parallel_write_container(pool.get(), c.src, c.n, c.dst, c.cap, &size, c.p),
                  QRV_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(size, want_size);
        EXPECT_EQ(size, 0u);
    }
    std::size_t size = 99;
    EXPECT_EQ(qrv_parallel_write_container(nullptr, in, 3, out, 64, &size, nullptr),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(qrv_parallel_write_container(pool.get(), in, 3, out, 64, nullptr, nullptr),
              QRV_ERROR_INVALID_ARGUMENT);
    // What qrv_write_container allows: nothing from NULL.
    EXPECT_EQ(qrv_parallel_write_container(pool.get(), nullptr, 0, out, 64, &size, nullptr),
              QRV_OK);
    // The empty span passed here has a null data() as well, so both functions are given NULL with
    // a length of 0.
    EXPECT_EQ(size, one_thread({}, 64, nullptr).size);

    qrv_parallel_cstream *stream = nullptr;
    EXPECT_EQ(qrv_parallel_cstream_create(pool.get(), 0, 7,
                                          QRV_PARALLEL_CONTAINER | CODEC_KEEP_HISTORY, 0, &stream),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(qrv_parallel_compress_buffer(pool.get(), in, 3, out, 64, &size, 0, 7,
                                           QRV_PARALLEL_CONTAINER),
              QRV_ERROR_INVALID_ARGUMENT);
}

// Pushed in random pieces into random rooms (some of 0 to 3 bytes, which
// split the magic), every input one stream after another on one stream
// object: each stream is qrv_write_container's file, and all of them
// together are joined containers that restore to the inputs in order.
TEST(ParallelContainer, PushPullInAnyCutsAndRooms) {
    // The fixed seed makes a failing run repeatable, and one generator across all the loops gives
    // each thread count, setting and input its own cuts.
    std::mt19937 rng(22);
    for (unsigned threads : {1u, 2u, 8u}) {
        Pool pool(threads);
        for (const qrv_parameters &p : settings()) {
            // One object serves all five inputs: once a call with the end flag has returned
            // QRV_OK, the next call starts a new container, magic included.
            qrv_parallel_cstream *stream = nullptr;
            ASSERT_EQ(qrv_parallel_cstream_create(pool.get(), p.block_size, p.level,
                                                  flags_of(p) | QRV_PARALLEL_CONTAINER, 0, &stream),
                      QRV_OK);
            std::vector<std::uint8_t> joined;
            std::vector<std::uint8_t> all_input;
            for (const NamedInput &in : inputs()) {
                SCOPED_TRACE(trace(in, threads, p));
                const File want =
                    one_thread(in.bytes, container_bound(in.bytes.size(), p.block_size), &p);
                ASSERT_EQ(want.result, QRV_OK);
                std::vector<std::uint8_t> got;
                const std::uint8_t *src = in.bytes.data();
                std::size_t left = in.bytes.size();
                bool end = false;
                int result = QRV_OK;
                do {
                    // After the end flag has been given, all the remaining input is offered on
                    // each call and no new cut is made, because the stream refuses input that
                    // changes after its end was announced.
                    std::size_t piece = end ? left : std::min<std::size_t>(left, rng() % 200000);
                    // The coin toss is made only when the piece covers all that is left. When it
                    // fails, the input runs out without the end flag, and a later call brings the
                    // flag with an empty piece.
                    end = end || (piece == left && rng() % 2 == 0);
                    // About a third of the rooms hold 0 to 3 bytes. Of the rest, a quarter hold 1
                    // to 40 and the others up to 100000.
                    std::size_t room =
                        rng() % 3 == 0 ? rng() % 4 : 1 + rng() % (rng() % 4 == 0 ? 40 : 100000);
                    std::vector<std::uint8_t> out(room);
                    // May be null when room is 0, which the stream has to accept.
                    std::uint8_t *dst = out.data();
                    const std::size_t before = piece;
                    result = qrv_parallel_compress_stream(stream, &src, &piece, &dst, &room, end);
                    ASSERT_GE(result, 0) << qrv_parallel_error_text(result);
                    // The call advances src itself and leaves in piece what it did not take. If
                    // 1000 bytes went in and piece comes back as 400, left drops by 600 and the
                    // 400 are offered again from src.
                    left -= before - piece;
                    got.insert(got.end(), out.data(), dst);
                    // Only QRV_OK promises that the piece was used up; when more room is needed,
                    // part of it may remain for the next round.
                    if (result == QRV_OK) {
                        EXPECT_EQ(piece, 0u) << "QRV_OK takes the whole source";
                    }
                } while (!(end && result == QRV_OK));
                EXPECT_EQ(left, 0u);
                EXPECT_TRUE(got == want.whole());
                joined.insert(joined.end(), got.begin(), got.end());
                all_input.insert(all_input.end(), in.bytes.begin(), in.bytes.end());
            }
            qrv_parallel_cstream_free(stream);
            std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
            // The spare byte lets a restore that yields one byte too many show up in the
            // comparison with all_input.
            std::vector<std::uint8_t> restored(all_input.size() + 1);
            std::size_t size = 0;
            EXPECT_EQ(qrv_read_container(joined.data(), joined.size(), restored.data(),
                                         restored.size(), &size, work.data(), work.size()),
                      QRV_OK);
            restored.resize(size);
            EXPECT_TRUE(restored == all_input);
        }
    }
}

// A reader that returns pieces of random sizes, and a writer that keeps the
// bytes or refuses its n-th call.
struct Callbacks {
    explicit Callbacks(std::span<const std::uint8_t> in) : input(in) {}

    std::span<const std::uint8_t> input;
    std::mt19937 rng{7};
    // writes counts up from 0, so -1 matches no call and nothing is refused.
    int refuse_write = -1;
    std::size_t at = 0;
    int writes = 0;
    std::vector<std::uint8_t> written;

    static int read(void *context, std::uint8_t *buffer, std::size_t capacity, std::size_t *size) {
        Callbacks &c = *static_cast<Callbacks *>(context);
        // At least 1 byte while input remains, because a size of 0 is how this reader reports the
        // end; a random piece of 0 would cut the file short.
        const std::size_t n =
            std::min({capacity, c.input.size() - c.at, std::size_t{1} + c.rng() % 50000});
        if (n != 0) std::memcpy(buffer, c.input.data() + c.at, n);  // an empty input has no data()
        c.at += n;
        *size = n;
        return 0;
    }
    static int write(void *context, const std::uint8_t *data, std::size_t size) {
        Callbacks &c = *static_cast<Callbacks *>(context);
        // Compares the index of this call, counted from 0, and then counts it. A refused call adds
        // nothing to written.
        if (c.writes++ == c.refuse_write) return 1;
        c.written.insert(c.written.end(), data, data + size);
        return 0;
    }
};

// The callback form writes the same file; a writer that refuses the magic
// ends the compression with the write error before any of the stream.
TEST(ParallelContainer, CallbacksEqualWriteContainer) {
    for (unsigned threads : {1u, 2u, 8u}) {
        Pool pool(threads);
        for (const qrv_parameters &p : settings()) {
            qrv_parallel_cstream *stream = nullptr;
            ASSERT_EQ(qrv_parallel_cstream_create(pool.get(), p.block_size, p.level,
                                                  flags_of(p) | QRV_PARALLEL_CONTAINER, 0, &stream),
                      QRV_OK);
            for (const NamedInput &in : inputs()) {
                SCOPED_TRACE(trace(in, threads, p));
                const File want =
                    one_thread(in.bytes, container_bound(in.bytes.size(), p.block_size), &p);
                // New for each input, since the read position and the collected bytes belong to
                // one run, while the stream object is reused.
                Callbacks c(in.bytes);
                ASSERT_EQ(
                    qrv_parallel_compress_callbacks(stream, Callbacks::read, Callbacks::write, &c),
                    QRV_OK);
                EXPECT_TRUE(c.written == want.whole());
            }
            qrv_parallel_cstream_free(stream);
        }
    }
    Pool pool(2);
    qrv_parallel_cstream *stream = nullptr;
    ASSERT_EQ(qrv_parallel_cstream_create(pool.get(), 0, 7, CODEC_MODE_2 | QRV_PARALLEL_CONTAINER,
                                          0, &stream),
              QRV_OK);
    Callbacks c(inputs()[2].bytes);
    // Refuses the very first write, which carries the magic. As that write comes before the first
    // read, c.at must still be 0 afterwards.
    c.refuse_write = 0;
    EXPECT_EQ(qrv_parallel_compress_callbacks(stream, Callbacks::read, Callbacks::write, &c),
              QRV_PARALLEL_ERROR_WRITE);
    EXPECT_TRUE(c.written.empty());
    EXPECT_EQ(c.at, 0u) << "nothing read after the refusal";
    qrv_parallel_cstream_free(stream);
}

// The C++ layer: write_container() and a container stream, pulled in tiny
// rooms and through compress_with(), equal qrv::write_container.
TEST(ParallelContainer, CppLayerEqualsWriteContainer) {
    auto pool = parallel::Pool::create(3);
    ASSERT_TRUE(pool.ok());
    const std::vector<std::uint8_t> &in = inputs()[3].bytes;
    for (const std::size_t block : {std::size_t{0}, std::size_t{250000}}) {
        SCOPED_TRACE("block " + std::to_string(block));
        const Settings settings{5, Mode::mode1, false};
        const auto want = qrv::write_container(in, settings, block);
        ASSERT_TRUE(want.ok());

        const auto got = parallel::write_container(*pool, in, settings, block);
        ASSERT_TRUE(got.ok()) << parallel::error_text(got.error());
        EXPECT_EQ(*got, *want);

        auto c = parallel::StreamCompressor::create_container(*pool, settings, block, in.size());
        ASSERT_TRUE(c.ok());
        std::vector<std::uint8_t> streamed;
        // Each call can deliver at most 3 bytes, so most of the loop consists of fetching pending
        // output, with the magic and the blocks cut at many places.
        std::uint8_t room[3];
        std::size_t at = 0;
        for (;;) {
            const std::size_t piece = std::min<std::size_t>(in.size() - at, 100000);
            // Stays true once it is true: at only grows, and the piece then always reaches to the
            // end of the input. The end flag is thus never withdrawn while output is pending.
            const bool end = at + piece == in.size();
            const parallel::StreamStep step =
                c->compress(std::span(in).subspan(at, piece), room, end);
            ASSERT_EQ(step.error, parallel::Error::ok);
            // Moves only by what was consumed, so the next subspan offers the rest of the piece
            // again.
            at += step.consumed;
            streamed.insert(streamed.end(), room, room + step.produced);
            // The end flag alone is not enough to stop, as finished output may still be waiting
            // for room.
            if (end && !step.need_room) break;
        }
        EXPECT_EQ(streamed, *want);

        std::size_t read_at = 0;
        std::vector<std::uint8_t> written;
        // Runs on the compressor that has just completed a container, so it also checks that the
        // object can begin another.
        EXPECT_EQ(c->compress_with(
                      [&](std::span<std::uint8_t> buffer) {
                          // Becomes 0 when the input is used up, which tells compress_with that
                          // the input has ended.
                          const std::size_t n = std::min(buffer.size(), in.size() - read_at);
                          std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(read_at), n,
                                      buffer.begin());
                          read_at += n;
                          return n;
                      },
                      [&](std::span<const std::uint8_t> data) {
                          written.insert(written.end(), data.begin(), data.end());
                          return true;
                      }),
                  parallel::Error::ok);
        EXPECT_EQ(written, *want);
    }
    // The last member asks for kept history, which the C++ layer must refuse for containers in
    // both of its forms.
    const Settings kept{7, Mode::mode2, true};
    EXPECT_EQ(parallel::write_container(*pool, in, kept).error(),
              parallel::Error::invalid_argument);
    EXPECT_EQ(parallel::StreamCompressor::create_container(*pool, kept).error(),
              parallel::Error::invalid_argument);
}

}  // namespace
}  // namespace qrv::test
