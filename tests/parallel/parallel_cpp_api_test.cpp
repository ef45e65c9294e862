// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv_parallel.hpp over the C interface: the one-call form equals
// qrv::compress, the streaming class with tiny rooms and compress_with()
// write the same stream, and an exception in a reader or writer ends the
// stream as a failure instead of crossing the C interface; restoring equals
// qrv::decompress.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "parallel_inputs.h"
#include "qrv_parallel.hpp"

namespace qrv::test {
namespace {

// Takes qrv::compress as the reference and requires the same bytes from three routes: one call, a
// hand-driven loop and callbacks. The loop and the callbacks share one StreamCompressor, so the
// callback run also shows that the object can begin a new stream after finishing one. The tests
// below do the same for restoring, with one decompressor used for an intact and then a cut stream,
// and check which error a throwing callback turns into.
TEST(ParallelCppApi, SameStreamsAsQrvCompress) {
    auto pool = parallel::Pool::create(3);
    ASSERT_TRUE(pool.ok());
    EXPECT_EQ(pool->threads(), 3u);
    const std::vector<std::uint8_t> in = mixed(1'500'000, 8);
    const Settings settings{5, Mode::mode1, false};
    const auto want = qrv::compress(in, settings, 250000);
    ASSERT_TRUE(want.ok());

    const auto got = parallel::compress(*pool, in, settings, 250000);
    ASSERT_TRUE(got.ok()) << parallel::error_text(got.error());
    EXPECT_EQ(*got, *want);

    auto c = parallel::StreamCompressor::create(*pool, settings, 250000, in.size());
    ASSERT_TRUE(c.ok());
    std::vector<std::uint8_t> streamed;
    // With 7 bytes of room a call can hand back only a sliver of output, so the loop has to cope
    // with calls that stop for lack of room.
    std::uint8_t room[7];
    std::size_t at = 0;
    for (;;) {
        const std::size_t piece = std::min<std::size_t>(in.size() - at, 100000);
        // True once the piece reaches the end of the input, here when at most 100000 bytes are
        // left, and it stays true on later calls with an empty piece that only drain output.
        const bool end = at + piece == in.size();
        const parallel::StreamStep step = c->compress(std::span(in).subspan(at, piece), room, end);
        ASSERT_EQ(step.error, parallel::Error::ok);
        // Advances by what was consumed, not by what was offered; the unread rest of a piece is
        // offered again in the next call.
        at += step.consumed;
        streamed.insert(streamed.end(), room, room + step.produced);
        // Both conditions are needed: without end, a call that needs no room is just waiting for
        // more input, and with need_room set there is still output to collect.
        if (end && !step.need_room) break;
    }
    EXPECT_EQ(streamed, *want);

    std::size_t read_at = 0;
    std::vector<std::uint8_t> written;
    EXPECT_EQ(c->compress_with(
                  [&](std::span<std::uint8_t> buffer) {
                      // Becomes 0 once read_at reaches the input's size, which tells the
                      // compressor that the input is over.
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

// Restoring: the one-call form equals qrv::decompress (an output longer than
// the first guess included), the streaming class with tiny rooms gives the
// same bytes, and a damaged stream the same error.
TEST(ParallelCppApi, RestoresAsQrvDecompress) {
    auto pool = parallel::Pool::create(3);
    ASSERT_TRUE(pool.ok());
    const std::vector<std::uint8_t> in = long_runs(3'000'000, 200'000, 9);
    const auto stream = qrv::compress(in, Settings{7, Mode::mode2, false});
    ASSERT_TRUE(stream.ok());
    // Guards the test's own premise: the output must exceed four times the stream plus 64 bytes.
    // For a stream of 1000 bytes that means more than 4064.
    ASSERT_GT(in.size(), 4 * stream->size() + 64);
    const auto got = parallel::decompress(*pool, *stream);
    ASSERT_TRUE(got.ok()) << parallel::error_text(got.error());
    EXPECT_EQ(*got, in);
    // A limit one byte below the true size must be reported as an error.
    EXPECT_EQ(parallel::decompress(*pool, *stream, in.size() - 1).error(),
              parallel::Error::output_too_small);
    const std::vector<std::uint8_t> cut(stream->begin(), stream->end() - 1);
    // The two libraries' error types differ, so the comparison goes through int and relies on
    // equal numbering.
    EXPECT_EQ(static_cast<int>(parallel::decompress(*pool, cut).error()),
              static_cast<int>(qrv::decompress(cut).error()));

    auto d = parallel::StreamDecompressor::create(*pool);
    ASSERT_TRUE(d.ok());
    // The intact stream goes first, so the cut one is decoded by an object that has already
    // completed a stream.
    for (const auto *s : {&*stream, &cut}) {
        std::vector<std::uint8_t> restored;
        std::uint8_t room[5];
        std::size_t at = 0;
        parallel::Error error = parallel::Error::ok;
        for (;;) {
            const std::size_t piece = std::min<std::size_t>(s->size() - at, 70000);
            const bool end = at + piece == s->size();
            const parallel::StreamStep step =
                d->decompress(std::span(*s).subspan(at, piece), room, end);
            at += step.consumed;
            restored.insert(restored.end(), room, room + step.produced);
            error = step.error;
            // An error ends the loop as well, since the cut stream never reaches a successful end.
            if (error != parallel::Error::ok || (end && !step.need_room)) break;
        }
        if (s == &*stream) {
            EXPECT_EQ(error, parallel::Error::ok);
            EXPECT_EQ(restored, in);
        } else {
            // Without this check, two results of ok would satisfy the equality below.
            EXPECT_NE(error, parallel::Error::ok);
            EXPECT_EQ(static_cast<int>(error), static_cast<int>(qrv::decompress(cut).error()));
        }
    }
}

TEST(ParallelCppApi, ExceptionsInCallbacksAreFailures) {
    auto pool = parallel::Pool::create(2);
    ASSERT_TRUE(pool.ok());
    const std::vector<std::uint8_t> in = wordy(500'000, 4);
    for (const bool in_read : {true, false}) {
        auto c = parallel::StreamCompressor::create(*pool);
        ASSERT_TRUE(c.ok());
        int reads = 0;
        const parallel::Error e = c->compress_with(
            [&](std::span<std::uint8_t> buffer) -> std::size_t {
                // The first read delivers data and the second throws, so the failure comes in the
                // middle of a stream. In the other pass the second read returns 0 instead, and the
                // writer's exception is what ends the run.
                if (in_read && reads == 1) throw std::runtime_error("read");
                if (reads++ > 0) return 0;
                const std::size_t n = std::min(buffer.size(), in.size());
                std::copy_n(in.begin(), n, buffer.begin());
                return n;
            },
            [&](std::span<const std::uint8_t>) -> bool { throw std::runtime_error("write"); });
        // The writer throws in both passes, yet the first one must still report the read failure.
        EXPECT_EQ(e, in_read ? parallel::Error::read_failed : parallel::Error::write_refused);
    }
    // A default-constructed Pool holds no handle.
    EXPECT_FALSE(parallel::Pool().get());
}

}  // namespace
}  // namespace qrv::test
