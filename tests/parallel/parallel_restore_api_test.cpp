// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// Restoring through the C interface of libqrv_parallel against the one-thread
// decoder: qrv_parallel_decompress_buffer gives qrv_decompress_buffer's
// result, length and bytes, and qrv_parallel_decompress_stream (in any cuts
// of the source and rooms) qrv_read's with QRV_READ_STREAM, for pools of 1,
// 2 and 8 threads, on intact streams of several settings and on damaged ones
// (cuts, flipped bits, trailing bytes, a magic inside, nothing at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "parallel_compressor.h"
#include "parallel_inputs.h"
#include "qrv_parallel.h"
#include "qrvlib.h"

namespace qrv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Restores streams twice, once through the single-threaded qrv calls and once through the
// qrv_parallel ones, and demands the same result code, length and bytes. Test inputs are generated
// from fixed seeds and compressed sequentially, and some streams are then damaged. Each decoder
// run is reduced to an Outcome, and expect_same compares the pair, so the sequential decoder
// serves as the reference even where the right answer is an error. Pools supplies the thread
// counts and outlives the stream objects created from it. The last test instead checks argument
// refusal and how one stream object goes from one stream to the next.
Bytes compressed(const Bytes &input, unsigned level, unsigned mode, std::uint64_t block,
                 std::uint16_t extra_flags = 0) {
    // Multiplying puts the mode into its flag bits: mode 1 gives 8 and mode 2 gives 16, and
    // extra_flags is or-ed in beside them. A block size above the input's length, as 2147483647 is
    // for every input here, leaves the input in one block.
    return parallel::compress_sequential(input, static_cast<std::uint16_t>(mode * 8 | extra_flags),
                                         static_cast<std::uint16_t>(level), block);
}

// For the buffer calls, size is what the decoder reported and bytes is cut to the capacity; for
// the stream calls, size is simply the number of bytes collected.
struct Outcome {
    int result = 0;
    std::size_t size = 0;
    Bytes bytes;  // the first `size` bytes of the destination (at most its capacity)
};

Outcome sequential_buffer(const Bytes &stream, std::size_t capacity) {
    // A new work area for each run, so nothing from an earlier stream can influence the reference
    // result.
    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    Bytes out(capacity);
    Outcome o;
    o.result = qrv_decompress_buffer(stream.data(), stream.size(), out.data(), capacity, &o.size,
                                     work.data());
    // The smaller of the two lengths keeps the end iterator inside out even if the reported size
    // exceeds the capacity.
    o.bytes.assign(out.begin(),
                   out.begin() + static_cast<std::ptrdiff_t>(std::min(o.size, capacity)));
    return o;
}

Outcome parallel_buffer(qrv_parallel_pool *pool, const Bytes &stream, std::size_t capacity) {
    Bytes out(capacity);
    Outcome o;
    o.result = qrv_parallel_decompress_buffer(pool, stream.data(), stream.size(), out.data(),
                                              capacity, &o.size);
    o.bytes.assign(out.begin(),
                   out.begin() + static_cast<std::ptrdiff_t>(std::min(o.size, capacity)));
    return o;
}

// qrv_read on a bare stream: every byte it delivers, and its final result.
Outcome sequential_reader(const Bytes &stream) {
    // qrv_read is not handed the work area again, so the one given at init has to live until the
    // loop is done.
    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    qrv_reader reader;
    EXPECT_EQ(qrv_reader_init(&reader, QRV_READ_STREAM, work.data(), work.size()), QRV_OK);
    Outcome o;
    Bytes room(1 << 16);
    std::size_t at = 0;
    // The whole remaining source is offered on every turn, and room is emptied into o.bytes after
    // each call. Both NEED results just go round again, so the loop ends only on a final result,
    // be it success or an error.
    for (;;) {
        std::size_t used = 0, made = 0;
        const int r = qrv_read(&reader, stream.data() + at, stream.size() - at, &used, room.data(),
                               room.size(), &made, 1);
        at += used;
        o.bytes.insert(o.bytes.end(), room.begin(),
                       room.begin() + static_cast<std::ptrdiff_t>(made));
        if (r != QRV_NEED_INPUT && r != QRV_NEED_OUTPUT) {
            o.result = r;
            break;
        }
    }
    o.size = o.bytes.size();
    return o;
}

// The stream pushed in pieces of `cut` bytes and pulled in rooms of `room`.
Outcome parallel_reader(qrv_parallel_dstream *s, const Bytes &stream, std::size_t cut,
                        std::size_t room) {
    Outcome o;
    Bytes buffer(room);
    std::size_t at = 0;
    for (;;) {
        const std::size_t piece = std::min(cut, stream.size() - at);
        // The end flag goes with the last piece, not after it. With 10 bytes and a cut of 4 the
        // pieces are 4, 4 and 2, and only the third carries it. An empty stream gives one piece of
        // 0 bytes with end set, so the decoder is still called once.
        const bool end = at + piece == stream.size();
        const std::uint8_t *src = stream.data() + at;
        std::size_t left = piece;
        int r;
        // While room runs out, the same piece is offered again with the same end flag. src and
        // left carry over between these calls, so only the unread rest is presented, while dst and
        // free start afresh on the emptied buffer.
        do {
            std::uint8_t *dst = buffer.data();
            std::size_t free = buffer.size();
            r = qrv_parallel_decompress_stream(s, &src, &left, &dst, &free, end ? 1 : 0);
            // The call advances dst, so the range from the buffer's start up to dst is what this
            // call produced, possibly nothing.
            o.bytes.insert(o.bytes.end(), buffer.data(), dst);
        } while (r == QRV_PARALLEL_NEED_ROOM);
        at += piece - left;
        if (r != QRV_OK || end) {
            o.result = r;
            break;
        }
        // QRV_OK without end must mean that the piece was taken in full.
        EXPECT_EQ(left, 0u);
    }
    o.size = o.bytes.size();
    return o;
}

// Reports rather than aborts, so one run can show several mismatches. For unequal lengths the
// position is where the shorter one stops: 3 bytes against 5 that begin alike report 3.
void expect_same(const Outcome &want, const Outcome &got, const std::string &what) {
    EXPECT_EQ(want.result, got.result) << what;
    EXPECT_EQ(want.size, got.size) << what;
    if (want.bytes != got.bytes) {
        const auto m =
            std::mismatch(want.bytes.begin(), want.bytes.end(), got.bytes.begin(), got.bytes.end());
        ADD_FAILURE() << what << ": bytes differ from " << (m.first - want.bytes.begin());
    }
}

// Owns the pools and frees them on destruction. Stream objects made from a pool must be freed
// before this goes out of scope.
struct Pools {
    Pools() {
        for (unsigned threads : {1u, 2u, 8u}) {
            // The first member receives the structure's own size; sizeof does not evaluate its
            // operand, so naming options inside its own initializer is fine.
            const qrv_parallel_options options{sizeof options, threads, 0};
            qrv_parallel_pool *p = nullptr;
            EXPECT_EQ(qrv_parallel_pool_create(&options, &p), QRV_OK);
            pools.push_back(p);
        }
    }
    ~Pools() {
        for (auto *p : pools) qrv_parallel_pool_free(p);
    }
    std::vector<qrv_parallel_pool *> pools;
};

// Intact streams over settings and a larger one of several ranges, whole and
// with a destination too small.
TEST(ParallelRestoreApi, BufferAsOneThread) {
    Pools pools;
    const Bytes words = wordy(5'000'000, 1), noise = random_bytes(300'000, 2),
                runs = long_runs(2'000'000, 100'000, 3), blend = mixed(3'000'000, 4);
    // input is a reference. Brace initialization of this aggregate extends the life of the
    // temporary in the "empty" row to that of the array; giving Case a constructor would lose that
    // and leave the reference dangling.
    struct Case {
        const char *name;
        const Bytes &input;
        unsigned level, mode;
        std::uint64_t block;
        std::uint16_t flags;
    };
    const Case cases[] = {
        {"words", words, 7, 2, 2147483647, 0},
        {"words_blocks", words, 3, 1, 100'000, 0},
        {"noise", noise, 0, 0, 2147483647, 0},
        {"runs", runs, 255, 2, 2147483647, 0},
        {"blend_kept", blend, 7, 2, 65536, CODEC_KEEP_HISTORY},
        {"empty", Bytes{}, 7, 2, 2147483647, 0},
    };
    for (const Case &c : cases) {
        const Bytes stream = compressed(c.input, c.level, c.mode, c.block, c.flags);
        for (auto *pool : pools.pools) {
            const std::string what =
                std::string(c.name) + " threads " + std::to_string(qrv_parallel_pool_threads(pool));
            const Outcome whole = parallel_buffer(pool, stream, c.input.size());
            expect_same(sequential_buffer(stream, c.input.size()), whole, what);
            EXPECT_EQ(whole.result, QRV_OK) << what;
            // Agreement with the sequential decoder alone would also hold if both were wrong, so
            // the output is compared with the original input too. Comparing inside EXPECT_TRUE
            // keeps a failure from printing the contents.
            EXPECT_TRUE(whole.bytes == c.input) << what;
            for (const std::size_t capacity : {std::size_t{0}, c.input.size() / 2})
                if (capacity < c.input.size())
                    expect_same(sequential_buffer(stream, capacity),
                                parallel_buffer(pool, stream, capacity),
                                what + " capacity " + std::to_string(capacity));
        }
    }
}

// Damaged streams: the one-thread decoder's result and output, every time.
std::vector<std::pair<std::string, Bytes>> damaged_streams() {
    const Bytes input = mixed(2'500'000, 7);
    const Bytes stream = compressed(input, 7, 2, 2147483647);
    const Bytes blocks = compressed(wordy(200'000, 8), 7, 2, 30'000);
    std::vector<std::pair<std::string, Bytes>> out;
    for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5},
                                   stream.size() / 3, stream.size() - 3, stream.size() - 1})
        out.emplace_back("cut " + std::to_string(keep),
                         Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)));
    // Spreads the cuts evenly over the multi-block stream, so they fall at many places in its
    // blocks. A stream of 74,000 bytes would be cut at 1, 2001, 4001 and so on, up to 72,001. The
    // stream must have at least 37 bytes, or the step would be 0.
    for (std::size_t keep = 1; keep < blocks.size(); keep += blocks.size() / 37)
        out.emplace_back("blocks cut " + std::to_string(keep),
                         Bytes(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(keep)));
    // The fixed seed makes the same flips come back on every run, so a failing "flip" number can
    // be reproduced.
    std::mt19937 rng(9);
    for (int i = 0; i < 12; ++i) {
        Bytes d = i % 2 == 0 ? stream : blocks;
        // Exactly one bit of one byte changes. Even numbers damage the single-block stream, odd
        // ones the multi-block stream.
        d[rng() % d.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        out.emplace_back("flip " + std::to_string(i), d);
    }
    Bytes trailing = blocks;
    trailing.insert(trailing.end(), {'x', 'y', 'z'});
    out.emplace_back("trailing", trailing);
    Bytes magic = blocks;
    magic.insert(magic.end(), {'q', 'O', 'r', 'V'});
    magic.insert(magic.end(), blocks.begin(), blocks.end());
    out.emplace_back("magic inside", magic);
    // The first half of one stream runs straight into the inside of another, 1000 bytes past its
    // start.
    Bytes spliced(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    spliced.insert(spliced.end(), blocks.begin() + 1000, blocks.end());
    out.emplace_back("spliced", spliced);
    out.emplace_back("zeros", Bytes(3'000'000, 0));
    return out;
}

TEST(ParallelRestoreApi, DamagedBuffersAsOneThread) {
    Pools pools;
    for (const auto &[name, stream] : damaged_streams())
        for (auto *pool : pools.pools)
            for (const std::size_t capacity : {std::size_t{4'000'000}, std::size_t{1000}})
                expect_same(sequential_buffer(stream, capacity),
                            parallel_buffer(pool, stream, capacity),
                            name + " threads " + std::to_string(qrv_parallel_pool_threads(pool)) +
                                " capacity " + std::to_string(capacity));
}

// Pushed and pulled: qrv_read's output and result for every cut and room,
// over streams longer than a part (so that parts join), and damaged ones.
TEST(ParallelRestoreApi, StreamAsTheReader) {
    Pools pools;
    std::vector<std::pair<std::string, Bytes>> streams = damaged_streams();
    // Some 11 MB of stream: two parts of 8 MiB on pools of 1 and 2 threads.
    const Bytes large_input = [] {
        Bytes b = random_bytes(6'000'000, 10);
        const Bytes w = wordy(12'000'000, 11);
        b.insert(b.end(), w.begin(), w.end());
        const Bytes r = random_bytes(2'000'000, 12);
        b.insert(b.end(), r.begin(), r.end());
        return b;
    }();
    const Bytes large = compressed(large_input, 7, 2, 2147483647);
    // Guards the premise of the large cases: 9 MiB is above the 8 MiB part size, so the stream
    // cannot fit in one part. Were it to compress better, the joining of parts would go untested
    // without notice.
    ASSERT_GT(large.size(), std::size_t{9} << 20);
    streams.emplace_back("large", large);
    streams.emplace_back("large cut", Bytes(large.begin(), large.end() - 5));
    // Blocks of 5,000,000 bytes split the 20,000,000 of input into four, and the kept history lets
    // copies reach back across their borders.
    Bytes kept = compressed(large_input, 3, 1, 5'000'000, CODEC_KEEP_HISTORY);
    streams.emplace_back("large kept history", kept);
    for (const auto &[name, stream] : streams) {
        const Outcome want = sequential_reader(stream);
        for (auto *pool : pools.pools) {
            qrv_parallel_dstream *s = nullptr;
            ASSERT_EQ(qrv_parallel_dstream_create(pool, &s), QRV_OK);
            // Streams above 8 MiB get larger pieces and rooms, since feeding them one byte at a
            // time would take millions of calls.
            const bool big = stream.size() > (std::size_t{8} << 20);
            // Pairs of cut and room. The first offers everything at once, and its + 1 keeps the
            // cut above 0 for an empty stream. The second, for smaller streams, pushes 4097 bytes
            // but pulls only 13 at a time, so one piece needs many NEED_ROOM rounds; the third
            // pushes single bytes.
            const std::pair<std::size_t, std::size_t> shapes[] = {
                {stream.size() + 1, std::size_t{1} << 20},
                {big ? 1'000'003 : 4097, big ? 65536 : 13},
                {big ? 3'333'333 : 1, big ? 7'777'777 : 1 << 16}};
            for (const auto &[cut, room] : shapes) {
                const std::string what = name + " threads " +
                                         std::to_string(qrv_parallel_pool_threads(pool)) + " cut " +
                                         std::to_string(cut) + " room " + std::to_string(room);
                // The object is reused from shape to shape while the result is QRV_OK, so this
                // also checks that a finished stream leaves nothing behind for the next.
                const Outcome got = parallel_reader(s, stream, cut, room);
                expect_same(want, got, what);
                if (got.result != QRV_OK) {
                    // Over: the same result again, until freed.
                    const std::uint8_t *src = nullptr;
                    std::size_t left = 0, free = 0;
                    std::uint8_t *dst = nullptr;
                    EXPECT_EQ(qrv_parallel_decompress_stream(s, &src, &left, &dst, &free, 1),
                              got.result)
                        << what;
                    // An object that has reported an error cannot take another stream, so the next
                    // shape gets a new one.
                    qrv_parallel_dstream_free(s);
                    ASSERT_EQ(qrv_parallel_dstream_create(pool, &s), QRV_OK);
                }
            }
            qrv_parallel_dstream_free(s);
        }
    }
}

TEST(ParallelRestoreApi, ArgumentsRefused) {
    Pools pools;
    // Index 1 is the pool of 2 threads, following the order in which Pools creates them.
    qrv_parallel_pool *pool = pools.pools[1];
    std::uint8_t buffer[16];
    // Starts at a nonzero value so that the check for 0 below proves the refused call wrote to it.
    std::size_t size = 7;
    EXPECT_EQ(qrv_parallel_decompress_buffer(nullptr, buffer, 1, buffer, 16, &size),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(qrv_parallel_decompress_buffer(pool, nullptr, 1, buffer, 16, &size),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_parallel_decompress_buffer(pool, buffer, 1, nullptr, 16, &size),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_parallel_decompress_buffer(pool, buffer, 1, buffer, 16, nullptr),
              QRV_ERROR_INVALID_ARGUMENT);
    auto *s = reinterpret_cast<qrv_parallel_dstream *>(buffer);  // set to NULL on refusal
    EXPECT_EQ(qrv_parallel_dstream_create(nullptr, &s), QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(qrv_parallel_dstream_create(pool, nullptr), QRV_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(qrv_parallel_dstream_create(pool, &s), QRV_OK);
    const Bytes input = wordy(100'000, 5);
    const Bytes stream = compressed(input, 7, 2, 2147483647);
    const std::uint8_t *src = stream.data();
    std::size_t left = stream.size();
    // Exactly the restored size, so the decode must end with QRV_OK and no room left, not with
    // QRV_PARALLEL_NEED_ROOM.
    Bytes out(input.size());
    std::uint8_t *dst = out.data();
    std::size_t room = out.size();
    EXPECT_EQ(qrv_parallel_decompress_stream(nullptr, &src, &left, &dst, &room, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_parallel_decompress_stream(s, nullptr, &left, &dst, &room, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    const std::uint8_t *null_src = nullptr;
    // A null source with a nonzero length is refused. The refusals must not disturb the object, as
    // the decode below starts on this same s.
    EXPECT_EQ(qrv_parallel_decompress_stream(s, &null_src, &left, &dst, &room, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    // Half, then the rest with end.
    std::size_t half = left / 2;
    EXPECT_EQ(qrv_parallel_decompress_stream(s, &src, &half, &dst, &room, 0), QRV_OK);
    // The first call counted down half, not left, so left is reduced by hand. For 101 bytes, 50
    // went in the first call and 51 remain.
    left -= left / 2;
    // Two streams one after the other on one object.
    EXPECT_EQ(qrv_parallel_decompress_stream(s, &src, &left, &dst, &room, 1), QRV_OK);
    EXPECT_EQ(room, 0u);
    EXPECT_TRUE(out == input);
    src = stream.data();
    left = stream.size();
    dst = out.data();
    room = out.size();
    // Clears the first run's output, which would otherwise let the comparison pass even if the
    // second run wrote nothing.
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(qrv_parallel_decompress_stream(s, &src, &left, &dst, &room, 1), QRV_OK);
    EXPECT_TRUE(out == input);
    // Source once the stream's end is decoded, or with end taken back.
    src = stream.data();
    left = 10;
    dst = out.data();
    // One byte of room stops the decoder midway with end already given, the state that the next
    // two calls need.
    room = 1;
    EXPECT_EQ(qrv_parallel_decompress_stream(s, &src, &left, &dst, &room, 1),
              QRV_PARALLEL_NEED_ROOM);
    // A separate count, so that left still holds what the interrupted call returned and can be
    // used to resume it.
    std::size_t more = 5;
    EXPECT_EQ(qrv_parallel_decompress_stream(s, &src, &more, &dst, &room, 1),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_parallel_decompress_stream(s, &src, &more, &dst, &room, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    // A refused call takes no source.
    EXPECT_EQ(more, 5u);
    // With more room the interrupted decode carries on as if the refused calls had not happened,
    // and arrives at the true result for a stream cut to 10 bytes.
    room = 100;
    EXPECT_EQ(qrv_parallel_decompress_stream(s, &src, &left, &dst, &room, 1), QRV_ERROR_TRUNCATED);
    qrv_parallel_dstream_free(s);
    // Freeing null must be harmless.
    qrv_parallel_dstream_free(nullptr);
}

}  // namespace
}  // namespace qrv::test
