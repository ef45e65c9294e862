// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The short one-call forms: qrv_compress (a level), the named parameters of
// qrv_compress_with_parameters and qrv_decompress, each against
// qrv_compress_buffer / qrv_decompress_buffer with the settings spelled out;
// the work area's size checked; qrvdemo's mode for a level; and a work area
// that never went through codec_init, which must stay inside its bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "qrvlib.h"

namespace {

// Repeatable text with matches near and far: the entry number comes round every 53 lines, while
// the last number changes from line to line (0, 919, 838 for i = 0, 1, 2). Whole lines are added
// until there are at least n bytes and the surplus is cut off, so the last line may be partial and
// n = 0 gives an empty string.
std::string sample(std::size_t n) {
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i)
        s += "entry " + std::to_string(i % 53) + " of the short forms, " +
             std::to_string(i * 7919u % 1000) + "\n";
    s.resize(n);
    return s;
}

// The reference the short forms are measured against, made with a work area of its own so that
// nothing carries over from the call under test. The room is the bound for this same block size,
// and the string is then cut to the size reported. A failed call is recorded with EXPECT_EQ, since
// ASSERT_EQ cannot be used in a function that returns a value.
std::string buffer_stream(const std::string &data, std::size_t block_size, unsigned level,
                          unsigned flags) {
    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    std::string stream(qrv_compress_bound(data.size(), block_size), '\0');
    std::size_t size = 0;
    EXPECT_EQ(qrv_compress_buffer(data.data(), data.size(), stream.data(), stream.size(), &size,
                                  block_size, level, flags, work.data()),
              QRV_OK);
    stream.resize(size);
    return stream;
}

std::string parameters_stream(const std::string &data, const qrv_parameters *p) {
    std::vector<unsigned char> work(qrv_work_area_size());
    // The bound depends on the block size, so it must be the one the call will use. A null p
    // stands for the defaults, whose block size is 0.
    const std::size_t block_size = p != nullptr ? p->block_size : 0;
    std::string stream(qrv_compress_bound(data.size(), block_size), '\0');
    std::size_t size = 0;
    EXPECT_EQ(qrv_compress_with_parameters(data.data(), data.size(), stream.data(), stream.size(),
                                           &size, p, work.data(), work.size()),
              QRV_OK);
    stream.resize(size);
    return stream;
}

// The expected thresholds written out apart from the library: levels 0 to 2 give mode 0, 3 to 5
// give mode 1, and 6 upwards give mode 2.
unsigned tool_mode(unsigned level) {
    return level <= 2 ? 0 : level <= 5 ? 1 : 2;
}

TEST(ModeForLevel, IsQrvdemosRule) {
    // The range runs past QRV_LEVEL_MAX on purpose: the mode is still 2 for levels that the
    // compress calls refuse.
    for (unsigned level = 0; level <= 600; ++level)
        EXPECT_EQ(qrv_mode_for_level(level), tool_mode(level)) << level;
    EXPECT_EQ(qrv_mode_for_level(QRV_LEVEL_DEFAULT), 2u);
    EXPECT_EQ(QRV_LEVEL_DEFAULT, 7);
    EXPECT_EQ(QRV_LEVEL_MIN, 0);
    EXPECT_EQ(QRV_LEVEL_MAX, 255);
}

TEST(WorkAreaFacts, SizeAndAlignmentAtRunTime) {
    EXPECT_EQ(qrv_work_area_size(), std::size_t{CODEC_WORK_AREA_SIZE});
    EXPECT_EQ(qrv_work_area_alignment(), 1u);
    // Any alignment gives the same stream.
    const std::string data = sample(5000);
    const std::string want = buffer_stream(data, 0, 7, CODEC_MODE_2);
    // The 16 spare bytes leave a full work area behind every offset tried: 1, 4, 7, 10 and 13.
    std::vector<unsigned char> block(qrv_work_area_size() + 16);
    for (std::size_t offset = 1; offset < 16; offset += 3) {
        std::string stream(qrv_compress_bound(data.size(), 0), '\0');
        std::size_t size = 0;
        ASSERT_EQ(qrv_compress(data.data(), data.size(), stream.data(), stream.size(), &size, 7,
                               block.data() + offset, qrv_work_area_size()),
                  QRV_OK);
        stream.resize(size);
        EXPECT_TRUE(stream == want) << offset;
    }
}

TEST(ShortCompress, OneBlockInTheModeOfTheLevel) {
    for (unsigned level : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 100u, 255u}) {
        // An empty source, a single byte, and more than the 65535 bytes a 16-bit count of
        // codec_compress can express, so the last size cannot go through the engine in one call.
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{70000}}) {
            const std::string data = sample(n);
            std::vector<unsigned char> work(qrv_work_area_size());
            std::string stream(qrv_compress_bound(n, 0), '\0');
            std::size_t size = 0;
            ASSERT_EQ(qrv_compress(data.data(), n, stream.data(), stream.size(), &size, level,
                                   work.data(), work.size()),
                      QRV_OK);
            stream.resize(size);
            // Multiplying turns the mode number into its flag: 0, CODEC_MODE_1, or twice
            // CODEC_MODE_1, which has to equal CODEC_MODE_2. Level 5 gives 1 * CODEC_MODE_1, for
            // example, and level 6 gives 2 * CODEC_MODE_1.
            EXPECT_TRUE(stream == buffer_stream(data, 0, level, tool_mode(level) * CODEC_MODE_1))
                << "level " << level << " size " << n;
            // One byte more than the text, so there is room even for n = 0, and a decoder that
            // produced a byte too many would show it in back_size.
            std::string back(n + 1, '\0');
            std::size_t back_size = 0;
            ASSERT_EQ(qrv_decompress(stream.data(), stream.size(), back.data(), back.size(),
                                     &back_size, work.data(), work.size()),
                      QRV_OK);
            back.resize(back_size);
            EXPECT_TRUE(back == data);
        }
    }
}

TEST(ShortCompress, RefusesBadArgumentsAndShortRoom) {
    const std::string data = sample(3000);
    std::vector<unsigned char> work(qrv_work_area_size());
    std::string stream(qrv_compress_bound(data.size(), 0), '\0');
    // A value no call here should leave behind, so that the 0 found after the refusal is known to
    // have been written by the call.
    std::size_t size = 99;
    EXPECT_EQ(qrv_compress(data.data(), data.size(), stream.data(), stream.size(), &size, 256,
                           work.data(), work.size()),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(qrv_compress(data.data(), data.size(), stream.data(), stream.size(), &size, 7,
                           nullptr, work.size()),
              QRV_ERROR_INVALID_ARGUMENT);
    const std::string whole = buffer_stream(data, 0, 7, CODEC_MODE_2);
    // When the room is too short, the size reported is that of the whole stream and not of the
    // part that fitted, so a caller can learn from it how much room to provide. The reference
    // stream supplies the expected number.
    EXPECT_EQ(qrv_compress(data.data(), data.size(), stream.data(), 10, &size, 7, work.data(),
                           work.size()),
              QRV_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(size, whole.size());
}

// The work area's size is checked before anything is written to it: a
// guard page right after a work area one byte short catches any write.
TEST(ShortCompress, ShortWorkAreaIsRefusedUntouched) {
    const std::string data = sample(3000);
    std::string stream(qrv_compress_bound(data.size(), 0), '\0');
    for (std::size_t short_size : {std::size_t{0}, std::size_t{4096}, qrv_work_area_size() - 1}) {
        qrv::test::GuardedBuffer work(short_size);
        // The pattern shows up writes inside the short area, which the guard page behind it cannot
        // catch; the loop at the end looks at every byte.
        work.fill(0xA5);
        std::size_t size = 99;
        EXPECT_EQ(qrv_compress(data.data(), data.size(), stream.data(), stream.size(), &size, 7,
                               work.data(), short_size),
                  QRV_ERROR_WORK_AREA_TOO_SMALL);
        EXPECT_EQ(size, 0u);
        qrv_parameters p = QRV_PARAMETERS_DEFAULT;
        EXPECT_EQ(qrv_compress_with_parameters(data.data(), data.size(), stream.data(),
                                               stream.size(), &size, &p, work.data(), short_size),
                  QRV_ERROR_WORK_AREA_TOO_SMALL);
        // The source here is not a valid stream and is also the destination. Neither matters,
        // because the work area's size has to be refused before the source is looked at.
        EXPECT_EQ(qrv_decompress(stream.data(), stream.size(), stream.data(), stream.size(), &size,
                                 work.data(), short_size),
                  QRV_ERROR_WORK_AREA_TOO_SMALL);
        for (std::size_t i = 0; i < short_size; ++i) ASSERT_EQ(work.data()[i], 0xA5) << i;
    }
    EXPECT_STRNE(qrv_error_text(QRV_ERROR_WORK_AREA_TOO_SMALL), qrv_error_text(-99));
}

// Each field names one setting: the stream is qrv_compress_buffer's with that
// setting in its place (block size and level cannot change places).
TEST(CompressParameters, EachFieldSetsWhatItNames) {
    // Long enough for the largest block size below to split it: 65536 gives two full blocks and a
    // third of 18928 bytes.
    const std::string data = sample(150000);
    EXPECT_TRUE(parameters_stream(data, nullptr) == buffer_stream(data, 0, 7, CODEC_MODE_2));
    struct Case {
        std::size_t block_size;
        unsigned level;
        int mode;
        int keep_history;
        unsigned flags;  // what qrv_compress_buffer is given
    };
    // QRV_MODE_OF_LEVEL rows expect the flag that follows from the level. Rows with an explicit
    // mode pair it with a level that would choose another, such as level 255 with mode 0, to show
    // that the mode wins. The last row shows that any nonzero keep_history, here 5, switches the
    // history on.
    const Case cases[] = {
        {0, 7, QRV_MODE_OF_LEVEL, 0, CODEC_MODE_2},
        {65536, 9, QRV_MODE_OF_LEVEL, 0, CODEC_MODE_2},
        {9, 65536 % 256, QRV_MODE_OF_LEVEL, 0, 0},  // the swapped call's level is 0
        {0, 0, QRV_MODE_OF_LEVEL, 0, 0},
        {0, 4, QRV_MODE_OF_LEVEL, 0, CODEC_MODE_1},
        {0, 0, 2, 0, CODEC_MODE_2},
        {1000, 255, 0, 0, 0},
        {4096, 3, 1, 1, CODEC_MODE_1 | CODEC_KEEP_HISTORY},
        {0, 7, QRV_MODE_OF_LEVEL, 5, CODEC_MODE_2 | CODEC_KEEP_HISTORY},
    };
    for (const Case &c : cases) {
        qrv_parameters p = QRV_PARAMETERS_DEFAULT;
        p.block_size = c.block_size;
        p.level = c.level;
        p.mode = c.mode;
        p.keep_history = c.keep_history;
        EXPECT_TRUE(parameters_stream(data, &p) ==
                    buffer_stream(data, c.block_size, c.level, c.flags))
            << "block " << c.block_size << " level " << c.level << " mode " << c.mode;
    }
}

TEST(CompressParameters, OutOfRangeIsInvalid) {
    const std::string data = sample(100);
    std::vector<unsigned char> work(qrv_work_area_size());
    std::string stream(400, '\0');
    // Changes only level and mode from the defaults and returns the status. It also checks on each
    // call that a refusal sets the size to 0, whichever argument was at fault.
    const auto call = [&](unsigned level, int mode) {
        qrv_parameters p = QRV_PARAMETERS_DEFAULT;
        p.level = level;
        p.mode = mode;
        std::size_t size = 99;
        const int r =
            qrv_compress_with_parameters(data.data(), data.size(), stream.data(), stream.size(),
                                         &size, &p, work.data(), work.size());
        EXPECT_TRUE(r == QRV_OK || size == 0);
        return r;
    };
    EXPECT_EQ(call(256, QRV_MODE_OF_LEVEL), QRV_ERROR_INVALID_ARGUMENT);
    // Modes 3 and -2 are neither 0 to 2 nor QRV_MODE_OF_LEVEL. The two calls after them take the
    // ends of both ranges, which must be accepted.
    EXPECT_EQ(call(7, 3), QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(call(7, -2), QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(call(255, 2), QRV_OK);
    EXPECT_EQ(call(0, 0), QRV_OK);
}

// A work area full of junk: the engines must stay inside the work area, the
// source and the room (guard pages after each), whatever its fields hold.
// The internal checks of a build with QRV_ASSERTS trap on such a state by
// design, and the size-optimised engine is not yet hardened, so those builds
// skip it.
TEST(UnpreparedWorkArea, StaysInsideItsBuffers) {
#if QRV_TEST_CODEC_ASSERTS || QRV_TEST_CODEC_SMALL
    GTEST_SKIP() << "internal checks or the size-optimised engine";
#else
    const std::string text = sample(6000);
    qrv::test::GuardedBuffer source(text.size());
    source.assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    qrv::test::GuardedBuffer room(9000);
    qrv::test::GuardedBuffer work(CODEC_WORK_AREA_SIZE);
    // The fixed seed makes the junk the same on every run, so a failing round can be repeated.
    std::mt19937 rng(5);
    for (int round = 0; round < 1500; ++round) {
        // The first 256 rounds fill the work area with one byte value each, 0 to 255; the other
        // 1244 use pseudo-random bytes.
        if (round < 256) {
            work.fill(static_cast<uint8_t>(round));
        } else {
            for (std::size_t i = 0; i < work.size(); ++i)
                work.data()[i] = static_cast<uint8_t>(rng());
        }
        const uint16_t flags = static_cast<uint16_t>(CODEC_MODE_1 * (round % 3) | CODEC_END_BLOCK);
        const uint8_t *sp = source.data();
        uint8_t *dp = room.data();
        uint16_t sc = static_cast<uint16_t>(source.size());
        uint16_t dc = static_cast<uint16_t>(room.size());
        // The status is ignored, since output made from junk state has no meaning; only the bounds
        // and the counts matter. The round number serves as the level, so levels far above 255
        // reach the engine too.
        codec_compress(&sp, &dp, &sc, &dc, work.data(), flags, static_cast<uint16_t>(round));
        // Each pointer must advance by exactly what its count loses: with 100 of the 6000 source
        // bytes taken, sp has moved by 100 and sc is 5900. The sizes of source and room both fit
        // in 16 bits, so the casts above lose nothing.
        ASSERT_EQ(static_cast<std::size_t>(sp - source.data()) + sc, source.size());
        ASSERT_EQ(static_cast<std::size_t>(dp - room.data()) + dc, room.size());
        // The decoder starts from the work area just as the compressor left it, without
        // codec_init, and reads the plain text as if it were a stream, so both its state and its
        // input are arbitrary.
        sp = source.data();
        dp = room.data();
        sc = static_cast<uint16_t>(source.size());
        dc = static_cast<uint16_t>(room.size());
        codec_decompress(&sp, &dp, &sc, &dc, work.data(), 0);
        ASSERT_EQ(static_cast<std::size_t>(dp - room.data()) + dc, room.size());
    }
#endif
}

}  // namespace
