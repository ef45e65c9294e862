// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// codec_decompress against a plain model of its state machine, call by call.
//
// The model reads one byte at a time into a 16-bit bit buffer, stores every
// output byte in its ring first and hands the destination whole chunks of the
// ring, exactly as the decoder's states describe it.  It knows nothing of the
// fast loop.  Both get the same source and room in every call; after every
// call the status, the bytes taken, the room left, the bytes written and the
// decoder's fields in the work area must agree.  The caller's buffers sit
// against guard pages, so an access outside them faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "qrvlib.h"
#include "token_stream.h"
#include "work_area.h"

namespace {

using qrv::test::GuardedBuffer;
using qrv::test::Token;
namespace layout = qrv::layout;

// ---------------------------------------------------------------------------
// The model.

class ModelDecoder {
  public:
    uint8_t ring[2048] = {};
    uint16_t ring_pos = 0;
    uint16_t bit_buffer = 0;
    uint8_t bit_count = 0;
    uint16_t state = layout::READ_FLAG;
    uint16_t copy_src = 0;
    uint8_t copy_left = 0;
    uint8_t len_more = 0;

    struct Result {
        uint16_t status;
        size_t taken;
        size_t written;
    };

    Result call(const uint8_t *src, uint16_t source_count, uint8_t *dst, uint16_t destination_count,
                uint16_t flags) {
        in_ = src;
        source_left_ = source_count;
        out_ = dst;
        room_ = destination_count;
        status_ = 0;
        if (flags & CODEC_RESTART) {
            bit_count = 0;
            copy_left = 0;
            state = layout::READ_FLAG;
        }
        open_chunk();
        if (room_ == 0)
            status_ = CODEC_DEST_FULL;
        else
            run();
        flush_chunk();
        return Result{status_, size_t(in_ - src), size_t(out_ - dst)};
    }

  private:
    const uint8_t *in_ = nullptr;
    size_t source_left_ = 0;
    uint8_t *out_ = nullptr;
    size_t room_ = 0;
    uint16_t status_ = 0;
    size_t chunk_size_ = 0;
    size_t to_produce_ = 0;

    void open_chunk() {
        ring_pos %= 2048;
        chunk_size_ = std::min<size_t>(2048 - ring_pos, room_);
        to_produce_ = chunk_size_;
    }
    void flush_chunk() {
        const size_t produced = chunk_size_ - to_produce_;
        std::memcpy(out_, ring + ring_pos - produced, produced);
        out_ += produced;
        room_ -= produced;
        chunk_size_ = to_produce_;
    }

    // False: the source ran out; the bytes taken stay as unread bits.
    bool read(unsigned n, uint32_t &v) {
        uint32_t wide = bit_buffer;  // up to 18 bits while a read takes two bytes
        while (bit_count < n) {
            if (source_left_ == 0) {
                status_ = CODEC_SOURCE_EMPTY;
                return false;
            }
            wide = wide << 8 | *in_++;
            --source_left_;
            bit_buffer = uint16_t(wide);
            bit_count = uint8_t(bit_count + 8);
        }
        bit_count = uint8_t(bit_count - n);
        v = (wide >> bit_count) & ((1u << n) - 1);
        return true;
    }

    // True: the destination is full and the call stops.
    bool output(uint8_t b) {
        ring[ring_pos++] = b;
        if (--to_produce_ == 0) {
            std::memcpy(out_, ring + ring_pos - chunk_size_, chunk_size_);
            out_ += chunk_size_;
            room_ -= chunk_size_;
            open_chunk();
            if (room_ == 0) {
                status_ = CODEC_DEST_FULL;
                return true;
            }
        }
        return false;
    }
    bool copy_byte() {
        const uint8_t b = ring[copy_src];
        copy_src = uint16_t((copy_src + 1) % 2048);
        return output(b);
    }

    // One length group: c bytes, the first copied here; false when done.
    bool start_group(uint32_t c, unsigned ones, uint16_t copying) {
        copy_left = uint8_t(c);
        len_more = uint8_t(c - ones);
        state = copying;
        return copy_byte();
    }

    void run() {
        uint32_t v = 0;
        for (;;) {
            switch (state) {
                case layout::READ_FLAG:
                    if (!read(1, v)) return;
                    state = v ? layout::READ_OFFSET_KIND : layout::READ_LITERAL;
                    break;
                case layout::READ_LITERAL:
                    if (!read(8, v)) return;
                    state = layout::READ_FLAG;
                    if (output(uint8_t(v))) return;
                    break;
                case layout::READ_OFFSET_KIND:
                    if (!read(1, v)) return;
                    state = v ? layout::READ_SHORT_OFFSET : layout::READ_LONG_OFFSET;
                    break;
                case layout::READ_SHORT_OFFSET:
                case layout::READ_LONG_OFFSET:
                    if (!read(state == layout::READ_SHORT_OFFSET ? 7 : 11, v)) return;
                    if (v == 0) {
                        status_ = CODEC_BLOCK_END;
                        bit_count = 0;
                        copy_left = 0;
                        state = layout::READ_FLAG;
                        return;
                    }
                    copy_src = uint16_t((ring_pos + 2048 - v) % 2048);
                    state = layout::COPY_SECOND;
                    if (copy_byte()) return;
                    break;
                case layout::COPY_SECOND:
                    state = layout::READ_LENGTH_1;
                    if (copy_byte()) return;
                    break;
                case layout::READ_LENGTH_1:
                    if (!read(2, v)) return;
                    if (v == 0) {
                        state = layout::READ_FLAG;
                    } else if (start_group(v, 3, layout::COPY_LENGTH_1)) {
                        return;
                    }
                    break;
                case layout::COPY_LENGTH_1:
                    copy_left = uint8_t(copy_left - 1);
                    if (copy_left != 0) {
                        if (copy_byte()) return;
                    } else {
                        state = len_more != 0 ? layout::READ_FLAG : layout::READ_LENGTH_2;
                    }
                    break;
                case layout::READ_LENGTH_2:
                    if (!read(2, v)) return;
                    if (v == 0) {
                        state = layout::READ_FLAG;
                    } else if (start_group(v, 3, layout::COPY_MORE)) {
                        return;
                    }
                    break;
                case layout::COPY_MORE:
                    copy_left = uint8_t(copy_left - 1);
                    if (copy_left != 0) {
                        if (copy_byte()) return;
                    } else {
                        state = len_more != 0 ? layout::READ_FLAG : layout::READ_NIBBLE;
                    }
                    break;
                case layout::READ_NIBBLE:
                    if (!read(4, v)) return;
                    if (v == 0) {
                        state = layout::READ_FLAG;
                    } else if (start_group(v, 15, layout::COPY_MORE)) {
                        return;
                    }
                    break;
                default:
                    ADD_FAILURE() << "model reached state " << state;
                    return;
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Running both side by side.

struct Step {
    size_t piece;  // source bytes added to what the last call left
    size_t room;
    uint16_t flags;
};

// Feeds `stream` to codec_decompress and the model; every call must agree.
class Pair {
  public:
    Pair() : block_(CODEC_WORK_AREA_SIZE + 3) {
        work_area_ = block_.data() + 3;  // an odd address
        codec_init(work_area_);
    }

    // Makes the calls that `next` plans until the whole stream is taken and a
    // call with no new source reports CODEC_SOURCE_EMPTY (or max_calls pass).
    template <class Planner>
    void run(const std::vector<uint8_t> &stream, Planner next, size_t max_calls = 1u << 22) {
        size_t pos = 0, avail = 0;
        for (size_t k = 0; k < max_calls; ++k) {
            const Step s = next(k);
            avail = std::min(stream.size(), avail + s.piece);
            const size_t count = std::min<size_t>(avail - pos, 65535);
            const size_t room = std::min<size_t>(s.room, 65535);
            const uint16_t status = one_call(stream.data() + pos, count, room, s.flags, k);
            if (::testing::Test::HasFatalFailure()) return;
            pos += taken_;
            if (status == CODEC_SOURCE_EMPTY && pos == stream.size() && avail == stream.size())
                return;
        }
        FAIL() << "no end after " << max_calls << " calls";
    }

    const std::vector<uint8_t> &output() const { return output_; }
    size_t calls() const { return calls_; }

  private:
    std::vector<uint8_t> block_;
    uint8_t *work_area_;
    ModelDecoder model_;
    std::vector<uint8_t> output_;
    size_t taken_ = 0;
    size_t calls_ = 0;
    // Source and destination against a guard page after them (odd calls) or
    // before them (even calls).
    GuardedBuffer src_end_{65535, GuardedBuffer::Edge::End},
        src_start_{65535, GuardedBuffer::Edge::Start};
    GuardedBuffer dst_end_{65535, GuardedBuffer::Edge::End},
        dst_start_{65535, GuardedBuffer::Edge::Start};

    uint16_t one_call(const uint8_t *data, size_t count, size_t room, uint16_t flags, size_t k) {
        ++calls_;
        const bool at_end = k % 2 == 1;
        uint8_t *src = at_end ? src_end_.data() + src_end_.size() - count : src_start_.data();
        uint8_t *dst = at_end ? dst_end_.data() + dst_end_.size() - room : dst_start_.data();
        if (count != 0) std::memcpy(src, data, count);
        std::memset(dst, 0xEE, room);

        const uint8_t *source = src;
        uint8_t *destination = dst;
        uint16_t source_count = uint16_t(count), destination_count = uint16_t(room);
        const uint16_t status = codec_decompress(&source, &destination, &source_count,
                                                 &destination_count, work_area_, flags);

        std::vector<uint8_t> expected(room + 1);
        const ModelDecoder::Result r =
            model_.call(data, uint16_t(count), expected.data(), uint16_t(room), flags);

        const std::string where = "call " + std::to_string(k) + " (source " +
                                  std::to_string(count) + ", room " + std::to_string(room) +
                                  ", flags " + std::to_string(flags) + ", output so far " +
                                  std::to_string(output_.size()) + ")";
        EXPECT_TRUE(status == CODEC_SOURCE_EMPTY || status == CODEC_DEST_FULL ||
                    status == CODEC_BLOCK_END)
            << where << ": status " << status;
        EXPECT_EQ(status, r.status) << where;
        EXPECT_EQ(size_t(source - src), r.taken) << where;
        EXPECT_EQ(source_count, count - r.taken) << where;
        EXPECT_EQ(size_t(destination - dst), r.written) << where;
        EXPECT_EQ(destination_count, room - r.written) << where;
        const size_t written = std::min(size_t(destination - dst), room);
        EXPECT_EQ(0, std::memcmp(dst, expected.data(), std::min(written, r.written))) << where;
        expect_fields(where);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "stopping at the first difference";
            record_stop();
        }
        output_.insert(output_.end(), dst, dst + written);
        taken_ = r.taken;
        return status;
    }

    static void record_stop() { GTEST_FAIL() << "decoder and model differ"; }

    void expect_fields(const std::string &where) {
        const uint8_t *w = work_area_;
        const unsigned count = w[layout::decomp_bit_count];
        EXPECT_EQ(count, model_.bit_count) << where;
        const unsigned mask = count >= 16 ? 0xFFFF : (1u << count) - 1;
        EXPECT_EQ(layout::load16(w, layout::decomp_bit_buffer) & mask, model_.bit_buffer & mask)
            << where << ": unread bits";
        EXPECT_EQ(layout::load16(w, layout::decomp_resume_state), model_.state) << where;
        EXPECT_EQ(layout::load16(w, layout::decomp_ring_pos), model_.ring_pos % 2048) << where;
        EXPECT_EQ(layout::load16(w, layout::decomp_copy_src), model_.copy_src) << where;
        EXPECT_EQ(w[layout::decomp_copy_left], model_.copy_left) << where;
        EXPECT_EQ(w[layout::decomp_len_more], model_.len_more) << where;
        EXPECT_EQ(0, std::memcmp(w + layout::decomp_ring, model_.ring, 2048)) << where << ": ring";
    }
};

// ---------------------------------------------------------------------------
// Streams.

// Token lists with a mix that reaches every path of the decoder: literals in
// runs, offsets below 8 (overlapping copies), up to 127 and up to 2,047 (also
// small ones in the long form), every length class up to long runs of 4-bit
// values, and blocks ended by both forms of end marker with random fill.
struct Mix {
    unsigned literal_percent = 35;
    unsigned small_offset_percent = 10;
    unsigned long_length_percent = 5;
    unsigned huge_length_percent = 0;  // copies of hundreds to thousands of bytes
    unsigned tokens_per_block = 400;
};

std::vector<Token> random_tokens(std::mt19937 &rng, size_t count, const Mix &mix) {
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    std::vector<Token> ts;
    for (size_t i = 0; i < count; ++i) {
        if (pick(1, mix.tokens_per_block) == 1) {
            Token e = Token::end();
            e.long_form = pick(0, 3) == 0;
            e.fill = uint8_t(pick(0, 1) ? pick(0, 255) : 0);
            ts.push_back(e);
            continue;
        }
        if (pick(0, 99) < mix.literal_percent) {
            ts.push_back(Token::literal(uint8_t(pick(0, 3) ? pick('a', 'h') : pick(0, 255))));
            continue;
        }
        uint16_t d;
        const uint32_t form = pick(0, 99);
        if (form < mix.small_offset_percent)
            d = uint16_t(pick(1, 7));
        else if (form < 55)
            d = uint16_t(pick(8, 127));
        else
            d = uint16_t(pick(128, 2047));
        uint32_t len;
        const uint32_t size = pick(0, 99);
        if (size < mix.huge_length_percent)
            len = pick(200, 5000);
        else if (size < mix.huge_length_percent + mix.long_length_percent)
            len = pick(23, 200);
        else if (size < 60)
            len = pick(2, 7);
        else
            len = pick(8, 22);
        Token t = Token::copy(d, len);
        t.long_form = d < 128 && pick(0, 15) == 0;
        ts.push_back(t);
    }
    ts.push_back(Token::end());
    return ts;
}

std::vector<uint8_t> token_stream(uint32_t seed, size_t count, const Mix &mix = {}) {
    std::mt19937 rng(seed);
    return qrv::test::encode_tokens(random_tokens(rng, count, mix));
}

std::vector<uint8_t> random_bytes(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(count);
    for (uint8_t &x : b) x = uint8_t(rng());
    return b;
}

// Plans of calls.
auto whole_calls() {
    return [](size_t) { return Step{65535, 65535, 0}; };
}

// Every pair of source piece 0..3 and room 0..3, in turn, starting at `phase`.
auto exhaustive_small(size_t phase) {
    return [phase](size_t k) {
        const size_t combo = (phase + k) % 16;
        return Step{combo / 4, combo % 4, 0};
    };
}

auto random_plan(uint32_t seed, size_t max_piece, size_t max_room, unsigned restart_per_mille) {
    return [rng = std::mt19937(seed), max_piece, max_room, restart_per_mille](size_t) mutable {
        auto pick = [&](size_t hi) { return std::uniform_int_distribution<size_t>(0, hi)(rng); };
        // Now and then a limit of a different scale, so that both small and
        // large counts meet every part of the stream.
        const size_t piece = pick(7) == 0 ? pick(std::min<size_t>(max_piece, 12)) : pick(max_piece);
        const size_t room = pick(7) == 0 ? pick(std::min<size_t>(max_room, 100)) : pick(max_room);
        const uint16_t flags =
            pick(999) < restart_per_mille ? uint16_t(CODEC_RESTART) : uint16_t(0);
        return Step{piece, room, flags};
    };
}

// ---------------------------------------------------------------------------
// Tests.

TEST(DecoderPaths, TokenStreamsInWholeCalls) {
    const Mix mixes[] = {
        Mix{},
        Mix{.literal_percent = 10,
            .small_offset_percent = 2,
            .long_length_percent = 0,
            .tokens_per_block = 5000},
        Mix{.literal_percent = 60,
            .small_offset_percent = 30,
            .long_length_percent = 20,
            .tokens_per_block = 50},
        Mix{.literal_percent = 20,
            .small_offset_percent = 40,
            .long_length_percent = 10,
            .huge_length_percent = 5},
    };
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Pair p;
        p.run(token_stream(seed, 6000, mixes[seed % 4]), whole_calls());
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderPaths, TokenStreamsMatchTheirTokens) {
    // Independent of the model: one decoding in whole calls yields what the
    // tokens say, block after block (history kept across blocks).
    for (uint32_t seed = 100; seed < 106; ++seed) {
        std::mt19937 rng(seed);
        const std::vector<Token> ts = random_tokens(rng, 4000, Mix{.huge_length_percent = 2});
        Pair p;
        p.run(qrv::test::encode_tokens(ts), whole_calls());
        if (HasFatalFailure()) return;
        EXPECT_EQ(p.output(), qrv::test::expand_tokens(ts)) << "seed " << seed;
    }
}

TEST(DecoderPaths, RandomBytes) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<uint8_t> bytes = random_bytes(seed, 40000);
        {
            Pair p;
            p.run(bytes, whole_calls());
        }
        if (HasFatalFailure()) return;
        Pair p;
        p.run(bytes, random_plan(seed, 300, 700, 5));
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderPaths, EverySmallSplit) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const std::vector<uint8_t> streams[] = {
            token_stream(seed, 120, Mix{.long_length_percent = 15, .tokens_per_block = 40}),
            random_bytes(seed, 150),
        };
        for (const auto &stream : streams) {
            for (size_t phase = 0; phase < 16; ++phase) {
                SCOPED_TRACE("seed " + std::to_string(seed) + " phase " + std::to_string(phase));
                Pair p;
                p.run(stream, exhaustive_small(phase));
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(DecoderPaths, RandomSmallSplitsWithRestart) {
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Pair p;
        p.run(token_stream(seed, 1500, Mix{.long_length_percent = 10, .tokens_per_block = 100}),
              random_plan(seed, 3, 3, 20));
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderPaths, MediumSplitsAtTheFastLoopLimits) {
    // Sources around the 8 bytes and rooms around the tens of bytes that the
    // fast loop needs, so that it is entered and left at every kind of token.
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Pair p;
        p.run(token_stream(seed, 5000,
                           Mix{.small_offset_percent = 25,
                               .long_length_percent = 15,
                               .huge_length_percent = 1}),
              random_plan(seed, 40, 250, 3));
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderPaths, LargeSplitsWithRestart) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Pair p;
        p.run(token_stream(seed, 30000, Mix{.huge_length_percent = 1}),
              random_plan(seed, 20000, 30000, 30));
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderPaths, LongRunsAcrossCalls) {
    // Copies of thousands of bytes with tiny offsets, cut at every scale.
    const Mix runs{.literal_percent = 5,
                   .small_offset_percent = 60,
                   .long_length_percent = 20,
                   .huge_length_percent = 40};
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<uint8_t> stream = token_stream(seed, 400, runs);
        const size_t limits[][2] = {{65535, 65535}, {9, 100}, {64, 4096}, {2, 40}};
        for (const auto &lim : limits) {
            Pair p;
            p.run(stream, random_plan(seed, lim[0], lim[1], 0));
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
