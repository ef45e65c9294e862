// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// decompressor.cpp - the decompressor engine behind codec_decompress.
//
// Two readers share one set of registers.  The exact reader is the resumable
// state machine, byte at a time: it takes source bytes only as a read needs
// them and stops at the byte that fills the destination, in the state that
// follows that byte.  The fast loop runs at token boundaries, and inside a
// long length code between two 4-bit values, while at least kRefillBytes
// source bytes and kFastRoom bytes of room remain: it decodes whole tokens
// from a 64-bit bit buffer.  It leaves before an end marker without having
// read any of it, and inside a long length code only between two 4-bit values
// (READ_NIBBLE, nothing of a group owed), so the exact reader takes over at
// the same bit and in the state it would be in there.  Near the limits it
// goes on one token at a time, exactly bounded, taking only tokens whose bits
// are all counted and that end before the room.  The fast loop leaves with
// room to spare (op < room), so every stop with CODEC_DEST_FULL, and every
// stop for want of source, is made by the exact reader.  The small build
// (QRV_SMALL) compiles the exact reader alone: no fast loop, no tables.
//
// Output goes straight to the destination; a copy that reaches back before
// the call's first output byte reads the ring, which the call leaves alone
// until exit (Call::ring is read only).  The ring is brought up to date once,
// at exit, from the last 2,048 bytes the call wrote: the ring and its
// position are then what a reader that stored every byte in the ring first
// would hold.
//
// The fast loop uses the room past its output as scratch.  Every store lands
// at or past the current output position op and inside the room (the bounds
// are kFastTokenWrite, kCopySlack and kFastRoom below); a copy reads history only
// below its own store position, where every byte is final.  So a scratch
// byte is either overwritten by the token that outputs that position (later,
// in output order) or left past the reported output, in room the caller has
// handed over; it is never counted as output and never read as history.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "compiler.h"
#include "format.h"
#if !defined(QRV_SMALL)
#include "decoder_tables.h"
#endif
#include "memory_access.h"
#include "qrvlib.h"
#include "work_area.h"

// Some size_t casts are to the same type on 32-bit targets.
QRV_ALLOW_SAME_TYPE_CASTS

namespace qrv {
namespace {

using namespace layout;
#if !defined(QRV_SMALL)
using namespace dec;
#endif

constexpr uint32_t kRingMask = uint32_t(kHistoryMask);

#if !defined(QRV_SMALL)
// Bytes of one word-wide load or store.  A copy with an offset of kWord or
// more may go word by word from front to back: each load starts at least
// kWord bytes behind the store it feeds, so it reads only bytes stored before
// it, all of them final.  Offsets below kWord take the pattern store.
constexpr size_t kWord = 8;

// Source bytes one refill loads; the fast loop refills only with at least
// this many before src_end, so the load never leaves the source.
constexpr std::ptrdiff_t kRefillBytes = 8;
// Counted bits after a refill: the 0 to 63 it finds, topped up by whole bytes
// to 56 to 63.
constexpr unsigned kRefillMinBits = 56;
// A refill serves two tokens: fast_token() then fast_token() or slow_token().
static_assert(2 * kMaxTokenBits <= kRefillMinBits);

// literal_run() takes up to this many literals from one refill and stores
// them as one word.
constexpr unsigned kLiteralRunMax = 6;
static_assert(kLiteralRunMax * kLiteralBits <= kRefillMinBits);
static_assert(kLiteralRunMax <= kWord);

// fast_token() appends at most kFastTokenAppend bytes and stores three words from op and
// a copy's stray byte kStepStray ahead: kFastTokenWrite bytes from op in all.
constexpr size_t kFastTokenAppend = kMaxSettledLength;
constexpr size_t kStepStray = 32;
constexpr size_t kFastTokenWrite = kStepStray + 1;
static_assert(3 * kWord >= kFastTokenAppend, "the three words hold every copy fast_token() takes");
static_assert(kStepStray >= kFastTokenAppend, "the stray byte lands past the copy");
static_assert(3 * kWord <= kFastTokenWrite);

// Room a copy of general form needs beyond its length.  copy_general() stores
// at most kCopyOverrun bytes past the copy: a word-wide copy rounds up to a
// whole word (7), a pattern store pair starts below the end and reaches
// stride + 7 <= 15 past it.
constexpr size_t kCopyOverrun = 15;
constexpr size_t kCopySlack = 16;
static_assert(kCopySlack > kCopyOverrun);

// slow_token() appends at most kSlowTokenAppend bytes before it hands a long length code
// to long_length(): 11 11 and a first 4-bit value of 15.  (A whole long copy
// it takes at once only where the room holds it and kCopySlack bytes more.)
constexpr size_t kSlowTokenAppend = kNibbleBase + 15;
// Bytes of a 1111 group.  long_length() copies a group, or a final value of
// at most 14, only with kNibbleGroup + kCopySlack bytes of room.
constexpr size_t kNibbleGroup = 15;

// Room the fast loop needs at the top of each round.  A round is a literal
// run (one word), two fast_token()s, a fast_token() and a slow_token(), or a slow_token() alone
// (the first fast_token() declined): the second token starts at most kFastTokenAppend bytes on.
constexpr size_t kFastRoom = 64;
static_assert(kWord <= kFastRoom, "literal run");
static_assert(kFastTokenAppend + kFastTokenWrite <= kFastRoom, "fast token, fast token");
static_assert(kFastTokenAppend + kSlowTokenAppend + kCopySlack <= kFastRoom,
              "fast token, slow token");
static_assert(kNibbleGroup + kCopySlack <= kFastRoom, "entry in READ_NIBBLE");
#endif  // !QRV_SMALL

struct Call {
    const uint8_t *src;
    const uint8_t *src_end;
    uint8_t *dst;
    size_t dst_count;
    size_t op;            // bytes written to the destination in this call
    const uint8_t *ring;  // read only; brought up to date at exit
    uint32_t ring_pos0;   // ring position of the call's first output byte
    // Decoder fields, as the exact reader sees them.
    uint32_t buf;  // the last bytes taken, newest lowest
    uint32_t cnt;  // unread bits at the bottom of buf
    uint32_t state;
    uint32_t copy_src;  // ring position
    uint32_t copy_left;
    uint32_t len_more;
#if !defined(QRV_SMALL)
    // Set by the fast loop: whether it may take over again once the exact
    // reader has taken the token it was handed (false after the loop reached
    // the limits of the room or the source, where it will decline again).
    bool fast_again;
#endif
};

// ---------------------------------------------------------------------------
// Exact reader.

// In the small build the exact reader's helpers are forced inline: the call's
// fields then stay in registers instead of in a Call on the stack (80 bytes
// of stack for codec_decompress on Cortex-M4 at -Os against 120, and less
// code).  The default build leaves the choice to the compiler.
#if defined(QRV_SMALL)
#define QRV_EXACT_INLINE QRV_INLINE
#else
#define QRV_EXACT_INLINE inline
#endif

// Reads n (1 to 11) bits, taking source bytes only while fewer than n are
// unread.  On an empty source the bytes already taken stay as unread bits and
// the read is made again on the next call.
QRV_EXACT_INLINE bool read_bits(Call &c, unsigned n, uint32_t &v) {
    QRV_ASSERT(n >= 1 && n <= 11);
    while (c.cnt < n) {
        if (c.src == c.src_end) return false;
        // A byte is taken only below n <= 11 unread bits: at most 18 after
        // it, inside the 24 bits kept.
        c.buf = ((c.buf << 8) | *c.src++) & 0xFFFFFF;
        c.cnt += 8;
        QRV_ASSERT(c.cnt <= 18);
    }
    c.cnt -= n;
    v = (c.buf >> c.cnt) & ((1u << n) - 1);
    return true;
}

// The output byte at ring position p: written in this call, or older and then
// still in the ring, which the call has not yet changed.  p is a ring index
// (every copy_src is taken modulo 2,048), and a byte from this call lies
// back <= op bytes behind the output, inside what the call wrote.
QRV_EXACT_INLINE uint8_t history_byte(const Call &c, uint32_t p) {
    QRV_ASSERT(p <= kRingMask);
    const uint32_t next = (c.ring_pos0 + uint32_t(c.op)) & kRingMask;
    uint32_t back = (next - p) & kRingMask;
    if (back == 0) back = uint32_t(kHistorySize);
    return back <= c.op ? c.dst[c.op - back] : c.ring[p];
}

// Outputs one byte; true when it filled the destination.  The exact reader
// starts with room (the call makes none with a count of 0, the fast loop
// leaves op < room) and stops on the byte that fills it, so op < dst_count here.
QRV_EXACT_INLINE bool put_byte(Call &c, uint8_t v) {
    QRV_ASSERT(c.op < c.dst_count);
    c.dst[c.op++] = v;
    return c.op == c.dst_count;
}

QRV_EXACT_INLINE bool copy_byte(Call &c) {
    const uint8_t v = history_byte(c, c.copy_src);
    c.copy_src = (c.copy_src + 1) & kRingMask;
    return put_byte(c, v);
}

#if !defined(QRV_SMALL)
// ---------------------------------------------------------------------------
// Fast loop.

// Appends `len` bytes copied from `d` back, for any d from 1 to kRingMask (the
// largest offset, fmt::kLongOffsetMask) and any
// length.  Needs op + len + kCopySlack <= room: it may store up to
// kCopyOverrun bytes past them.
inline void copy_general(const Call &c, size_t op, size_t d, size_t len) {
    // d = 0 has no pattern stride and would loop for ever: slow_token() turns the
    // end marker's 0 away, fast_loop_may_run() a damaged work area's.
    QRV_ASSERT(d >= 1 && d <= kRingMask);
    QRV_ASSERT(op + len + kCopySlack <= c.dst_count);
    // Every store of this copy ends at or before store_end.
    [[maybe_unused]] const size_t store_end = op + len + kCopyOverrun;
    uint8_t *const dst = c.dst;
    if (d > op) {
        // The first bytes come from before this call's output, still in the
        // ring: d <= kRingMask keeps them among the last fmt::kWindowSize
        // before the call.
        const size_t from_ring = len < d - op ? len : d - op;
        const size_t s = (c.ring_pos0 + uint32_t(op) - uint32_t(d)) & kRingMask;
        // Whole words only when the rounded-up run ends inside the ring; the
        // words store at most 7 bytes past from_ring, which the rest of the
        // copy, or the scratch room, takes.
        if (s + ((from_ring + 7) & ~size_t(7)) <= kHistorySize) {
            for (size_t i = 0; i < from_ring; i += 8) {
                QRV_ASSERT(s + i + 8 <= kHistorySize && op + i + 8 <= store_end);
                copy8(dst + op + i, c.ring + s + i);
            }
        } else {
            for (size_t i = 0; i < from_ring; ++i) dst[op + i] = c.ring[(s + i) & kRingMask];
        }
        op += from_ring;
        len -= from_ring;
        if (len == 0) return;
        // Past the ring part op == d: the rest reads this call's output.
        QRV_ASSERT(op == d);
    }
    // Every load from here on starts at or after the destination's start.
    QRV_ASSERT(d <= op);
    if (d >= kWord) {
        // Each load reads d >= kWord bytes back: bytes below op + i, final.
        for (size_t i = 0; i < len; i += 8) {
            QRV_ASSERT(op + i + 8 <= store_end);
            copy8(dst + op + i, dst + op + i - d);
        }
        return;
    }
    // Offset below 8: widen the last d bytes to a word of the repeating
    // pattern by doubling, then store that same word at a stride that is a
    // multiple of d.  Bytes of the load at and past op are masked off; the
    // load itself ends below op + 8, inside the room.
    uint64_t p = load_le64(dst + op - d) & ((uint64_t(1) << (8 * d)) - 1);
    for (size_t w = d; w < 8; w *= 2) p |= p << (8 * w);
    const size_t stride = kPatternStride.stride[d];
    // The last pair starts at i <= len - 1 and ends at i + stride + 8 <= len +
    // kCopyOverrun.
    for (size_t i = 0; i < len; i += 2 * stride) {
        QRV_ASSERT(op + i + stride + 8 <= store_end);
        store_le64(dst + op + i, p);
        store_le64(dst + op + i + stride, p);
    }
}

// A short-offset copy token whose length code ends in the 4-bit value n: what
// the exit decodes to set decomp_len_more after a long length code.
constexpr uint64_t nibble_token(unsigned n) {
    constexpr unsigned kHeadShift = 64 - fmt::kShortHeadBits;
    constexpr unsigned kCodesShift = kHeadShift - fmt::kLongLengthBits;
    return uint64_t(fmt::kShortHeadPrefix | 1u) << kHeadShift |
           uint64_t(fmt::kLongLengthCode) << kCodesShift |
           uint64_t(n) << (kCodesShift - fmt::kNibbleBits);
}

// The entry of the token at the top of b.  Both tables are read whatever the
// token is, and two conditional moves (compiler.h) pick the entry, not
// branches: the token kinds follow no pattern a predictor could learn.
inline uint32_t token_entry_of(uint64_t b) {
    const uint32_t short_entry = kShortCopyTable.entry[(b >> kShortCodeShift) & 0xFF];
    const uint32_t long_entry = kLongCopyTable.entry[(b >> kLongCodeShift) & 0xFF];
    return pick_if_negative(b, pick_if_negative(b << 1, short_entry, long_entry), kLiteralEntry);
}
// A copy's offset: the 7 or 11 bits after the token's first two, picked by a
// conditional move on the offset form.  (For a literal the value means
// nothing.)  Taken from the bits, not the entry, it waits for no table load.
inline size_t offset_of(uint64_t b) {
    return pick_if_negative<size_t>(
        b << 1, uint32_t(b >> (64 - fmt::kShortHeadBits)) & fmt::kShortOffsetMask,
        uint32_t(b >> (64 - fmt::kLongHeadBits)) & fmt::kLongOffsetMask);
}

// The fast loop's refill: tops the buffer bb up to 56..63 counted bits from
// `in`, which needs kRefillBytes source bytes, and steps `in` over the whole
// bytes that now lie inside 63 bits (at most 7, so `in` stays below in_end).
// Only bitsleft's low 6 bits count (see fast_run).
QRV_INLINE void refill_bits(uint64_t &bb, unsigned &bitsleft, const uint8_t *&in,
                            [[maybe_unused]] const uint8_t *in_end) {
    QRV_ASSERT(in_end - in >= kRefillBytes);
    const unsigned left = bitsleft & 63;
    // Re-ORed bits below the counted ones must be the same stream bits.
    QRV_ASSERT((bb & (~uint64_t(0) >> left) & ~(load_be64(in) >> left)) == 0);
    bb |= load_be64(in) >> left;
    in += (63 - left) >> 3;
    bitsleft = left | 56;
}

// The fast loop's state, handed to its cold paths (slow_token(), long_length())
// by value: the hot loop keeps its own copies in registers, and only a cold
// path pays for a trip through memory.
struct FastState {
    uint64_t bb;
    unsigned bitsleft;
    size_t op;
    const uint8_t *in;
    uint32_t src_rel;
    uint64_t len_tok;
    uint32_t state;

    void refill(const uint8_t *in_end) { refill_bits(bb, bitsleft, in, in_end); }
};

// The 4-bit values of a long length code, each group copied as soon as
// its value is read, as the exact reader does.  Runs of 1111 are counted
// a word at a time.  Leaving early puts the exact reader at READ_NIBBLE
// with nothing owed.  bitsleft is exact here (no entry left in its high
// bits).
bool long_length(const Call &c, FastState &s, size_t d) {
    for (;;) {
        QRV_ASSERT(s.bitsleft <= 63);
        if (s.bitsleft < 4) {
            if (c.src_end - s.in < kRefillBytes) return false;
            s.refill(c.src_end);
        }
        if (c.dst_count - s.op < kNibbleGroup + kCopySlack) return false;
        const unsigned n = unsigned(s.bb >> (64 - fmt::kNibbleBits));
        if (n != fmt::kNibbleMore) {
            s.bb <<= 4;
            s.bitsleft -= 4;
            copy_general(c, s.op, d, n);
            s.op += n;
            s.src_rel = uint32_t(s.op - d);
            s.len_tok = nibble_token(n);
            return true;
        }
        // Leading 1111 groups: a 1 at the top of each group that holds a 0.
        const uint64_t x = ~s.bb;
        const uint64_t zero_in_group = (x | x << 1 | x << 2 | x << 3) & 0x8888888888888888u;
        size_t groups = size_t(qrv::clz64(zero_in_group | 1)) >> 2;
        // Only counted groups: below them the buffer may hold zeros or
        // bits a refill has not yet counted.
        if (groups > (s.bitsleft >> 2)) groups = s.bitsleft >> 2;
        const size_t fit = (c.dst_count - s.op - kCopySlack) / kNibbleGroup;
        if (groups > fit) groups = fit;
        // The top group is a counted 1111 and the room check leaves fit
        // >= 1, so every pass takes a group.
        QRV_ASSERT(groups >= 1);
        copy_general(c, s.op, d, kNibbleGroup * groups);
        s.op += kNibbleGroup * groups;
        s.src_rel = uint32_t(s.op - d);
        s.bb <<= 4 * groups;
        s.bitsleft -= unsigned(4 * groups);
    }
}

// Any copy fast_token() declined but an end marker.  Same preconditions as
// fast_token(), and kSlowTokenAppend + kCopySlack bytes of room (at most kFastTokenAppend
// of the round's kFastRoom are used before it); returns false to leave
// the loop.
QRV_NOINLINE bool slow_token(const Call &c, FastState &s) {
    s.bitsleft &= 63;
    QRV_ASSERT(s.bitsleft >= kMaxTokenBits && c.dst_count - s.op >= kSlowTokenAppend + kCopySlack);
    const uint64_t b = s.bb;
    QRV_ASSERT((b >> 63) != 0);  // fast_token() takes every literal
    const uint32_t e = token_entry_of(b);
    const size_t d = offset_of(b);
    if (d == 0) return false;  // end marker: the exact reader ends the block
    const unsigned bits = e & 63;
    const size_t len = (e >> kLengthShift) & 0xFF;
    QRV_ASSERT(len <= kSlowTokenAppend);
    s.bb <<= bits;
    s.bitsleft -= bits;
    if ((e & kGoesOn) != 0) {
        // The whole copy at once when the code's last 4-bit value is among
        // the counted bits (below them the buffer may hold zeros or bits
        // not yet counted) and the room holds it: the same bytes, and the
        // state the exact reader reaches after that value.
        const uint64_t x = ~s.bb;
        const uint64_t zero_in_group = (x | x << 1 | x << 2 | x << 3) & 0x8888888888888888u;
        const size_t groups = size_t(qrv::clz64(zero_in_group | 1)) >> 2;
        if (groups < (s.bitsleft >> 2)) {
            const unsigned last =
                unsigned((s.bb << (fmt::kNibbleBits * groups)) >> (64 - fmt::kNibbleBits));
            QRV_ASSERT(last != fmt::kNibbleMore);
            const size_t total = kGoesOnLength + kNibbleGroup * groups + last;
            if (c.dst_count - s.op >= total + kCopySlack) {
                copy_general(c, s.op, d, total);
                s.op += total;
                s.src_rel = uint32_t(s.op - d);
                s.bb <<= 4 * (groups + 1);
                s.bitsleft -= unsigned(4 * (groups + 1));
                s.len_tok = nibble_token(last);
                return true;
            }
        }
    }
    copy_general(c, s.op, d, len);
    s.op += len;
    s.src_rel = uint32_t(s.op - d);
    if ((e & kKeepLenMore) == 0) s.len_tok = b;
    if ((e & kGoesOn) == 0) return true;
    if (long_length(c, s, d)) return true;
    s.state = READ_NIBBLE;
    return false;
}

// Runs from a token boundary (state READ_FLAG) or from READ_NIBBLE with
// nothing owed (copy_left and len_more 0), with at most 7 unread bits, while
// the limits allow.  Leaves in READ_FLAG before a token it does not take, or
// in READ_NIBBLE inside a long length code, with the bytes of the bit buffer
// that hold no unread bit given back to the source; answers the new op.
//
// It decodes straight into the destination.  Copies that reach back before
// the call's first output byte read the ring: in the step when the whole copy
// lies there without wrapping (kNearStart, the form that runs while op <
// kRingMask and then hands over to the other), else in copy_general(), off the
// hot path.  That costs less than staging the history on the stack, and
// keeps the decoder's stack use small.  Each form is compiled on its own
// (kept out of line): inlined together into one function, both ran about 5 %
// slower in one-core A/B runs.
template <bool kNearStart>
QRV_NOINLINE size_t fast_run(Call &c, size_t op) {
    const uint8_t *in = c.src;
    const uint8_t *const in_start = c.src;
    const uint8_t *const in_end = c.src_end;
    uint8_t *const dst = c.dst;
    const size_t room = c.dst_count;
    QRV_ASSERT(c.cnt <= 7 && in_end > in && room - op >= 2);

    // Unread bits sit at the top, the next one in bit 63.  Below the counted
    // bits the buffer holds either zeros or the stream's following bits, so
    // a refill may OR the same bits in again.  The counted bits always end
    // where the byte at `in` begins: a refill counts exactly the bytes it
    // steps over, and the exit gives back exactly the whole bytes still
    // counted.
    uint64_t bb = c.cnt == 0 ? 0 : uint64_t(c.buf & ((1u << c.cnt) - 1)) << (64 - c.cnt);
    unsigned bitsleft = c.cnt;
    // Output index, in this call's destination, of the byte the current copy
    // reads next; modulo 2,048 it is copy_src less the call's first position.
    uint32_t src_rel = c.copy_src - c.ring_pos0;
    // The last token that set decomp_len_more, decoded again at exit; 0 (a
    // literal) when none did.
    uint64_t len_tok = 0;
    uint32_t state = c.state;

    // Tops the buffer up to 56..63 counted bits; needs kRefillBytes source
    // bytes.  fast_token() lowers bitsleft by its whole table entry, whose low 6
    // bits are the token's bits: only bitsleft's low 6 bits count until
    // refill() or slow_token() clears the rest (it never falls below 0 in those
    // bits: a refill leaves at least kRefillMinBits for two tokens of at most
    // kMaxTokenBits).
    auto refill = [&]() { refill_bits(bb, bitsleft, in, in_end); };

    // One literal, or one copy of up to 22 bytes with an offset of 8 or more
    // that stays inside this call's output.  Near the call's start
    // (near_start true) the offset is tested against op; from op >= kRingMask on
    // every offset stays inside.  Needs kMaxTokenBits counted bits and
    // kFastTokenWrite bytes of room.  Returns false, having consumed nothing, for
    // any other token.  Literal or copy, short or long offset are chosen with
    // conditional moves rather than branches: the token kinds follow no
    // pattern a predictor could learn.  The path from one token's bits to the
    // next token's is a shift, a table load, two conditional moves and a
    // shift.
    auto fast_token = [&](auto near_start) QRV_INLINE_LAMBDA {
        QRV_ASSERT((bitsleft & 63) >= kMaxTokenBits && room - op >= kFastTokenWrite);
        const uint64_t b = bb;
        const uint32_t e = token_entry_of(b);
        const size_t offset = offset_of(b);
        const size_t len = (e >> kLengthShift) & 0xFF;
        const size_t copy_mask = size_t(int64_t(b) >> 63);
        // A copy with an offset below 8 (its words would read bytes not yet
        // stored), or whose code goes on, is left to slow_token(); a literal passes
        // the first test as offset 0.
        bool decline = (((offset - kWord) & copy_mask) > kRingMask - kWord) | ((e & kGoesOn) != 0);
        bool before = false;
        size_t slot = 0;
        if constexpr (decltype(near_start)::value) {
            // A copy that starts before the call's output reads the ring, a
            // constant while the call runs, when none of it comes from this
            // call's output (op + len <= offset) and its three words end
            // inside the ring; any other such copy is left to slow_token().
            before = (offset & copy_mask) > op;
            slot = (c.ring_pos0 + op - offset) & kRingMask;
            const bool in_ring = (op + len <= offset) & (slot + 3 * kWord <= kHistorySize);
            decline |= before & !in_ring;
        } else {
            // offset <= kRingMask <= op: every copy reads this call's output.
            QRV_ASSERT(op >= kRingMask);
        }
        if (decline) return false;
        QRV_ASSERT(copy_mask == 0 || offset >= kWord);
        QRV_ASSERT(len <= kFastTokenAppend);
        // A literal copies the destination's first three words (inside the
        // room, op + kFastTokenWrite <= room), and its byte then overwrites the
        // first of them; a copy's stray byte lands kStepStray bytes ahead,
        // past the copy, where later tokens overwrite it.  A pointer into
        // the destination is formed only for a copy that stays inside this
        // call's output (back is 0 for the others).
        size_t back = (op - offset) & copy_mask;
        const uint8_t *from;
        if constexpr (decltype(near_start)::value) {
            QRV_ASSERT(!before || (slot + 3 * kWord <= kHistorySize && op + len <= offset));
            // Ring or destination follow no pattern near the start either: a
            // conditional move.
            back = pick_if_nonzero(uint32_t(before), size_t(0), back);
            from = pick_if_nonzero<const uint8_t *>(uint32_t(before), c.ring + slot, dst + back);
        } else {
            from = dst + back;
        }
        // The three words of a copy go front to back: with offset >= kWord
        // each reads only bytes below its store.
        copy8(dst + op, from);
        copy8(dst + op + 8, from + 8);
        copy8(dst + op + 16, from + 16);
        dst[op + (copy_mask & kStepStray)] = uint8_t(b >> (64 - fmt::kLiteralBits));
        op += len;
        bb = b << (e & 63);
        bitsleft -= e;
        src_rel = pick_if_negative(b, uint32_t(op - offset), src_rel);
        len_tok = pick_if_nonzero(e & kKeepLenMore, len_tok, b);
        return true;
    };

    // The cold paths, out of line: the state goes there and back by value.
    auto out_of_line = [&](auto path) {
        FastState s{bb, bitsleft, op, in, src_rel, len_tok, state};
        const bool r = path(s);
        bb = s.bb;
        bitsleft = s.bitsleft;
        op = s.op;
        in = s.in;
        src_rel = s.src_rel;
        len_tok = s.len_tok;
        state = s.state;
        return r;
    };

    // A run of literals, two to six (54 bits), in one go: all six bytes are
    // stored, and the output advances by the literals there are.  Runs right
    // after a refill: bitsleft is exact and at least kRefillMinBits.
    constexpr uint64_t kTwoLiteralFlags = uint64_t(1) << 63 | uint64_t(1) << 54;
    constexpr uint64_t kSixLiteralFlags = kTwoLiteralFlags | uint64_t(1) << 45 | uint64_t(1) << 36 |
                                          uint64_t(1) << 27 | uint64_t(1) << 18;
    auto literal_run = [&]() {
        QRV_ASSERT(bitsleft >= kRefillMinBits && bitsleft <= 63 && room - op >= kWord);
        const uint64_t b = bb;
        // The first flag that is set, at bit 63 - 9n, ends the run of n; the
        // bit at 9 stands for a seventh token.  n = leading zeros / 9.
        const unsigned run =
            unsigned(qrv::clz64((b & kSixLiteralFlags) | uint64_t(1) << 9)) * 57 >> 9;
        QRV_ASSERT(run >= 2 && run <= kLiteralRunMax);
        uint64_t w = 0;
        for (unsigned k = 0; k < 6; ++k) w |= ((b >> (55 - 9 * k)) & 0xFF) << (8 * k);
        store_le64(dst + op, w);
        op += run;
        bb = b << (9 * run);
        bitsleft -= 9 * run;
    };

    bool fast_on = true;
    if (state == READ_NIBBLE) {
        // Entered inside a long length code; the copy's offset is the distance
        // from its next source byte to the next output byte (1 to kRingMask:
        // fast_loop_may_run() turns 0 away).
        fast_on = in_end - in >= kRefillBytes && room - op >= kFastRoom;
        if (fast_on) {
            refill();
            const size_t d = (c.ring_pos0 + uint32_t(op) - c.copy_src) & kRingMask;
            fast_on = out_of_line([&](FastState &s) { return long_length(c, s, d); });
            if (fast_on) state = READ_FLAG;
        }
    }
    // fast_on turns false when slow_token() hands a token over.  The near-start form
    // hands over to the other at op >= kRingMask (handed_over): no tail then.
    bool handed_over = false;
    // A round needs kRefillBytes of source and kFastRoom of room: in at or
    // below in_last, op at or below op_last, one compare each.  in only
    // moves forward, so with less than kRefillBytes of source at the start
    // no round ever runs: in_last is then not formed (it would lie before
    // the source) and op_last is -1, below every op.  room is at most
    // 65,535, so op_last, negative when no round fits, is exact as a
    // signed value.
    const bool any_round = in_end - in_start >= kRefillBytes;
    const uint8_t *const in_last = any_round ? in_end - kRefillBytes : in_start;
    const std::ptrdiff_t op_last =
        any_round ? std::ptrdiff_t(room) - std::ptrdiff_t(kFastRoom) : std::ptrdiff_t(-1);
    while (fast_on) {
        const bool round_fits = in <= in_last && std::ptrdiff_t(op) <= op_last;
        QRV_ASSERT(round_fits == (in_end - in >= kRefillBytes && room - op >= kFastRoom));
        if (!round_fits) break;
        if (kNearStart && op >= kRingMask) {
            handed_over = true;
            break;
        }
        refill();
        if ((bb & kTwoLiteralFlags) == 0) {
            literal_run();
            continue;
        }
        if (fast_token(std::bool_constant<kNearStart>{}) &&
            fast_token(std::bool_constant<kNearStart>{}))
            continue;
        fast_on = out_of_line([&](FastState &s) { return slow_token(c, s); });
    }

    // Near the end of the room or the source: one token at a time, each byte
    // stored on its own, while the token's bits are all counted and it ends
    // before the room does.  The token that would fill the room, or whose
    // bits are not all here, the end marker and a code that goes on are left
    // to the exact reader, which then makes the call's stop.  Only at a token
    // boundary (fast_on: the loop stopped for a limit, not in READ_NIBBLE).
    c.fast_again = !fast_on || handed_over;
    while (fast_on && !handed_over && state == READ_FLAG) {
        bitsleft &= 63;
        if (in_end - in >= kRefillBytes) {
            refill();
        } else {
            // Whole bytes, each ORed in just below the counted bits (where
            // the buffer holds zeros or that same byte), while fewer than 56
            // are counted: at most 63 then.
            while (bitsleft < 56 && in != in_end) {
                bb |= uint64_t(*in++) << (56 - bitsleft);
                bitsleft += 8;
            }
        }
        const uint64_t b = bb;
        const uint32_t e = token_entry_of(b);
        const unsigned bits = e & 63;
        const size_t len = (e >> kLengthShift) & 0xFF;
        // A length code is a prefix code: an entry whose bits are all counted
        // was chosen by counted bits alone.
        if (bits > bitsleft || op + len >= room || (e & kGoesOn) != 0) break;
        if ((b >> 63) == 0) {
            dst[op] = uint8_t(b >> (64 - fmt::kLiteralBits));
        } else {
            const size_t d = offset_of(b);
            if (d == 0) break;  // end marker
            // Byte by byte, front to back: a byte before the call's output
            // from the ring, the others from what this token and earlier
            // ones stored.
            for (size_t at = op; at < op + len; ++at)
                dst[at] = d <= at ? dst[at - d] : c.ring[(c.ring_pos0 + at - d) & kRingMask];
            src_rel = uint32_t(op + len - d);
            if ((e & kKeepLenMore) == 0) len_tok = b;
        }
        op += len;
        bb = b << bits;
        bitsleft -= bits;
    }

    // Give back the whole bytes of the buffer; the at most 7 unread bits left
    // are the low bits of the last byte taken.  The counted bits never exceed
    // the entry's (at most 7) and those of the bytes taken, so the bytes given
    // back were all taken in this run.
    bitsleft &= 63;
    QRV_ASSERT(size_t(bitsleft >> 3) <= size_t(in - in_start));
    in -= bitsleft >> 3;
    bitsleft &= 7;
    // Hand-over: the exact reader goes on with source left to take and room
    // left to fill, at a token boundary or between two 4-bit values.
    QRV_ASSERT(in <= in_end && op < room && (state == READ_FLAG || state == READ_NIBBLE));
    const size_t taken = size_t(in - in_start);
    if (taken >= 2)
        c.buf = uint32_t(in[-2]) << 8 | in[-1];
    else if (taken == 1)
        c.buf = ((c.buf << 8) | in[-1]) & 0xFFFF;
    c.cnt = bitsleft;
    c.src = in;
    c.copy_src = (c.ring_pos0 + src_rel) & kRingMask;
    const int len_more = len_more_of(len_tok);
    if (len_more >= 0) {
        c.len_more = uint32_t(len_more);
        c.copy_left = 0;
    }
    c.state = state;
    return op;
}

// The fast loop's entry: a refill's worth of source, a round's room, at most
// 7 unread bits (bb holds them at the top), and a state it can continue.  In
// READ_NIBBLE nothing may be owed (the exit then sets copy_left and len_more
// as the exact reader would) and the copy's offset must not be 0, which only
// a damaged work area holds and which has no pattern stride.
inline bool fast_loop_may_run(const Call &c) {
    return c.fast_again && c.src != c.src_end && c.dst_count - c.op >= 2 && c.cnt <= 7 &&
           (c.state == READ_FLAG ||
            (c.state == READ_NIBBLE && c.copy_left == 0 && c.len_more == 0 &&
             ((c.ring_pos0 + uint32_t(c.op) - c.copy_src) & kRingMask) != 0));
}

#endif  // !QRV_SMALL

// ---------------------------------------------------------------------------
// The state machine.

uint16_t decode(Call &c) {
    uint32_t v = 0;
    for (;;) {
        // The fast loop takes over at a token boundary, and inside a long
        // length code when nothing of the current group is owed.  It may stop
        // at once; the state's own step below then always makes progress.
#if !defined(QRV_SMALL)
        // Two forms of the fast loop, each compiled on its own: while copies
        // may reach before the call's output, and after.
        if (fast_loop_may_run(c)) {
            if (c.op < kRingMask) c.op = fast_run<true>(c, c.op);
            if (c.op >= kRingMask && fast_loop_may_run(c)) c.op = fast_run<false>(c, c.op);
        }
#endif
        switch (c.state) {
            case READ_FLAG:
                if (!read_bits(c, fmt::kFlagBits, v)) return CODEC_SOURCE_EMPTY;
                c.state = v ? READ_OFFSET_KIND : READ_LITERAL;
                break;
            case READ_LITERAL:
                if (!read_bits(c, fmt::kByteBits, v)) return CODEC_SOURCE_EMPTY;
                c.state = READ_FLAG;
                if (put_byte(c, uint8_t(v))) return CODEC_DEST_FULL;
                break;
            case READ_OFFSET_KIND:
                if (!read_bits(c, fmt::kFormBits, v)) return CODEC_SOURCE_EMPTY;
                c.state = v ? READ_SHORT_OFFSET : READ_LONG_OFFSET;
                break;
            case READ_SHORT_OFFSET:
            case READ_LONG_OFFSET:
                if (!read_bits(
                        c,
                        c.state == READ_SHORT_OFFSET ? fmt::kShortOffsetBits : fmt::kLongOffsetBits,
                        v))
                    return CODEC_SOURCE_EMPTY;
                if (v == 0) {
                    // End marker: the rest of its byte is fill.
                    c.cnt = 0;
                    c.copy_left = 0;
                    c.state = READ_FLAG;
                    return CODEC_BLOCK_END;
                }
                c.copy_src = (c.ring_pos0 + uint32_t(c.op) - v) & kRingMask;
                c.state = COPY_SECOND;
                if (copy_byte(c)) return CODEC_DEST_FULL;
                break;
            case COPY_SECOND:
                c.state = READ_LENGTH_1;
                if (copy_byte(c)) return CODEC_DEST_FULL;
                break;
            case READ_LENGTH_1:
            case READ_LENGTH_2:
            case READ_NIBBLE: {
                const bool nibble = c.state == READ_NIBBLE;
                if (!read_bits(c, nibble ? fmt::kNibbleBits : fmt::kCodeBits, v))
                    return CODEC_SOURCE_EMPTY;
                if (v == 0) {
                    c.state = READ_FLAG;
                    break;
                }
                c.copy_left = v;
                c.len_more = (v - (nibble ? fmt::kNibbleMore : fmt::kCodeMore)) & 0xFF;
                c.state = c.state == READ_LENGTH_1 ? COPY_LENGTH_1 : COPY_MORE;
                if (copy_byte(c)) return CODEC_DEST_FULL;
                break;
            }
            case COPY_LENGTH_1:
            case COPY_MORE:
                c.copy_left = (c.copy_left - 1) & 0xFF;
                if (c.copy_left != 0) {
                    if (copy_byte(c)) return CODEC_DEST_FULL;
                } else if (c.len_more != 0) {
                    c.state = READ_FLAG;
                } else {
                    c.state = c.state == COPY_LENGTH_1 ? READ_LENGTH_2 : READ_NIBBLE;
                }
                break;
            default:  // only a damaged work area holds another value
                c.state = READ_FLAG;
                break;
        }
    }
}

// Stores the call's last (at most 2,048) output bytes at their ring positions:
// up to the ring's end from pos, the rest from 0, which stays below pos
// (keep <= 2,048), so the two pieces neither overlap nor leave the ring.
void update_ring(uint8_t *ring, uint32_t ring_pos0, const uint8_t *out, size_t n) {
    if (n == 0) return;  // out may then be null
    const size_t keep = n < kHistorySize ? n : kHistorySize;
    const uint8_t *from = out + (n - keep);
    const size_t pos = (ring_pos0 + uint32_t(n - keep)) & kRingMask;
    const size_t first = keep < kHistorySize - pos ? keep : kHistorySize - pos;
    QRV_ASSERT(pos + first <= kHistorySize && keep - first <= pos);
    std::memcpy(ring + pos, from, first);
    std::memcpy(ring, from + first, keep - first);
}

}  // namespace
}  // namespace qrv

extern "C" uint16_t codec_decompress(const uint8_t **source, uint8_t **destination,
                                     uint16_t *source_count, uint16_t *destination_count,
                                     void *work_area, uint16_t flags) {
    using namespace qrv;
    using namespace qrv::layout;
    auto *wa = static_cast<uint8_t *>(work_area);

    Call c;
    c.src = *source;
    c.src_end = *source + *source_count;
    c.dst = *destination;
    c.dst_count = *destination_count;
    c.op = 0;
    c.ring = wa + decomp_ring;
    c.ring_pos0 = load16(wa, decomp_ring_pos) & kRingMask;
    c.buf = load16(wa, decomp_bit_buffer);
    c.cnt = load8(wa, decomp_bit_count);
    if (c.cnt > 16) c.cnt = 16;  // only a damaged work area holds more; keeps every shift defined
    c.state = load16(wa, decomp_resume_state);
    c.copy_src = load16(wa, decomp_copy_src) & kRingMask;
    c.copy_left = load8(wa, decomp_copy_left);
    c.len_more = load8(wa, decomp_len_more);
#if !defined(QRV_SMALL)
    c.fast_again = true;
#endif

    if (flags & CODEC_RESTART) {
        c.cnt = 0;
        c.copy_left = 0;
        c.state = READ_FLAG;
    }
    const uint16_t status = c.dst_count == 0 ? uint16_t(CODEC_DEST_FULL) : decode(c);

    update_ring(wa + decomp_ring, c.ring_pos0, c.dst, c.op);
    store16(wa, decomp_ring_pos, uint16_t((c.ring_pos0 + c.op) & kRingMask));
    store16(wa, decomp_bit_buffer, uint16_t(c.buf));
    store8(wa, decomp_bit_count, uint8_t(c.cnt));
    store16(wa, decomp_resume_state, uint16_t(c.state));
    store16(wa, decomp_copy_src, uint16_t(c.copy_src));
    store8(wa, decomp_copy_left, uint8_t(c.copy_left));
    store8(wa, decomp_len_more, uint8_t(c.len_more));

    const size_t taken = size_t(c.src - *source);
    *source = c.src;
    *source_count = uint16_t(*source_count - taken);
    *destination += c.op;
    *destination_count = uint16_t(*destination_count - c.op);
    return status;
}
