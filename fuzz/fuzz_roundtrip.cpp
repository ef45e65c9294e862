// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fuzz_roundtrip - the compressor under any call schedule, against the
// test-side compressor model, and back.
//
// Input layout:
//   byte 0        level (low byte)
//   byte 1        a high byte for the level, which the compressor must ignore
//   byte 2        flags: CODEC_END_WHEN_FULL, CODEC_KEEP_HISTORY, the mode bits
//                 as they are (0x18 included), bits 0x20-0x80 without meaning
//   byte 3        bits 0-3: schedule entries - 1; bits 4-6: block lengths - 1;
//                 bit 7: an options byte follows
//   byte 4        only with bit 7 of byte 3: options, kStructured (0x01, the
//                 data is generated, see Generator), kWideEntries (0x02, the
//                 entries below are wide), kInterleave (0x04, the stream is
//                 decoded between the compression calls in the same work area)
//   2 bytes each  block lengths (taken modulo what is left; the last block
//                 takes the rest of the data)
//   3 bytes each  narrow schedule entry: source piece, destination size (17 and
//                 up), control (see Entry)
//   7 bytes each  wide schedule entry instead: source piece (16 bits),
//                 destination size - 17 (16 bits), control, then a level XOR
//                 and a flags XOR for the call (the latter on
//                 CODEC_KEEP_HISTORY, the mode bits and bits 0x20-0x80)
//   the rest      the data (at most kMaxData bytes), or with kStructured the
//                 program that generates it (at most kMaxData bytes of output)
//
// The run cuts the data into the blocks and hands it to the compressor as the
// schedule says, entry after entry; with generated data a piece also stops at
// every call end that the program placed.  Past kScheduledCalls calls every
// call takes the rest of its block (up to the next such call end) with full
// room, which keeps each run fast.
//
// Checked on every call: the status is one the compressor can give for the
// flags and counts of the call; counts never grow; pointers move by what the
// counts dropped; no byte outside the piece, the room and the work area is
// touched (guard pages); no byte of the room past the reported output
// changes; a call with source or CODEC_END_BLOCK makes progress; DEST_FULL
// only once the output reached the room less 16; a call with 16 bytes of room
// or less changes nothing at all, the work area included.  With kInterleave a
// compression call changes no byte of the work area outside the compressor's
// fields, and a decompression call none outside the decompressor's.
//
// Checked on the whole run: the stream's tokens are exactly those of the
// test-side compressor model, given each block as the engine ended it, the
// level and mode of each call from its first consumed byte on, and the
// CODEC_KEEP_HISTORY of the call that ended each block; every block stays
// within the bound of literals only; the stream decodes block by block to
// exactly the data, ending with an end marker at its last byte; with
// kInterleave the stream decoded as it grew, in the compressor's work area,
// gives the data too.  Without CODEC_END_WHEN_FULL: when every call had the
// header's level, mode and CODEC_KEEP_HISTORY, the stream equals the one made
// with as few calls per block as the counts allow (one, below 65,536 bytes), a
// large destination and the plain flags and level; otherwise it equals the
// one made by the same calls with the same source pieces and settings and a
// large destination; and each block that follows a block ended without
// CODEC_KEEP_HISTORY (and the first) equals that block compressed in the same
// way right after codec_init.  With CODEC_END_WHEN_FULL each such block
// decodes by itself.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compressor_model.h"
#include "fuzz_support.h"
#include "qrvlib.h"
#include "token_stream.h"
#include "work_area.h"

namespace {

using namespace qrv::fuzz;

// Data of either kind: generated data reaches it from a short program, raw
// data only with -max_len above it.  More than 65,536 bytes let the 16-bit
// positions wrap inside a stream whose blocks keep their history.
constexpr size_t kMaxData = 160 * 1024;
constexpr size_t kMaxCalls = 1000000;
constexpr size_t kScheduledCalls = 4096;

constexpr uint8_t kHasOptions = 0x80;  // in byte 3
constexpr uint8_t kStructured = 0x01;
constexpr uint8_t kWideEntries = 0x02;
constexpr uint8_t kInterleave = 0x04;

// The bits of the flags that a wide entry may change for its call.
constexpr uint16_t kCallFlagBits = CODEC_KEEP_HISTORY | CODEC_MODE_MASK;
constexpr uint16_t kJunkFlagBits = 0xE0;

struct Entry {
    size_t piece;
    size_t room;
    bool end_with_piece;  // CODEC_END_BLOCK on the piece that completes a block, not on an empty
                          // call after it
    bool refused_call_first;
    size_t refused_room;  // 0 to 16
    bool src_at_end;
    bool dst_at_end;
    uint16_t junk_flags;
    uint8_t level_xor = 0;
    uint8_t flags_xor = 0;
};

size_t scaled(uint8_t b, size_t base) {
    if (b == 0xFF) return kMaxCount;
    return b & 0x80 ? base + size_t(b & 0x7F) * 64 : base + (b & 0x7F);
}

void read_control(uint8_t c, Entry &e) {
    e.end_with_piece = c & 0x01;
    e.refused_call_first = (c & 0x0E) == 0x0E;
    e.refused_room = (c >> 4) + (c & 1);
    e.src_at_end = (c & 0x02) == 0;
    e.dst_at_end = (c & 0x04) == 0;
    e.junk_flags = uint16_t((c & 0xE0) | (c & 0x30) << 6);
}

Entry read_entry(InputReader &in) {
    const uint8_t p = in.byte(), r = in.byte(), c = in.byte();
    Entry e;
    e.piece = scaled(p, 0);
    e.room = scaled(r, 17);
    if (e.room > kMaxCount) e.room = kMaxCount;
    read_control(c, e);
    return e;
}

Entry read_wide_entry(InputReader &in) {
    Entry e;
    e.piece = in.word();
    e.room = std::min<size_t>(17 + size_t(in.word()), kMaxCount);
    read_control(in.byte(), e);
    e.level_xor = in.byte();
    e.flags_xor = in.byte();
    return e;
}

// ---- Generated data.
//
// The program is a list of operations, each a code byte c (kind c & 7,
// parameter p = c >> 3, 0 to 31) and its operands, which append to the data
// until the program or kMaxData runs out:
//   0 noise       a, s, k: (p << 8 | a) + 1 bytes from a generator seeded by s
//                 and the position; k = 0: any byte value; else (k & 0x3F) + 1
//                 values from the base kNoiseBase[k >> 6]
//   1 bytes       the p + 1 bytes that follow, as they are
//   2 repeat      D [L]: L bytes copied from D bytes back (runs for D below L)
//   3 run         b [L]: L bytes b
//   4 collide     D n: the pair that starts D bytes back with its first byte
//                 XOR 8k and its second XOR k (k = p, 0 taken as 1): the pair
//                 hash (b(p) << 3) ^ b(p - 1) stays, the bytes differ; then n
//                 bytes copied from D bytes back
//   5 cut         a call ends p bytes before the end of the data so far
//   6 open match  D d: see open_match
//   7 again       t: the p + 1 operations before it (other than again) once
//                 more, (t & 7) + 1 times
// A distance D is one byte: below 0xC0 its low 5 bits pick from kDistances;
// from 0xC0 on, with a second byte s, ((D & 0x3F) << 8 | s) + 1.  A length L is
// p + 2 for p below 24; from 24 on it takes a byte e: ((p - 24) << 8 | e) + 26.
// Operands that the program lacks are 0.
constexpr size_t kDistances[32] = {1940, 1941, 1942, 1943, 1944, 1945, 1946, 1947, 1948, 1949, 126,
                                   127,  128,  129,  1,    2,    3,    4,    5,    6,    7,    8,
                                   9,    15,   16,   17,   255,  256,  500,  1024, 2047, 2048};
constexpr uint8_t kNoiseBase[4] = {0x00, 0x30, 0x61, 0xF0};
constexpr size_t kMaxCuts = 65536;

struct Op {
    uint8_t kind = 0;
    unsigned p = 0;
    size_t n = 0;         // noise: count; repeat, run: length; collide: followers; again: times
    size_t distance = 0;  // repeat, collide, open match
    size_t aux = 0;       // noise: alphabet byte; open match: the decoy's distance
    uint8_t byte = 0;     // noise: seed; run: the byte
    std::vector<uint8_t> bytes;
};

class Generator {
  public:
    Generator(const std::vector<uint8_t> &program, size_t limit) : prog_(program), limit_(limit) {}

    void run() {
        while (at_ < prog_.size() && out_.size() < limit_) {
            const Op op = parse();
            if (op.kind == 7) {
                const size_t back = std::min<size_t>(op.p + 1, ops_.size());
                for (size_t t = 0; t < op.n && out_.size() < limit_; ++t)
                    for (size_t i = ops_.size() - back; i < ops_.size() && out_.size() < limit_;
                         ++i)
                        execute(ops_[i]);
            } else {
                execute(op);
                ops_.push_back(op);
            }
        }
        if (out_.size() > limit_) out_.resize(limit_);
        std::sort(cuts_.begin(), cuts_.end());
        cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
        while (!cuts_.empty() && cuts_.back() >= out_.size()) cuts_.pop_back();
        if (!cuts_.empty() && cuts_.front() == 0) cuts_.erase(cuts_.begin());
    }

    std::vector<uint8_t> &data() { return out_; }
    // Offsets in the data, ascending, at which a call must end.
    const std::vector<size_t> &cuts() const { return cuts_; }

  private:
    uint8_t next() { return at_ < prog_.size() ? prog_[at_++] : 0; }

    size_t distance() {
        const uint8_t d = next();
        if (d < 0xC0) return kDistances[d & 31];
        return (size_t(d & 0x3F) << 8 | next()) + 1;
    }
    size_t length(unsigned p) {
        if (p < 24) return p + 2;
        return (size_t(p - 24) << 8 | next()) + 26;
    }

    Op parse() {
        const uint8_t c = next();
        Op op;
        op.kind = c & 7;
        op.p = c >> 3;
        switch (op.kind) {
            case 0:
                op.n = (size_t(op.p) << 8 | next()) + 1;
                op.byte = next();
                op.aux = next();
                break;
            case 1:
                for (unsigned i = 0; i <= op.p && at_ < prog_.size(); ++i)
                    op.bytes.push_back(next());
                break;
            case 2:
                op.distance = distance();
                op.n = length(op.p);
                break;
            case 3:
                op.byte = next();
                op.n = length(op.p);
                break;
            case 4:
                op.distance = distance();
                op.n = next();
                break;
            case 5:
                break;
            case 6:
                op.distance = distance();
                op.aux = next();
                op.aux = op.aux == 0 ? 500 : op.aux * 7 + 2;
                break;
            case 7:
                op.n = (next() & 7) + 1;
                break;
        }
        return op;
    }

    void execute(const Op &op) {
        switch (op.kind) {
            case 0:
                noise(op);
                break;
            case 1:
                out_.insert(out_.end(), op.bytes.begin(), op.bytes.end());
                break;
            case 2:
                repeat(op.distance, op.n);
                break;
            case 3:
                out_.insert(out_.end(), op.n, op.byte);
                break;
            case 4:
                collide(op.p == 0 ? 1 : op.p, op.distance, op.n);
                break;
            case 5:
                if (op.p <= out_.size()) add_cut(out_.size() - op.p);
                break;
            case 6:
                open_match(op.p, op.distance, op.aux);
                break;
        }
        apply_plants();
    }

    void noise(const Op &op) {
        uint64_t s = (uint64_t(op.byte) << 32 | out_.size()) * 0x9E3779B97F4A7C15u + 1;
        const unsigned values = op.aux == 0 ? 256 : (op.aux & 0x3F) + 1;
        const uint8_t base = kNoiseBase[op.aux >> 6];
        for (size_t i = 0; i < op.n; ++i) {
            // splitmix64
            uint64_t z = (s += 0x9E3779B97F4A7C15u);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
            z ^= z >> 31;
            out_.push_back(uint8_t(base + z % values));
        }
    }

    void repeat(size_t d, size_t n) {
        if (out_.empty()) return;
        d = std::min(d, out_.size());
        for (size_t i = 0; i < n; ++i) out_.push_back(out_[out_.size() - d]);
    }

    void collide(unsigned k, size_t d, size_t followers) {
        if (d < 2 || d > out_.size()) return;
        const size_t s = out_.size();
        out_.push_back(uint8_t(out_[s - d] ^ (k << 3)));
        out_.push_back(uint8_t(out_[s - d + 1] ^ k));
        repeat(d, followers);
    }

    // A short match that a call leaves open, with a candidate at the far end
    // of the window behind it: the shape in which the re-search at the next
    // call's start compares the oldest bytes of the ring.  With m the data's
    // end, L = 2 + p % 6, v = p / 6 and D the distance, the L + 1 bytes
    // m .. m + L are copied from D back.  Unless v is 2, their first L are
    // also copied to d bytes before m and followed there by another byte: the
    // decoy, the newer candidate that the first search takes and that ends one
    // byte short.  With v odd the far copy's first pair is changed into one
    // that only shares the hash.  Unless v is 3, the L bytes 2,048 after the
    // far copy's second byte on, which the ring keeps in the same slots, are
    // made equal to the match's bytes from its second on for such a pair, and
    // different from them for a true copy.  Unless v is 4 or 5, a call ends at
    // m + L, with L bytes of the match open.
    void open_match(unsigned p, size_t far, size_t decoy) {
        const size_t len = 2 + p % 6;
        const unsigned variant = p / 6;
        const bool colliding = variant % 2 == 1;
        const size_t m = out_.size();
        if (far > m || far < len + 2) return;
        repeat(far, len + 1);
        if (variant != 2 && decoy > len + 1 && decoy + len + 2 < far) {
            for (size_t i = 0; i < len; ++i) out_[m - decoy + i] = out_[m + i];
            if (out_[m - decoy + len] == out_[m + len]) out_[m - decoy + len] ^= 0x55;
        }
        if (colliding) {
            out_[m - far] ^= 0x08;
            out_[m - far + 1] ^= 0x01;
        }
        if (variant != 3)
            for (size_t i = 0; i < len; ++i)
                plants_.push_back({m - far + 1 + i + 2048, out_[m + 1 + i], colliding});
        if (variant < 4) add_cut(m + len);
    }

    void add_cut(size_t at) {
        if (cuts_.size() < kMaxCuts) cuts_.push_back(at);
    }

    // A byte that an open match wants at a later position: set (or kept
    // different) as soon as the data reaches it.
    struct Plant {
        size_t at;
        uint8_t value;
        bool equal;
    };
    void apply_plants() {
        for (size_t i = 0; i < plants_.size();) {
            const Plant &pl = plants_[i];
            if (pl.at >= out_.size()) {
                ++i;
                continue;
            }
            if (pl.equal)
                out_[pl.at] = pl.value;
            else if (out_[pl.at] == pl.value)
                out_[pl.at] ^= 0x01;
            plants_.erase(plants_.begin() + std::ptrdiff_t(i));
        }
    }

    const std::vector<uint8_t> &prog_;
    size_t at_ = 0;
    const size_t limit_;
    std::vector<uint8_t> out_;
    std::vector<size_t> cuts_;
    std::vector<Plant> plants_;
    std::vector<Op> ops_;
};

// ---- The run.

// One call that consumed bytes: where they start in the data, how many, and
// the call's flags (without CODEC_END_BLOCK) and level.
struct CallLog {
    size_t first;
    size_t consumed;
    uint16_t flags;
    uint16_t level;
};

struct StreamBlock {
    size_t stream_end = 0;   // offset in the stream just after the block
    size_t data_start = 0;   // offset in the data of the block's first byte
    size_t data_end = 0;     // offset in the data just after the block's bytes
    bool keep = false;       // ended with CODEC_KEEP_HISTORY
    uint16_t end_flags = 0;  // of the call that ended it, without CODEC_END_BLOCK
    uint16_t end_level = 0;
    std::vector<CallLog> calls;  // the calls that consumed its bytes, in order
};

uint16_t compress_call(void *wa, uint16_t flags, uint16_t level, const uint8_t *src, size_t piece,
                       size_t room, bool src_at_end, bool dst_at_end, std::vector<uint8_t> &out,
                       CallRecord &rec) {
    auto call = [&](const uint8_t **s, uint8_t **d, uint16_t *sc, uint16_t *dc) {
        return codec_compress(s, d, sc, dc, wa, flags, level);
    };
    const uint16_t status =
        guarded_call(call, true, src, piece, room, src_at_end, dst_at_end, out, rec);
    const bool end_block = flags & CODEC_END_BLOCK, when_full = flags & CODEC_END_WHEN_FULL;
    const bool src_left = rec.src_count_after > 0;
    switch (status) {
        case 0:
            FUZZ_CHECK(!src_left && !end_block);
            break;
        case CODEC_SOURCE_EMPTY:
            FUZZ_CHECK(piece == 0 && !end_block && rec.written() == 0);
            break;
        case CODEC_DEST_FULL:
            FUZZ_CHECK(src_left && !when_full);
            break;
        case CODEC_DEST_FULL | CODEC_SOURCE_EMPTY:
            FUZZ_CHECK(!src_left && !end_block && !when_full);
            break;
        case CODEC_BLOCK_END | CODEC_SOURCE_EMPTY:
            FUZZ_CHECK(!src_left && end_block);
            break;
        case CODEC_BLOCK_END | CODEC_DEST_FULL:
            FUZZ_CHECK(src_left && when_full);
            break;
        case CODEC_BLOCK_END | CODEC_DEST_FULL | CODEC_SOURCE_EMPTY:
            FUZZ_CHECK(!src_left && (end_block || when_full));
            break;
        default:
            FUZZ_CHECK(!"status the compressor never returns");
    }
    if (status & CODEC_DEST_FULL) FUZZ_CHECK(size_t(rec.written()) + 16 >= room);
    if (piece > 0 || end_block)
        FUZZ_CHECK(rec.consumed() > 0 || rec.written() > 0 || (status & CODEC_BLOCK_END));
    return status;
}

// A call with a room of 16 or less: refused, nothing read, written or changed.
void refused_call(WorkArea &wa, uint16_t flags, uint16_t level, const uint8_t *src, size_t piece,
                  size_t room) {
    static std::vector<uint8_t> before(CODEC_WORK_AREA_SIZE);
    std::memcpy(before.data(), wa.bytes(), CODEC_WORK_AREA_SIZE);
    std::vector<uint8_t> out;
    CallRecord rec;
    auto call = [&](const uint8_t **s, uint8_t **d, uint16_t *sc, uint16_t *dc) {
        return codec_compress(s, d, sc, dc, wa.data(), flags, level);
    };
    FUZZ_CHECK(guarded_call(call, true, src, piece, room, true, true, out, rec) == 0);
    FUZZ_CHECK(rec.consumed() == 0 && rec.written() == 0);
    FUZZ_CHECK(std::memcmp(before.data(), wa.bytes(), CODEC_WORK_AREA_SIZE) == 0);
}

// A block in as few calls as the 16-bit counts allow (one, below 65,536
// bytes), each with a destination that has room; a call that fills it is
// followed by one with the rest.
std::vector<uint8_t> compress_in_one(void *wa, uint16_t flags, uint16_t level, const uint8_t *src,
                                     size_t n) {
    std::vector<uint8_t> out;
    for (size_t calls = 0;; ++calls) {
        FUZZ_CHECK(calls < kMaxCalls);
        const size_t piece = std::min(n, kMaxCount);
        const uint16_t call_flags = uint16_t(flags | (piece == n ? CODEC_END_BLOCK : 0));
        CallRecord rec;
        const uint16_t status =
            compress_call(wa, call_flags, level, src, piece, kMaxCount, true, false, out, rec);
        src += rec.consumed();
        n -= rec.consumed();
        if (status & CODEC_BLOCK_END) {
            FUZZ_CHECK(status == (CODEC_BLOCK_END | CODEC_SOURCE_EMPTY) ||
                       status == (CODEC_BLOCK_END | CODEC_DEST_FULL | CODEC_SOURCE_EMPTY));
            FUZZ_CHECK(n == 0);
            return out;
        }
        // Only a full destination stops a call that has source left.
        FUZZ_CHECK(piece == 0 || rec.consumed() == piece || (status & CODEC_DEST_FULL));
    }
}

// A block again with the calls that consumed its bytes, each with its own
// source piece, flags and level and a destination that has room, then a call
// without source that ends it with the flags and level of the call that did.
std::vector<uint8_t> replay_block(void *wa, const StreamBlock &b,
                                  const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out;
    for (const CallLog &c : b.calls) {
        CallRecord rec;
        const uint16_t status = compress_call(wa, c.flags, c.level, data.data() + c.first,
                                              c.consumed, kMaxCount, true, false, out, rec);
        // The room can only run out on the last refill, with the source used up.
        FUZZ_CHECK(status == 0 || status == (CODEC_DEST_FULL | CODEC_SOURCE_EMPTY));
        FUZZ_CHECK(rec.consumed() == c.consumed);
    }
    CallRecord rec;
    const uint16_t status = compress_call(wa, uint16_t(b.end_flags | CODEC_END_BLOCK), b.end_level,
                                          data.data(), 0, kMaxCount, true, false, out, rec);
    FUZZ_CHECK(status == (CODEC_BLOCK_END | CODEC_SOURCE_EMPTY) ||
               status == (CODEC_BLOCK_END | CODEC_DEST_FULL | CODEC_SOURCE_EMPTY));
    return out;
}

// Decodes `stream` with full room, one call per block; checks that each block
// ends where `blocks` says, in the stream and in the output.
std::vector<uint8_t> decode_blocks(void *wa, const std::vector<uint8_t> &stream,
                                   size_t stream_start, const std::vector<StreamBlock> &blocks,
                                   size_t first, size_t count, size_t data_start) {
    std::vector<uint8_t> out;
    size_t pos = stream_start;
    for (size_t b = first; b < first + count; ++b) {
        for (;;) {
            CallRecord rec;
            auto call = [&](const uint8_t **s, uint8_t **d, uint16_t *sc, uint16_t *dc) {
                return codec_decompress(s, d, sc, dc, wa, 0);
            };
            const size_t piece = stream.size() - pos < kMaxCount ? stream.size() - pos : kMaxCount;
            const uint16_t status = guarded_call(call, false, stream.data() + pos, piece, kMaxCount,
                                                 true, true, out, rec);
            pos += rec.consumed();
            // Every block ends with its end marker: only a piece cut short by
            // the 16-bit count may run out before it.
            FUZZ_CHECK(status != CODEC_SOURCE_EMPTY || pos < stream.size());
            if (status == CODEC_BLOCK_END) break;
        }
        FUZZ_CHECK(pos == blocks[b].stream_end);
        FUZZ_CHECK(data_start + out.size() == blocks[b].data_end);
    }
    return out;
}

// The stream's tokens against the model's for the blocks as the engine ended
// them and the settings of the calls that consumed their bytes.
void check_against_model(const std::vector<uint8_t> &data, const std::vector<StreamBlock> &blocks,
                         const std::vector<uint8_t> &stream, uint16_t level, uint16_t flags) {
    std::vector<qrv::test::ModelBlock> model_blocks;
    for (const StreamBlock &b : blocks) {
        qrv::test::ModelBlock m;
        m.bytes.assign(data.begin() + std::ptrdiff_t(b.data_start),
                       data.begin() + std::ptrdiff_t(b.data_end));
        m.keep_history = b.keep;
        for (const CallLog &c : b.calls)
            m.calls.push_back({c.first - b.data_start, unsigned(c.level), unsigned(c.flags)});
        model_blocks.push_back(std::move(m));
    }
    const qrv::test::ParsedStream parsed = qrv::test::parse_tokens(stream);
    FUZZ_CHECK(parsed.complete);
    const std::string diff = qrv::test::first_token_difference(
        qrv::test::model_compress(model_blocks, level, flags), parsed.tokens);
    if (!diff.empty()) std::fprintf(stderr, "stream against the model: %s\n", diff.c_str());
    FUZZ_CHECK(diff.empty());
}

// Which engine owns each byte of the work area: the compressor, the
// decompressor, or neither (bytes that no engine reads or writes).
enum class Owner : uint8_t { Compressor, Decompressor, Neither };

struct Span {
    size_t at, n;
    Owner owner;
};

// The work area as runs of bytes of one owner, in order.
const std::vector<Span> &spans() {
    static const std::vector<Span> list = [] {
        namespace layout = qrv::layout;
        std::array<Owner, CODEC_WORK_AREA_SIZE> t;
        t.fill(Owner::Compressor);
        const auto mark = [&](size_t at, size_t n, Owner o) {
            for (size_t i = at; i < at + n; ++i) t[i] = o;
        };
        mark(layout::comp_history_mirror + layout::kMirrorSize,
             layout::decomp_ring - layout::comp_history_mirror - layout::kMirrorSize,
             Owner::Neither);
        mark(layout::decomp_ring + layout::kHistorySize,
             layout::chain_links - layout::decomp_ring - layout::kHistorySize, Owner::Neither);
        mark(layout::decomp_ring, layout::kHistorySize, Owner::Decompressor);
        mark(layout::decomp_bit_buffer, 2, Owner::Decompressor);
        mark(layout::decomp_ring_pos, 2, Owner::Decompressor);
        mark(layout::decomp_bit_count, 1, Owner::Decompressor);
        mark(layout::decomp_copy_left, 1, Owner::Decompressor);
        mark(layout::decomp_resume_state, 2, Owner::Decompressor);
        mark(layout::decomp_copy_src, 2, Owner::Decompressor);
        mark(layout::decomp_scratch, 2, Owner::Decompressor);
        mark(layout::decomp_len_more, 1, Owner::Decompressor);
        std::vector<Span> runs;
        for (size_t i = 0; i < t.size(); ++i) {
            if (runs.empty() || runs.back().owner != t[i]) runs.push_back({i, 0, t[i]});
            ++runs.back().n;
        }
        return runs;
    }();
    return list;
}

// Every byte of the work area that `engine` does not own is as in `before`.
void check_only_own_bytes(const uint8_t *before, const uint8_t *after, Owner engine) {
    for (const Span &s : spans()) {
        if (s.owner == engine || std::memcmp(before + s.at, after + s.at, s.n) == 0) continue;
        size_t i = s.at;
        while (before[i] == after[i]) ++i;
        std::fprintf(stderr, "work area byte 0x%04zx changed by the %s\n", i,
                     engine == Owner::Compressor ? "compressor" : "decompressor");
        FUZZ_CHECK(!"an engine changed a byte it does not own");
    }
}

// The stream decoded as it grows, between the compression calls, in the work
// area that is writing it.
class Follower {
  public:
    explicit Follower(size_t data_size) : out_(data_size + 64) {}

    void feed(WorkArea &wa, const std::vector<uint8_t> &stream) {
        static std::vector<uint8_t> before(CODEC_WORK_AREA_SIZE);
        while (fed_ < stream.size()) {
            FUZZ_CHECK(got_ < out_.size());  // the stream gives no more than the data
            FUZZ_CHECK(++calls_ < kMaxCalls);
            const uint8_t *sp = stream.data() + fed_;
            uint8_t *dp = out_.data() + got_;
            uint16_t sc = uint16_t(std::min(stream.size() - fed_, kMaxCount));
            uint16_t dc = uint16_t(std::min(out_.size() - got_, kMaxCount));
            const uint16_t sc0 = sc, dc0 = dc;
            std::memcpy(before.data(), wa.bytes(), CODEC_WORK_AREA_SIZE);
            const uint16_t status = codec_decompress(&sp, &dp, &sc, &dc, wa.data(), 0);
            check_only_own_bytes(before.data(), wa.bytes(), Owner::Decompressor);
            FUZZ_CHECK(sc <= sc0 && dc <= dc0);
            FUZZ_CHECK(sp == stream.data() + fed_ + (sc0 - sc));
            FUZZ_CHECK(dp == out_.data() + got_ + (dc0 - dc));
            FUZZ_CHECK(sc < sc0 || dc < dc0 || (status & CODEC_BLOCK_END));
            fed_ += sc0 - sc;
            got_ += dc0 - dc;
        }
    }

    bool restored(const std::vector<uint8_t> &data) const {
        return got_ == data.size() && std::equal(data.begin(), data.end(), out_.begin());
    }

  private:
    std::vector<uint8_t> out_;
    size_t fed_ = 0;
    size_t got_ = 0;
    size_t calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    InputReader in(input, size);
    const uint16_t level = in.byte();
    const uint16_t level_junk = uint16_t(in.byte() << 8);
    const uint8_t flag_byte = in.byte();
    const uint16_t base_flags =
        flag_byte & (CODEC_END_WHEN_FULL | CODEC_KEEP_HISTORY | CODEC_MODE_MASK);
    const uint16_t flag_junk = flag_byte & kJunkFlagBits;
    const bool when_full = base_flags & CODEC_END_WHEN_FULL;
    const bool keep = base_flags & CODEC_KEEP_HISTORY;
    const uint8_t shape = in.byte();
    const size_t entries = (shape & 0x0F) + 1;
    const size_t block_count = ((shape >> 4) & 0x07) + 1;
    const uint8_t options = shape & kHasOptions ? in.byte() : 0;
    std::vector<uint16_t> lengths;
    for (size_t i = 0; i < block_count; ++i) lengths.push_back(in.word());
    std::vector<Entry> schedule;
    for (size_t i = 0; i < entries; ++i)
        schedule.push_back(options & kWideEntries ? read_wide_entry(in) : read_entry(in));

    std::vector<uint8_t> data;
    std::vector<size_t> cuts;
    if (options & kStructured) {
        const std::vector<uint8_t> program = in.rest(size);
        Generator gen(program, kMaxData);
        gen.run();
        data = std::move(gen.data());
        cuts = gen.cuts();
    } else {
        data = in.rest(kMaxData);
    }

    // Block boundaries in the data; blocks may be empty.
    std::vector<size_t> block_end;
    size_t at = 0;
    for (size_t i = 0; i + 1 < block_count; ++i) {
        at += lengths[i] % (data.size() - at + 1);
        block_end.push_back(at);
    }
    block_end.push_back(data.size());

    static WorkArea wa(true), ref_wa(false), alone_wa(true);
    static std::vector<uint8_t> before(CODEC_WORK_AREA_SIZE);
    const bool interleave = options & kInterleave;
    Follower follower(data.size());

    // The scheduled run.
    wa.init(uint8_t(level));
    std::vector<uint8_t> stream;
    std::vector<StreamBlock> blocks;
    StreamBlock open;
    bool uniform = true;  // every call had the header's level, mode and CODEC_KEEP_HISTORY
    size_t cur = 0, call = 0, idle = 0, cut = 0;
    for (size_t b = 0; b < block_count; ++b) {
        const size_t end = block_end[b];
        bool block_open = true;
        while (block_open || cur < end) {
            FUZZ_CHECK(++call < kMaxCalls);
            const Entry &e = schedule[call % entries];
            const size_t avail = end - cur;
            while (cut < cuts.size() && cuts[cut] <= cur) ++cut;
            const size_t to_cut = cut < cuts.size() && cuts[cut] < end ? cuts[cut] - cur : avail;
            // A schedule of empty pieces would never finish: after a round
            // without progress the rest of the block goes in at once, and so
            // does it once the schedule has had its calls.
            const bool forced = idle >= entries || call > kScheduledCalls;
            const size_t piece = std::min(forced ? to_cut : std::min(e.piece, to_cut), kMaxCount);
            const size_t room = call > kScheduledCalls ? kMaxCount : e.room;
            const bool end_block = piece == avail && (e.end_with_piece || avail == 0 || forced);
            const uint16_t call_flags = uint16_t(base_flags ^ (e.flags_xor & kCallFlagBits));
            const uint16_t junk =
                uint16_t((flag_junk ^ (e.flags_xor & kJunkFlagBits)) | e.junk_flags);
            const uint16_t flags = uint16_t(call_flags | (end_block ? CODEC_END_BLOCK : 0) | junk);
            const uint16_t call_level = uint16_t((level ^ e.level_xor) | level_junk);
            if (e.refused_call_first)
                refused_call(wa, flags, call_level, data.data() + cur, piece, e.refused_room);
            if (interleave) std::memcpy(before.data(), wa.bytes(), CODEC_WORK_AREA_SIZE);
            CallRecord rec;
            const uint16_t status =
                compress_call(wa.data(), flags, call_level, data.data() + cur, piece, room,
                              e.src_at_end, e.dst_at_end, stream, rec);
            if (interleave) {
                check_only_own_bytes(before.data(), wa.bytes(), Owner::Compressor);
                follower.feed(wa, stream);
            }
            if (rec.consumed()) {
                open.calls.push_back(
                    {cur, rec.consumed(), uint16_t(flags & ~CODEC_END_BLOCK), call_level});
                if ((call_level & 0xFF) != level ||
                    (call_flags & CODEC_MODE_MASK) != (base_flags & CODEC_MODE_MASK))
                    uniform = false;
            }
            cur += rec.consumed();
            idle = rec.consumed() || rec.written() || (status & CODEC_BLOCK_END) ? 0 : idle + 1;
            block_open = true;
            if (status & CODEC_BLOCK_END) {
                if (!when_full) FUZZ_CHECK(cur == end);
                open.stream_end = stream.size();
                open.data_end = cur;
                open.keep = call_flags & CODEC_KEEP_HISTORY;
                open.end_flags = uint16_t(flags & ~CODEC_END_BLOCK);
                open.end_level = call_level;
                if (open.keep != keep) uniform = false;
                blocks.push_back(std::move(open));
                open = StreamBlock{};
                open.data_start = cur;
                block_open = false;
            }
        }
    }

    // The tokens the compressor is defined to write.
    check_against_model(data, blocks, stream, level, base_flags);

    // No block is longer than its bytes as literals plus the end marker.
    for (size_t b = 0, s = 0; b < blocks.size(); s = blocks[b].stream_end, ++b)
        FUZZ_CHECK(blocks[b].stream_end - s <=
                   (9 * (blocks[b].data_end - blocks[b].data_start) + 9 + 7) / 8);

    // Back to the data, in one pass with one work area.
    ref_wa.init(0x5A);
    FUZZ_CHECK(decode_blocks(ref_wa.data(), stream, 0, blocks, 0, blocks.size(), 0) == data);
    FUZZ_CHECK(blocks.empty() || blocks.back().stream_end == stream.size());
    if (interleave) {
        follower.feed(wa, stream);
        FUZZ_CHECK(follower.restored(data));
    }

    // A block that follows one ended without CODEC_KEEP_HISTORY owes nothing
    // to the blocks before it.
    const auto fresh = [&](size_t b) { return b == 0 || !blocks[b - 1].keep; };
    if (!when_full) {
        FUZZ_CHECK(blocks.size() == block_count);
        ref_wa.init(0xC3);
        std::vector<uint8_t> ref;
        for (size_t b = 0; b < block_count; ++b) {
            const StreamBlock &blk = blocks[b];
            std::vector<uint8_t> one;
            if (uniform) {
                // The same blocks, each in one call, with the plain flags and level.
                one = compress_in_one(ref_wa.data(), base_flags, level,
                                      data.data() + blk.data_start, blk.data_end - blk.data_start);
                if (fresh(b)) {
                    alone_wa.init(0x3C);
                    FUZZ_CHECK(compress_in_one(alone_wa.data(), base_flags, level,
                                               data.data() + blk.data_start,
                                               blk.data_end - blk.data_start) == one);
                }
            } else {
                // The same calls and settings, each with room to spare.
                one = replay_block(ref_wa.data(), blk, data);
                if (fresh(b)) {
                    alone_wa.init(0x3C);
                    FUZZ_CHECK(replay_block(alone_wa.data(), blk, data) == one);
                }
            }
            ref.insert(ref.end(), one.begin(), one.end());
        }
        FUZZ_CHECK(stream == ref);
    } else {
        // Such a block decodes by itself, whatever was decoded before.
        for (size_t b = 0; b < blocks.size(); ++b) {
            if (!fresh(b)) continue;
            const size_t s = b == 0 ? 0 : blocks[b - 1].stream_end;
            alone_wa.init(0x3C);
            const std::vector<uint8_t> part =
                decode_blocks(alone_wa.data(), stream, s, blocks, b, 1, blocks[b].data_start);
            FUZZ_CHECK(std::equal(part.begin(), part.end(),
                                  data.begin() + std::ptrdiff_t(blocks[b].data_start)));
        }
    }
    return 0;
}
