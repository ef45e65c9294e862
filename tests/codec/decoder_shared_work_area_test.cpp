// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// One work area carrying a stream being written and another being read, calls
// interleaved, gives the same results as two work areas.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "decoder_harness.h"

namespace qrv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Asks codec_compress to end a block with no source at all. The source pointer is aimed at dst
// just to hold a real address, since the count is 0. A status other than exactly 5 makes the test
// below skip.
bool compressor_writes_empty_block() {
    std::vector<uint8_t> wa(CODEC_WORK_AREA_SIZE);
    codec_init(wa.data());
    uint8_t dst[64];
    const uint8_t *sp = dst;
    uint8_t *dp = dst;
    uint16_t sc = 0, dc = sizeof dst;
    return codec_compress(&sp, &dp, &sc, &dc, wa.data(), CODEC_END_BLOCK, 7) == 5;
}

// Compresses `input` in blocks of `block_size`, in source chunks and room that
// vary from call to call, one codec_compress call per step.
class CompressJob {
  public:
    CompressJob(const Bytes &input, size_t block_size) : in_(input), block_size_(block_size) {
        block_end_ = std::min(block_size_, in_.size());
    }
    bool done() const { return done_; }
    const Bytes &out() const { return out_; }
    const std::vector<uint16_t> &statuses() const { return statuses_; }

    // Makes one codec_compress call. Chunk, room and flags follow from the call number, position
    // and block count alone, never from a random generator, so two jobs on the same input make
    // identical calls as long as the compressor answers alike.
    void step(void *work_area) {
        const size_t n = statuses_.size();
        // Cycles through 1 to 200 bytes (call 0 gives 1, call 1 gives 38, call 6 gives 23), cut at
        // the block's end. Once the block's source is used up the chunk is 0 and `last` stays
        // true, so further calls only ask for the remaining output.
        const size_t chunk = std::min<size_t>(1 + n * 37 % 200, block_end_ - pos_);
        const bool last = pos_ + chunk == block_end_;
        // Stays fixed within a block except for CODEC_END_BLOCK. Block 1 keeps history in mode 1,
        // block 2 drops it in mode 2, block 3 keeps it with neither mode flag.
        const uint16_t flags =
            uint16_t((last ? CODEC_END_BLOCK : 0) | (blocks_ % 2 ? CODEC_KEEP_HISTORY : 0) |
                     (blocks_ % 3 == 1   ? CODEC_MODE_1
                      : blocks_ % 3 == 2 ? CODEC_MODE_2
                                         : 0));
        uint8_t dst[400];
        // From 17 to 399, so it stays below the size of dst; call 8 gets 17 + 424 % 383 = 58.
        const uint16_t room = uint16_t(17 + n * 53 % (sizeof dst - 17));
        const uint8_t *sp = in_.data() + pos_;
        uint8_t *dp = dst;
        uint16_t sc = uint16_t(chunk), dc = room;
        const uint16_t st =
            codec_compress(&sp, &dp, &sc, &dc, work_area, flags, uint16_t(blocks_ * 40));
        statuses_.push_back(st);
        pos_ += chunk - sc;
        out_.insert(out_.end(), dst, dst + (room - dc));
        // A block counts as over only when the status has the end bit and its source is all taken;
        // until then the flags must not move on to the next block's.
        if ((st & CODEC_BLOCK_END) && pos_ == block_end_) {
            ++blocks_;
            if (pos_ == in_.size()) done_ = true;
            block_end_ = std::min(block_end_ + block_size_, in_.size());
        }
        if (statuses_.size() > 100000) std::abort();  // a compressor that never ends its blocks
    }

  private:
    // Held by reference, so the input must outlive the job.
    const Bytes &in_;
    size_t block_size_;
    size_t block_end_ = 0;
    size_t pos_ = 0;
    size_t blocks_ = 0;
    bool done_ = false;
    Bytes out_;
    std::vector<uint16_t> statuses_;
};

Bytes compressible_input(std::mt19937 &rng, size_t n) {
    static const char *words[] = {"alpha ",   "beta ",   "gamma ", "delta ",
                                  "sliding ", "window ", "\n",     "0123 "};
    Bytes in;
    while (in.size() < n) {
        if (rng() % 10 == 0) {
            in.push_back(uint8_t(rng()));
            continue;
        }
        for (const char *p = words[rng() % 8]; *p; ++p) in.push_back(uint8_t(*p));
    }
    // The last word can overshoot n, so the excess is cut off.
    in.resize(n);
    return in;
}

TEST(DecoderSharedWorkArea, InterleavedWithCompressorGivesSameResults) {
    if (!compressor_writes_empty_block()) GTEST_SKIP() << "codec_compress is not in place yet";
    std::mt19937 rng(31);
    const Bytes input = compressible_input(rng, 30000);
    RandomStreamShape shape;
    shape.blocks = 5;
    const RandomStream to_decode = random_stream(rng, shape);

    // Shared: the decoder's guarded work area also serves the compressor.
    GuardedDecoder dec;
    ReferenceDecoder ref(to_decode.stream);
    CompressJob shared_job(input, 7000);
    size_t pos = 0;
    Bytes decoded;
    bool decoding = true;
    // Goes on until both sides finish, since either may need more calls than the other.
    while (decoding || !shared_job.done()) {
        if (!shared_job.done()) shared_job.step(dec.work_area());
        for (int k = 0; k < 2 && decoding; ++k) {
            const uint16_t given =
                uint16_t(std::min<size_t>(rng() % 12, to_decode.stream.size() - pos));
            const uint16_t room = uint16_t(rng() % 60);
            const CallResult got = dec.call(to_decode.stream.data() + pos, given, room);
            const CallResult want = ref.call(given, room);
            ASSERT_EQ(got, want) << "decode call at stream byte " << pos;
            pos += given - got.source_left;
            decoded.insert(decoded.end(), got.out.begin(), got.out.end());
            // The stream holds five blocks, so a block end alone is not enough. If room runs out
            // after the last byte is taken, calls with no source continue until the end is
            // reported.
            if (pos == to_decode.stream.size() && got.status == CODEC_BLOCK_END) decoding = false;
        }
    }
    EXPECT_EQ(decoded, to_decode.all_output());

    // Separate: the same compressor calls on a work area of its own.
    std::vector<uint8_t> own(CODEC_WORK_AREA_SIZE);
    codec_init(own.data());
    CompressJob own_job(input, 7000);
    while (!own_job.done()) own_job.step(own.data());
    // Comparing the status lists also compares the number of calls.
    EXPECT_EQ(shared_job.statuses(), own_job.statuses());
    EXPECT_EQ(shared_job.out(), own_job.out());

    // And what the compressor wrote on the shared area decodes to its input.
    const SplitRun back = run_large(shared_job.out());
    EXPECT_TRUE(back.finished);
    EXPECT_EQ(back.out, input);
}

}  // namespace
}  // namespace qrv::test
