// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
#include "decoder_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace qrv::test {

// Decodes a token stream twice, with the codec in guarded buffers and with a bit-by-bit model, and
// compares the two after every call. run_split takes the counts from a sizer, hands the same piece
// to GuardedDecoder::call and ReferenceDecoder::call, and advances by what the codec took, while
// the model keeps its own position in taken_. The two positions agree only while the results do,
// so a run stops at the first failure. Both decoders carry history and half-read tokens between
// calls, so pieces must come in stream order. random_stream supplies input whose block ends and
// output are known.
std::string to_string(const CallResult &r) {
    std::ostringstream s;
    s << "{status " << r.status << ", source left " << r.source_left << ", room left "
      << r.room_left << ", " << r.out.size() << " bytes out:";
    for (size_t i = 0; i < r.out.size() && i < 24; ++i)
        s << " " << std::hex << int(r.out[i]) << std::dec;
    if (r.out.size() > 24) s << " ...";
    s << "}";
    return s.str();
}

// ---------------------------------------------------------------- reference

ReferenceDecoder::ReferenceDecoder(std::vector<uint8_t> stream)
    : stream_(std::move(stream)), history_(2048, 0) {}

// Turns the token at bit_ into a queue of steps, one for each field and each run of output,
// because a call may stop between any two of them. It looks ahead in the whole stream and leaves
// bit_ and taken_ alone; call() moves them as it carries out the steps. At least one step is
// pushed, so the queue is not empty afterwards.
void ReferenceDecoder::parse_token() {
    constexpr size_t kNever = SIZE_MAX;  // a field that runs past the stream never completes
    size_t q = bit_;
    const size_t total = stream_.size() * 8;
    // Reads n bits, highest first. The bytes 0x30 0x80 start with flag bit 0, then the next eight
    // bits, seven from the first byte and one from the second, give 0x61; that step has bit_end 9.
    // A field that passes the end of the stream queues a step that cannot complete, and parsing
    // stops there.
    auto get = [&](unsigned n, uint32_t &v) {
        if (q + n > total) {
            steps_.push_back(Step{Step::Read, kNever});
            return false;
        }
        v = 0;
        for (unsigned i = 0; i < n; ++i, ++q) v = v << 1 | ((stream_[q / 8] >> (7 - q % 8)) & 1u);
        steps_.push_back(Step{Step::Read, q});
        return true;
    };
    auto out = [&](uint32_t count, uint16_t distance, uint8_t byte) {
        // A run of zero bytes must not be queued: call() decrements the count before testing it,
        // and 0 would wrap to 4,294,967,295.
        if (count != 0) steps_.push_back(Step{Step::Out, 0, count, distance, byte});
    };
    uint32_t v = 0;
    if (!get(1, v)) return;
    if (v == 0) {
        if (get(8, v)) out(1, 0, uint8_t(v));
        return;
    }
    uint32_t kind = 0;
    if (!get(1, kind)) return;
    uint32_t d = 0;
    // A set kind bit means a 7-bit offset, up to 127, and a clear one an 11-bit offset, up to
    // 2047. Zero in either width is the end marker.
    if (!get(kind ? 7 : 11, d)) return;
    if (d == 0) {
        steps_.push_back(Step{Step::End});
        return;
    }
    // The offset, two bytes, then each length group followed at once by its bytes.
    const uint16_t dist = uint16_t(d);
    out(2, dist, 0);
    // The length is 2 plus the sum of the groups, and a group with all bits set means another
    // follows. A copy of 10 is 2 + 3 + 3 + 2, with groups 11, 11 and 0010; a copy of 23 is 2 + 3 +
    // 3 + 15 + 0 and needs the closing 0000.
    uint32_t c = 0;
    if (!get(2, c)) return;
    out(c, dist, 0);
    if (c != 3) return;
    if (!get(2, c)) return;
    out(c, dist, 0);
    if (c != 3) return;
    do {
        if (!get(4, c)) return;
        out(c, dist, 0);
    } while (c == 15);
}

CallResult ReferenceDecoder::call(uint16_t source_given, uint16_t room, uint16_t flags) {
    // avail is a position in the whole stream, the end of what this call may read. Offering bytes
    // past the end of the stream is a mistake in the caller and aborts.
    const size_t avail = taken_ + source_given;
    if (avail > stream_.size()) std::abort();
    CallResult r;
    // A restart drops the rest of an unfinished token and resumes at the first byte not yet taken.
    // History stays, so later copies still reach earlier output.
    if (flags & CODEC_RESTART) {
        steps_.clear();
        bit_ = taken_ * 8;
    }
    // Without this case the decrement of room below would wrap from 0 to 65535. No source is
    // taken, but a restart has already been applied.
    if (room == 0) {
        r.status = CODEC_DEST_FULL;
    } else {
        for (;;) {
            if (steps_.empty()) parse_token();
            Step &s = steps_.front();
            if (s.kind == Step::Read) {
                // Rounds the field's end up to whole bytes: bit_end 9 needs 2 bytes. The
                // never-completing value is kept apart because adding 7 to it would wrap to 6 and
                // give a need of 0.
                const size_t need = s.bit_end == SIZE_MAX ? SIZE_MAX : (s.bit_end + 7) / 8;
                if (need > avail) {
                    // The step stays at the front of the queue, so the next call tries the same
                    // field again with more bytes.
                    taken_ = avail;
                    r.status = CODEC_SOURCE_EMPTY;
                    break;
                }
                taken_ = std::max(taken_, need);
                bit_ = s.bit_end;
                steps_.pop_front();
                continue;
            }
            if (s.kind == Step::End) {
                steps_.pop_front();
                bit_ = taken_ * 8;  // the rest of the marker's byte is dropped
                r.status = CODEC_BLOCK_END;
                break;
            }
            // Each byte is looked up after the one before it was appended, so offset 1 repeats the
            // last byte. The 2048 zeros at the front keep every offset up to 2047 inside the
            // vector.
            const uint8_t b = s.distance ? history_[history_.size() - s.distance] : s.byte;
            history_.push_back(b);
            r.out.push_back(b);
            if (--s.count == 0) steps_.pop_front();
            // The room is tested before the next step is looked at. A block whose output exactly
            // fills the room thus reports CODEC_DEST_FULL, and its end marker waits for a later
            // call.
            if (--room == 0) {
                r.status = CODEC_DEST_FULL;
                break;
            }
        }
    }
    r.source_left = uint16_t(avail - taken_);
    r.room_left = room;
    return r;
}

// ---------------------------------------------------------------- guarded codec

namespace {
constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kMaxCount = 65535;
}  // namespace

// The buffers are sized once for the largest 16-bit count, so call() can place any piece without
// allocating. dest_ has kMargin bytes more, which leaves a full margin beside a room of 65535.
GuardedDecoder::GuardedDecoder(GuardedBuffer::Edge edge)
    : edge_(edge),
      work_area_(CODEC_WORK_AREA_SIZE, edge),
      source_(kMaxCount, edge),
      dest_(kMaxCount + kMargin, edge) {
    // Stale bytes everywhere, so that output from before the first byte shows
    // whether codec_init cleared the history.
    work_area_.fill(0x5A);
    codec_init(work_area_.data());
}

CallResult GuardedDecoder::call(const uint8_t *source, uint16_t source_given, uint16_t room,
                                uint16_t flags) {
    const bool at_end = edge_ == GuardedBuffer::Edge::End;
    // At the End edge the last source byte is the last byte of the buffer: a piece of 3 starts at
    // offset 65532, and reading a fourth byte hits the guard page.
    uint8_t *src = at_end ? source_.data() + source_.size() - source_given : source_.data();
    // An empty piece may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (source_given) std::memcpy(src, source, source_given);
    uint8_t *dst = at_end ? dest_.data() + dest_.size() - room : dest_.data();
    // The margin lies on the side away from the guard page. At the End edge a room of 10 starts at
    // offset 65589 of 65599 and its margin at 65525; at the Start edge the margin follows the
    // room.
    uint8_t *block = at_end ? dst - kMargin : dst;
    const size_t block_size = size_t(room) + kMargin;
    std::memset(block, kSentinel, block_size);

    const uint8_t *sp = src;
    uint8_t *dp = dst;
    uint16_t sc = source_given, dc = room;
    CallResult r;
    r.status = codec_decompress(&sp, &dp, &sc, &dc, work_area_.data(), flags);
    r.source_left = sc;
    r.room_left = dc;
    // Must come before the subtractions below: a count that grew would make room - dc negative,
    // and as a size_t it would be a huge length to copy.
    if (sc > source_given || dc > room) {
        ADD_FAILURE() << "counts grew: " << to_string(r) << " given " << source_given << " room "
                      << room;
        return r;
    }
    EXPECT_EQ(sp, src + (source_given - sc)) << "source pointer not advanced by the bytes taken";
    EXPECT_EQ(dp, dst + (room - dc)) << "destination pointer not advanced by the bytes written";
    const size_t written = room - dc;
    r.out.assign(dst, dst + written);
    if (source_given) {
        EXPECT_EQ(std::memcmp(src, source, source_given), 0) << "source bytes changed";
    }
    // The room past the output is the decoder's scratch; the bytes next to the
    // room on its open side must never change (the other side is the guard page).
    ptrdiff_t first_bad = 0, last_bad = -1;
    for (uint8_t *p = block; p < block + block_size; ++p) {
        if ((p >= dst && p < dst + room) || *p == kSentinel) continue;
        // The starting values 0 and -1 mean that nothing was found. A first hit three bytes before
        // the room sets both to -3, and later hits move only last_bad.
        if (last_bad < first_bad) first_bad = p - dst;
        last_bad = p - dst;
    }
    if (last_bad >= first_bad) {
        ADD_FAILURE() << "destination bytes " << first_bad << " to " << last_bad
                      << " written outside the room; " << written << " bytes reported (room "
                      << room << ")";
    }
    return r;
}

// ---------------------------------------------------------------- rules and runs

void expect_call_rules(const CallResult &r, uint16_t source_given, uint16_t room) {
    const uint16_t s = r.status;
    // Comparing with each value in turn also rejects zero and two bits set together.
    EXPECT_TRUE(s == CODEC_SOURCE_EMPTY || s == CODEC_DEST_FULL || s == CODEC_BLOCK_END)
        << "not exactly one status bit: " << s;
    EXPECT_LE(r.source_left, source_given);
    EXPECT_LE(r.room_left, room);
    if (s == CODEC_SOURCE_EMPTY) {
        EXPECT_EQ(r.source_left, 0) << "SOURCE_EMPTY with source left";
    }
    // The call stops the moment the room is used up, and only then reports it.
    EXPECT_EQ(s == CODEC_DEST_FULL, r.room_left == 0) << to_string(r) << " room " << room;
    if (room == 0) {
        EXPECT_EQ(r.source_left, source_given) << "a call with no room took source bytes";
        EXPECT_TRUE(r.out.empty());
    }
    // Progress is demanded only when there is both source and room. Taking a byte that does not
    // yet complete a field is enough.
    if (source_given > 0 && room > 0) {
        EXPECT_TRUE(r.source_left < source_given || !r.out.empty())
            << "no progress: " << to_string(r);
    }
}

SplitRun run_split(const std::vector<uint8_t> &stream, const Sizer &sizer,
                   const std::vector<size_t> *block_ends, GuardedBuffer::Edge edge) {
    GuardedDecoder dec(edge);
    ReferenceDecoder ref(stream);
    SplitRun run;
    size_t pos = 0;
    size_t idle = 0;  // calls in a row that neither took nor wrote anything
    for (size_t i = 0;; ++i) {
        auto [given, room] = sizer(i);
        // Sizers may ask for more than is left, as run_large does on every call. The clipping also
        // keeps the reference from aborting.
        given = uint16_t(std::min<size_t>(given, stream.size() - pos));
        const CallResult got = dec.call(stream.data() + pos, given, room);
        const CallResult want = ref.call(given, room);
        expect_call_rules(got, given, room);
        if (got != want) {
            ADD_FAILURE() << "call " << i << " at stream byte " << pos << " with " << given
                          << " bytes and room " << room << ": got " << to_string(got)
                          << ", reference " << to_string(want);
        }
        if (got.status == CODEC_BLOCK_END && block_ends &&
            std::find(block_ends->begin(), block_ends->end(), pos + given - got.source_left) ==
                block_ends->end())
            ADD_FAILURE() << "BLOCK_END at stream byte " << pos + given - got.source_left
                          << ", not a block end";
        // HasFailure covers the whole current test, so a failure recorded before this run also
        // ends it after its first call, with finished still false.
        if (::testing::Test::HasFailure()) return run;
        const size_t took = given - got.source_left;
        // Sizers may hand out zero counts, so some idle calls are normal. A block end counts as
        // progress even if it took nothing, since the marker's last bits can lie in a byte taken
        // earlier.
        idle = (took == 0 && got.out.empty() && got.status != CODEC_BLOCK_END) ? idle + 1 : 0;
        if (idle > 64) {
            ADD_FAILURE() << "no progress for 64 calls at stream byte " << pos;
            return run;
        }
        pos += took;
        run.out.insert(run.out.end(), got.out.begin(), got.out.end());
        run.calls.push_back(got);
        // Taking the last byte is not enough: after CODEC_DEST_FULL part of a copy may still be
        // waiting for room, so the loop goes on with empty pieces. An empty stream finishes at the
        // first call that has room.
        if (pos == stream.size() &&
            (got.status == CODEC_SOURCE_EMPTY || got.status == CODEC_BLOCK_END)) {
            run.finished = true;
            return run;
        }
    }
}

SplitRun run_large(const std::vector<uint8_t> &stream, const std::vector<size_t> *block_ends) {
    return run_split(
        stream,
        [](size_t) {
            return std::pair<uint16_t, uint16_t>{65535, 65535};
        },
        block_ends);
}

// ---------------------------------------------------------------- random streams

std::vector<uint8_t> RandomStream::all_output() const {
    std::vector<uint8_t> all;
    for (const auto &o : outputs) all.insert(all.end(), o.begin(), o.end());
    return all;
}

// All choices are drawn from rng in a fixed order, so adding or moving a pick changes everything
// generated after it for the same seed.
RandomStream random_stream(std::mt19937 &rng, const RandomStreamShape &shape) {
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    RandomStream s;
    std::vector<uint8_t> prior;
    for (int b = 0; b < shape.blocks; ++b) {
        std::vector<Token> ts;
        // About one block in ten has no output and consists of its end token alone.
        const size_t target = pick(0, 9) == 0 ? 0
                                              : pick(uint32_t(shape.min_output_per_block),
                                                     uint32_t(shape.max_output_per_block));
        size_t produced = 0;
        while (produced < target) {
            const size_t room = shape.max_output_per_block - produced;
            // The first token of a block is forced to be a copy once there is earlier output.
            // Nothing of its own block exists yet, so any offset reaches back across the block
            // boundary.
            const bool first_of_later_block = ts.empty() && !prior.empty();
            if (!first_of_later_block && (pick(0, 99) < 45 || room < 2)) {
                // A small alphabet half the time, so later copies repeat real content.
                ts.push_back(Token::literal(uint8_t(pick(0, 1) ? pick(0, 255) : 'a' + pick(0, 3))));
                ++produced;
                continue;
            }
            uint32_t d = 0;
            // Four in ten offsets are at most 8, where copies often overlap their own output, and
            // three in ten stay within 127, the limit of the 7-bit form. The rest go up to 2047
            // and may point before the first output byte.
            const uint32_t dk = pick(0, 9);
            if (first_of_later_block)
                d = pick(1, uint32_t(std::min<size_t>(prior.size(),
                                                      2047)));  // reaches into the block before
            else if (dk < 4)
                d = pick(1, 8);
            else if (dk < 7)
                d = pick(1, 127);
            else
                d = pick(1, 2047);
            const uint32_t lk = pick(0, 99);
            // Lengths 2 to 4 end at the first length group, 5 to 7 at the second, and 8 to 10
            // reach the first 4-bit group, so the commonest range covers all three.
            // max_long_length must be at least 301, or the last pick has an empty range.
            uint32_t len = lk < 70   ? pick(2, 10)
                           : lk < 95 ? pick(11, 300)
                                     : pick(301, shape.max_long_length);
            len = uint32_t(std::max<size_t>(2, std::min<size_t>(len, room)));
            Token t = Token::copy(uint16_t(d), len);
            // Only offsets below 128 have a choice of form; larger ones do not fit in 7 bits.
            t.long_form = d < 128 && pick(0, 7) == 0;
            ts.push_back(t);
            produced += len;
        }
        Token e = Token::end();
        e.long_form = pick(0, 4) == 0;
        e.fill = pick(0, 2) == 0 ? uint8_t(pick(1, 255)) : 0;
        ts.push_back(e);
        // Expanded against the output of the earlier blocks only, so this must run before the
        // block's own output joins prior.
        std::vector<uint8_t> out = expand_tokens(ts, prior);
        prior.insert(prior.end(), out.begin(), out.end());
        const std::vector<uint8_t> bytes = encode_tokens(ts);
        s.stream.insert(s.stream.end(), bytes.begin(), bytes.end());
        // Recorded after the append, so it is the offset just past the block, the position
        // run_split expects at CODEC_BLOCK_END.
        s.block_ends.push_back(s.stream.size());
        s.blocks.push_back(std::move(ts));
        s.outputs.push_back(std::move(out));
    }
    return s;
}

}  // namespace qrv::test
