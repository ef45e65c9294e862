// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrvlib.hpp: the work area type, the result type, the one-call functions
// against the C helpers, and the streaming classes under random cuts of the
// source and rooms from 0 bytes up, against the one-call stream.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "compressor_driver.h"
#include "guarded_buffer.h"
#include "qrvlib.hpp"

namespace qrv::test {
namespace {

static_assert(sizeof(qrv::WorkArea) >= CODEC_WORK_AREA_SIZE);
static_assert(alignof(qrv::WorkArea) == 64);
static_assert(std::is_trivially_copyable_v<qrv::WorkArea>);
static_assert(noexcept(std::declval<qrv::Compressor &>().compress({}, {})));
static_assert(noexcept(std::declval<qrv::Compressor &>().end_block({}, {})));
static_assert(noexcept(std::declval<qrv::Decompressor &>().decompress({}, {})));
static_assert(qrv::codec_flags({7, qrv::Mode::mode0, false}) == 0);
static_assert(qrv::codec_flags({7, qrv::Mode::mode1, false}) == CODEC_MODE_1);
static_assert(qrv::codec_flags({7, qrv::Mode::mode2, true}) == (CODEC_MODE_2 | CODEC_KEEP_HISTORY));

Bytes c_compress(const Bytes &data, size_t block_size, unsigned level, unsigned flags) {
    qrv::WorkArea work;
    Bytes stream(qrv_compress_bound(data.size(), block_size));
    size_t size = 0;
    EXPECT_EQ(qrv_compress_buffer(data.data(), data.size(), stream.data(), stream.size(), &size,
                                  block_size, level, flags, work.get()),
              QRV_OK);
    stream.resize(size);
    return stream;
}

TEST(CppApi, ErrorsAndResults) {
    EXPECT_EQ(static_cast<int>(qrv::Error::ok), QRV_OK);
    EXPECT_STREQ(qrv::error_text(qrv::Error::truncated), qrv_error_text(QRV_ERROR_TRUNCATED));
    EXPECT_STREQ(qrv::error_text(qrv::Error::trailing_bytes),
                 qrv_error_text(QRV_ERROR_TRAILING_BYTES));
    qrv::Result<Bytes> good = Bytes{1, 2, 3};
    EXPECT_TRUE(good.ok());
    EXPECT_TRUE(static_cast<bool>(good));
    EXPECT_EQ(good.error(), qrv::Error::ok);
    EXPECT_EQ(good->size(), 3u);
    const Bytes moved = std::move(good).value();
    EXPECT_EQ(moved, (Bytes{1, 2, 3}));
    qrv::Result<Bytes> bad = qrv::Error::output_too_small;
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(static_cast<bool>(bad));
    EXPECT_EQ(bad.error(), qrv::Error::output_too_small);
    EXPECT_TRUE(bad.value().empty());
}

TEST(CppApi, OneCallFunctionsMatchTheCHelpers) {
    Rng rng(21);
    const Bytes inputs[] = {{}, gen_text(rng, 5000), gen_binary(rng, 80000), Bytes(300000, 9)};
    struct Case {
        qrv::Settings settings;
        unsigned flags;
        size_t block_size;
    };
    const Case cases[] = {
        {{}, CODEC_MODE_2, 0},
        {{0, qrv::Mode::mode0, false}, 0, 0},
        {{3, qrv::Mode::mode1, false}, CODEC_MODE_1, 1000},
        {{255, qrv::Mode::mode2, true}, CODEC_MODE_2 | CODEC_KEEP_HISTORY, 4096},
    };
    for (const Bytes &data : inputs) {
        for (const Case &c : cases) {
            const qrv::Result<Bytes> stream = qrv::compress(data, c.settings, c.block_size);
            ASSERT_TRUE(stream.ok());
            EXPECT_TRUE(*stream == c_compress(data, c.block_size, c.settings.level, c.flags));
            const qrv::Result<Bytes> back = qrv::decompress(*stream);
            ASSERT_TRUE(back.ok()) << qrv::error_text(back.error());
            EXPECT_TRUE(*back == data);
        }
    }
}

TEST(CppApi, DecompressErrorsAndLimit) {
    Rng rng(22);
    const Bytes data = gen_text(rng, 3000);
    const Bytes stream = *qrv::compress(data);
    EXPECT_EQ(qrv::decompress(Bytes(stream.begin(), stream.end() - 1)).error(),
              qrv::Error::truncated);
    Bytes longer = stream;
    longer.push_back(0);
    EXPECT_EQ(qrv::decompress(longer).error(), qrv::Error::trailing_bytes);
    EXPECT_EQ(qrv::decompress(stream, data.size() - 1).error(), qrv::Error::output_too_small);
    const qrv::Result<Bytes> exact = qrv::decompress(stream, data.size());
    ASSERT_TRUE(exact.ok());
    EXPECT_TRUE(*exact == data);
    // An output far longer than the first guess takes the second pass.
    const Bytes zeros(4 << 20, 0);
    const Bytes small = *qrv::compress(zeros);
    ASSERT_LT(small.size() * 4 + 256, zeros.size());
    const qrv::Result<Bytes> big = qrv::decompress(small);
    ASSERT_TRUE(big.ok());
    EXPECT_TRUE(*big == zeros);
    EXPECT_EQ(qrv::decompress(small, zeros.size() - 1).error(), qrv::Error::output_too_small);
}

// Rooms from 0 bytes up, often below the compressor's 17 and the decoder's 1,
// and random cuts of the source.
size_t random_room(Rng &rng) {
    switch (rng.below(4)) {
        case 0:
            return rng.below(3);
        case 1:
            return rng.below(40);
        case 2:
            return rng.below(400);
        default:
            return rng.below(70000);
    }
}

// A destination span at the end of a guarded buffer, its bytes marked, so
// that a write past the span faults and one past the bytes reported shows.
struct Room {
    GuardedBuffer buffer{70000};
    std::span<uint8_t> take(size_t n) {
        std::span<uint8_t> s(buffer.data() + buffer.size() - n, n);
        std::memset(s.data(), 0xA5, n);
        return s;
    }
};

TEST(CppApi, CompressorUnderRandomCutsAndRooms) {
    Rng rng(23);
    for (int round = 0; round < 12; ++round) {
        const qrv::Settings settings{uint8_t(rng.below(256)), qrv::Mode(rng.below(3)),
                                     rng.below(2) == 1};
        std::vector<Bytes> blocks;
        for (size_t b = 1 + rng.below(3); b > 0; --b)
            blocks.push_back(rng.below(2) ? gen_text(rng, rng.below(30000))
                                          : gen_binary(rng, rng.below(90000)));
        // The expected stream: the blocks one after another, by the C helper
        // when they keep no history (each is a stream of its own), else by
        // the driver's loop.
        Bytes expected;
        std::vector<ModelBlock> model;
        for (const Bytes &b : blocks) model.push_back({b, settings.keep_history});
        {
            WorkArea work;
            expected = engine_compress(work.get(), model, settings.level,
                                       qrv::codec_flags(settings) & ~CODEC_KEEP_HISTORY)
                           .stream;
        }
        qrv::Compressor compressor(settings);
        Room room;
        Bytes stream;
        for (const Bytes &block : blocks) {
            size_t at = 0;
            for (;;) {
                const bool closing = at == block.size() || rng.below(4) == 0;
                const size_t piece = closing ? block.size() - at : rng.below(block.size() - at + 1);
                const std::span<const uint8_t> source(block.data() + at, piece);
                const std::span<uint8_t> destination = room.take(random_room(rng));
                const qrv::Step step = closing ? compressor.end_block(source, destination)
                                               : compressor.compress(source, destination);
                ASSERT_LE(step.consumed, piece);
                ASSERT_LE(step.produced, destination.size());
                for (size_t i = step.produced; i < destination.size(); ++i)
                    ASSERT_EQ(destination[i], 0xA5) << "written past the bytes reported";
                stream.insert(stream.end(), destination.begin(),
                              destination.begin() + std::ptrdiff_t(step.produced));
                at += step.consumed;
                if (step.status == qrv::Status::need_input) {
                    ASSERT_FALSE(closing);
                    ASSERT_EQ(step.consumed, piece);
                } else if (step.status == qrv::Status::need_output) {
                    ASSERT_EQ(step.produced, destination.size()) << "need_output with room left";
                } else {
                    ASSERT_TRUE(closing);
                    ASSERT_EQ(at, block.size());
                    break;
                }
            }
        }
        EXPECT_TRUE(stream == expected)
            << "round " << round << ": " << stream.size() << " bytes, expected " << expected.size();
    }
}

TEST(CppApi, DecompressorUnderRandomCutsAndRooms) {
    Rng rng(24);
    for (int round = 0; round < 12; ++round) {
        const Bytes data = rng.below(2) ? gen_repeats(rng, rng.below(200000), 4)
                                        : gen_binary(rng, rng.below(100000));
        const size_t block_size = rng.below(2) ? 0 : 1 + rng.below(20000);
        const Bytes stream = c_compress(data, block_size, 7, CODEC_MODE_2 | CODEC_KEEP_HISTORY);
        // Whole blocks, then the rest (an empty block when nothing is left).
        const size_t blocks = block_size == 0 ? 1 : data.size() / block_size + 1;
        qrv::Decompressor decompressor;
        Room room;
        Bytes out;
        size_t at = 0, ends = 0;
        qrv::Status last = qrv::Status::need_input;
        for (int calls = 0; calls < 10000000; ++calls) {
            const size_t piece = rng.below(stream.size() - at + 1);
            const std::span<const uint8_t> source(stream.data() + at, piece);
            const std::span<uint8_t> destination = room.take(random_room(rng));
            const qrv::Step step = decompressor.decompress(source, destination);
            ASSERT_LE(step.consumed, piece);
            ASSERT_LE(step.produced, destination.size());
            out.insert(out.end(), destination.begin(),
                       destination.begin() + std::ptrdiff_t(step.produced));
            at += step.consumed;
            last = step.status;
            if (step.status == qrv::Status::need_input) {
                ASSERT_EQ(step.consumed, piece);
            }
            if (step.status == qrv::Status::need_output) {
                ASSERT_EQ(step.produced, destination.size());
            }
            if (step.status == qrv::Status::block_end) ++ends;
            if (at == stream.size() && step.status == qrv::Status::block_end) break;
        }
        EXPECT_EQ(last, qrv::Status::block_end);
        EXPECT_EQ(ends, blocks);
        EXPECT_TRUE(out == data) << "round " << round;
    }
}

// A destination of exactly the output's size: the C entry point stops before
// the end marker, the class reads it and says so.
TEST(CppApi, DecompressorSeesTheEndMarkerAfterAnExactRoom) {
    Rng rng(25);
    const Bytes data = gen_text(rng, 1000);
    const Bytes stream = c_compress(data, 0, 7, CODEC_MODE_2);
    {
        WorkArea work;
        Bytes out(data.size());
        const uint8_t *sp = stream.data();
        uint8_t *dp = out.data();
        uint16_t sc = uint16_t(stream.size()), dc = uint16_t(out.size());
        EXPECT_EQ(codec_decompress(&sp, &dp, &sc, &dc, work.get(), 0), CODEC_DEST_FULL);
    }
    qrv::Decompressor decompressor;
    Bytes out(data.size());
    const qrv::Step step = decompressor.decompress(stream, out);
    EXPECT_EQ(step.status, qrv::Status::block_end);
    EXPECT_EQ(step.consumed, stream.size());
    EXPECT_EQ(step.produced, data.size());
    EXPECT_TRUE(out == data);
    // With no room at all, an empty block is read and ended.
    const uint8_t empty_block[] = {0xC0, 0x00, 0xC0, 0x00};
    const qrv::Step empty = decompressor.decompress(empty_block, {});
    EXPECT_EQ(empty.status, qrv::Status::block_end);
    EXPECT_EQ(empty.consumed, 2u);
    EXPECT_EQ(empty.produced, 0u);
}

// Spans longer than one 16-bit call, each handled by one call of the class:
// random data, nearly all literals, so that the decoder uses up source
// pieces with room to spare, and text, whose source pieces run out before
// the room does in the compressor.
TEST(CppApi, SpansOverTheSixteenBitCounts) {
    Rng rng(27);
    Bytes random(200000);
    for (auto &b : random) b = uint8_t(rng.next());
    const Bytes inputs[] = {random, gen_text(rng, 300000)};
    for (const Bytes &data : inputs) {
        const Bytes expected = c_compress(data, 0, 7, CODEC_MODE_2);
        qrv::Compressor compressor;
        Bytes stream(qrv_compress_bound(data.size(), 0));
        const qrv::Step c = compressor.end_block(data, stream);
        EXPECT_EQ(c.status, qrv::Status::block_end);
        EXPECT_EQ(c.consumed, data.size());
        stream.resize(c.produced);
        EXPECT_TRUE(stream == expected);

        qrv::Decompressor decompressor;
        Bytes out(data.size() + 100000);
        const qrv::Step d = decompressor.decompress(stream, out);
        EXPECT_EQ(d.status, qrv::Status::block_end);
        EXPECT_EQ(d.consumed, stream.size());
        ASSERT_EQ(d.produced, data.size());
        out.resize(d.produced);
        EXPECT_TRUE(out == data);
    }
    EXPECT_GT(c_compress(random, 0, 7, CODEC_MODE_2).size(), 3 * 65535u);
}

// One byte of room per call: the compressor keeps what does not fit and
// hands it out; the stream is the one-call stream.
TEST(CppApi, CompressorWithOneByteOfRoom) {
    Rng rng(26);
    const Bytes data = gen_text(rng, 700);
    qrv::Compressor compressor;
    Bytes stream;
    uint8_t byte;
    size_t at = 0;
    for (int calls = 0;; ++calls) {
        ASSERT_LT(calls, 10000);
        const qrv::Step step =
            compressor.end_block(std::span(data).subspan(at), std::span(&byte, 1));
        at += step.consumed;
        if (step.produced) stream.push_back(byte);
        if (step.status == qrv::Status::block_end) break;
        ASSERT_EQ(step.status, qrv::Status::need_output);
    }
    EXPECT_TRUE(stream == c_compress(data, 0, 7, CODEC_MODE_2));
    // reset() starts afresh: the same block gives the same bytes.
    compressor.reset();
    Bytes again(qrv_compress_bound(data.size(), 0));
    const qrv::Step step = compressor.end_block(data, again);
    EXPECT_EQ(step.status, qrv::Status::block_end);
    again.resize(step.produced);
    EXPECT_TRUE(again == stream);
}

}  // namespace
}  // namespace qrv::test
