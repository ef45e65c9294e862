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
// the same bit and in the state it would be in there.  The fast loop leaves
// with room to spare (op < room), so every stop with CODEC_DEST_FULL, and
// every stop for want of source, is made by the exact reader.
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
// are kStepWrite, kCopySlack and kFastRoom below); a copy reads history only
// below its own store position, where every byte is final.  So a scratch
// byte is either overwritten by the token that outputs that position (later,
// in output order) or left past the reported output, in room the caller has
// handed over; it is never counted as output and never read as history.
#include <bit>
#include <cstddef>
#include <cstring>

#include "compiler.h"
#if !defined(QRV_SMALL)
#include "decoder_tables.h"
#endif
#include "memory_access.h"
#include "qrvlib.h"
#include "work_area.h"

namespace qrv {
namespace {

using namespace wa;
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
// A refill serves two tokens: step() then step() or rare().
static_assert(2 * kMaxTokenBits <= kRefillMinBits);

// literal_run() takes up to this many literals from one refill and stores
// them as one word.
constexpr unsigned kLiteralRunMax = 6;
static_assert(kLiteralRunMax * kLiteralBits <= kRefillMinBits);
static_assert(kLiteralRunMax <= kWord);

// step() appends at most kStepAppend bytes and stores three words from op and
// a copy's stray byte kStepStray ahead: kStepWrite bytes from op in all.
constexpr size_t kStepAppend = kMaxSettledLength;
constexpr size_t kStepStray = 32;
constexpr size_t kStepWrite = kStepStray + 1;
static_assert(3 * kWord >= kStepAppend, "the three words hold every copy step() takes");
static_assert(kStepStray >= kStepAppend, "the stray byte lands past the copy");
static_assert(3 * kWord <= kStepWrite);

// Room a copy of general form needs beyond its length.  copy_general() stores
// at most kCopyOverrun bytes past the copy: a word-wide copy rounds up to a
// whole word (7), a pattern store pair starts below the end and reaches
// stride + 7 <= 15 past it.
constexpr size_t kCopyOverrun = 15;
constexpr size_t kCopySlack = 16;
static_assert(kCopySlack > kCopyOverrun);

// rare() appends at most kRareAppend bytes before it hands a long length code
// to long_length(): 11 11 and a first 4-bit value of 15.
constexpr size_t kRareAppend = kNibbleBase + 15;
// Bytes of a 1111 group.  long_length() copies a group, or a final value of
// at most 14, only with kNibbleGroup + kCopySlack bytes of room.
constexpr size_t kNibbleGroup = 15;

// Room the fast loop needs at the top of each round.  A round is a literal
// run (one word), two step()s, a step() and a rare(), or a rare() alone (the
// first step() declined, or op < kWord): the second token starts at most
// kStepAppend bytes on.
constexpr size_t kFastRoom = 64;
static_assert(kWord <= kFastRoom, "literal run");
static_assert(kStepAppend + kStepWrite <= kFastRoom, "step, step");
static_assert(kStepAppend + kRareAppend + kCopySlack <= kFastRoom, "step, rare");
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
};

// ---------------------------------------------------------------------------
// Exact reader.

// Reads n (1 to 11) bits, taking source bytes only while fewer than n are
// unread.  On an empty source the bytes already taken stay as unread bits and
// the read is made again on the next call.
inline bool read_bits(Call &c, unsigned n, uint32_t &v) {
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
inline uint8_t history_byte(const Call &c, uint32_t p) {
    QRV_ASSERT(p <= kRingMask);
    const uint32_t next = (c.ring_pos0 + uint32_t(c.op)) & kRingMask;
    uint32_t back = (next - p) & kRingMask;
    if (back == 0) back = uint32_t(kHistorySize);
    return back <= c.op ? c.dst[c.op - back] : c.ring[p];
}

// Outputs one byte; true when it filled the destination.  The exact reader
// starts with room (the call makes none with a count of 0, the fast loop
// leaves op < room) and stops on the byte that fills it, so op < dst_count here.
inline bool put_byte(Call &c, uint8_t v) {
    QRV_ASSERT(c.op < c.dst_count);
    c.dst[c.op++] = v;
    return c.op == c.dst_count;
}

inline bool copy_byte(Call &c) {
    const uint8_t v = history_byte(c, c.copy_src);
    c.copy_src = (c.copy_src + 1) & kRingMask;
    return put_byte(c, v);
}

#if !defined(QRV_SMALL)
// ---------------------------------------------------------------------------
// Fast loop.

// Appends `len` bytes copied from `d` back, for any d from 1 to 2,047 and any
// length.  Needs op + len + kCopySlack <= room: it may store up to
// kCopyOverrun bytes past them.
inline void copy_general(const Call &c, size_t op, size_t d, size_t len) {
    // d = 0 has no pattern stride and would loop for ever: rare() turns the
    // end marker's 0 away, fast_loop_may_run() a damaged work area's.
    QRV_ASSERT(d >= 1 && d <= kRingMask);
    QRV_ASSERT(op + len + kCopySlack <= c.dst_count);
    // Every store of this copy ends at or before store_end.
    [[maybe_unused]] const size_t store_end = op + len + kCopyOverrun;
    uint8_t *const dst = c.dst;
    if (d > op) {
        // The first bytes come from before this call's output, still in the
        // ring: d <= 2,047 keeps them among the last 2,048 before the call.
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
    return uint64_t(3) << 62 | uint64_t(1) << 55 | uint64_t(15) << 51 | uint64_t(n) << 47;
}

// The entry of the token at the top of b, and the head entry (which holds a
// copy's offset).
// A long-offset copy's head entry counts no bits (its low 6 bits are 0): its
// code is in the second table.  The token kinds follow no pattern a predictor
// could learn, so the choice is a conditional move (compiler.h), not a branch.
inline uint32_t token_entry_of(uint64_t b, uint32_t head) {
    return pick_if_low6_zero(head, kLongCopyTable.entry[(b >> kLongCodeShift) & 0xFF], head);
}
inline uint32_t head_entry_of(uint64_t b) {
    return kHeadTable.entry[b >> (64 - kHeadIndexBits)];
}

// Runs from a token boundary (state READ_FLAG) or from READ_NIBBLE with
// nothing owed (copy_left and len_more 0), with at most 7 unread bits, while
// the limits allow.  Leaves in READ_FLAG before a token it does not take, or
// in READ_NIBBLE inside a long length code, with the bytes of the bit buffer
// that hold no unread bit given back to the source; answers the new op.
//
// It decodes straight into the destination.  Copies that reach back before
// the call's first output byte read the ring in copy_general(), off the hot
// path; that costs less than staging the history on the stack, and keeps the
// decoder's stack use small.
size_t fast_run(Call &c, size_t op) {
    const uint8_t *in = c.src;
    const uint8_t *const in_start = c.src;
    const uint8_t *const in_end = c.src_end;
    uint8_t *const dst = c.dst;
    const size_t room = c.dst_count;
    QRV_ASSERT(c.cnt <= 7 && in_end - in >= kRefillBytes && room - op >= kFastRoom);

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
    // bytes.  step() lowers bitsleft by its whole table entry, whose low 6
    // bits are the token's bits: only bitsleft's low 6 bits count until
    // refill() or rare() clears the rest (it never falls below 0 in those
    // bits: a refill leaves at least kRefillMinBits for two tokens of at most
    // kMaxTokenBits).
    auto refill = [&]() {
        QRV_ASSERT(in_end - in >= kRefillBytes);
        const unsigned left = bitsleft & 63;
        // Re-ORed bits below the counted ones must be the same stream bits.
        QRV_ASSERT((bb & (~uint64_t(0) >> left) & ~(load_be64(in) >> left)) == 0);
        bb |= load_be64(in) >> left;
        // Steps over the whole bytes that now lie inside 63 bits, at most 7:
        // in stays below in_end.
        in += (63 - left) >> 3;
        bitsleft = left | 56;
    };

    // One literal, or one copy of up to 22 bytes with an offset of 8 or more
    // that stays inside this call's output.  Needs op >= kWord,
    // kMaxTokenBits counted bits and kStepWrite bytes of room.  Returns false,
    // having consumed nothing, for any other token.  Literal or copy, short
    // or long offset are chosen with conditional moves rather than branches:
    // the token kinds follow no pattern a predictor could learn.  The path
    // from one token's bits to the next token's is a shift, one table load, a
    // conditional move and a shift.
    auto step = [&]() QRV_INLINE_LAMBDA {
        QRV_ASSERT(op >= kWord && (bitsleft & 63) >= kMaxTokenBits && room - op >= kStepWrite);
        const uint64_t b = bb;
        const uint32_t head = head_entry_of(b);
        const uint32_t e = token_entry_of(b, head);
        const size_t offset = (head >> kOffsetShift) & 0x7FF;
        const size_t copy_mask = size_t(int64_t(b) >> 63);
        const size_t nibble = size_t(b >> kShortNibbleShift) & (e >> kNibbleMaskShift);
        // One unsigned compare rejects an offset below 8 (and the end
        // marker's 0) or beyond this call's output; a literal passes as 0,
        // op >= 8 keeping that exact.  A final value of 15 goes on: rare().
        if ((((offset - kWord) & copy_mask) > op - kWord) | (nibble == 15)) return false;
        QRV_ASSERT(copy_mask == 0 || (offset >= kWord && offset <= op));
        QRV_ASSERT(((e >> 8) & 31) + nibble <= kStepAppend);
        // A literal copies the destination's first bytes (three words, inside
        // the room as op >= kWord and op + kStepWrite <= room), stored long
        // ago so that the loads wait for no recent store, and its byte then
        // overwrites the first of them; a copy's stray byte lands kStepStray
        // bytes ahead, past the copy, where later tokens overwrite it.  The
        // three words of a copy go front to back, offset >= kWord: each reads
        // only bytes below its store.
        const uint8_t *from = dst + ((op - offset) & copy_mask);
        copy8(dst + op, from);
        copy8(dst + op + 8, from + 8);
        copy8(dst + op + 16, from + 16);
        dst[op + (copy_mask & kStepStray)] = uint8_t(b >> 55);
        op += ((e >> 8) & 31) + nibble;
        bb = b << (e & 63);
        bitsleft -= e;
        src_rel = pick_if_negative(b, uint32_t(op - offset), src_rel);
        len_tok = pick_if_nonzero(e & kKeepLenMore, len_tok, b);
        return true;
    };

    // The 4-bit values of a long length code, each group copied as soon as
    // its value is read, as the exact reader does.  Runs of 1111 are counted
    // a word at a time.  Leaving early puts the exact reader at READ_NIBBLE
    // with nothing owed.  bitsleft is exact here (no entry left in its high
    // bits).
    auto long_length = [&](size_t d) {
        for (;;) {
            QRV_ASSERT(bitsleft <= 63);
            if (bitsleft < 4) {
                if (in_end - in < kRefillBytes) return false;
                refill();
            }
            if (room - op < kNibbleGroup + kCopySlack) return false;
            const unsigned n = unsigned(bb >> 60);
            if (n != 15) {
                bb <<= 4;
                bitsleft -= 4;
                copy_general(c, op, d, n);
                op += n;
                src_rel = uint32_t(op - d);
                len_tok = nibble_token(n);
                return true;
            }
            // Leading 1111 groups: a 1 at the top of each group that holds a 0.
            const uint64_t x = ~bb;
            const uint64_t zero_in_group = (x | x << 1 | x << 2 | x << 3) & 0x8888888888888888u;
            size_t groups = size_t(std::countl_zero(zero_in_group | 1)) >> 2;
            // Only counted groups: below them the buffer may hold zeros or
            // bits a refill has not yet counted.
            if (groups > (bitsleft >> 2)) groups = bitsleft >> 2;
            const size_t fit = (room - op - kCopySlack) / kNibbleGroup;
            if (groups > fit) groups = fit;
            // The top group is a counted 1111 and the room check leaves fit
            // >= 1, so every pass takes a group.
            QRV_ASSERT(groups >= 1);
            copy_general(c, op, d, kNibbleGroup * groups);
            op += kNibbleGroup * groups;
            src_rel = uint32_t(op - d);
            bb <<= 4 * groups;
            bitsleft -= unsigned(4 * groups);
        }
    };

    // Any token step() declined but an end marker, and tokens while op < 8.
    // Same preconditions as step() but op >= kWord, and kRareAppend +
    // kCopySlack bytes of room (at most kStepAppend of the round's kFastRoom
    // are used before it); returns false to leave the loop.
    auto rare = [&]() {
        bitsleft &= 63;
        QRV_ASSERT(bitsleft >= kMaxTokenBits && room - op >= kRareAppend + kCopySlack);
        const uint64_t b = bb;
        if ((b >> 63) == 0) {
            dst[op++] = uint8_t(b >> 55);
            bb <<= kLiteralBits;
            bitsleft -= kLiteralBits;
            return true;
        }
        const uint32_t head = head_entry_of(b);
        const uint32_t e = token_entry_of(b, head);
        const size_t d = (head >> kOffsetShift) & 0x7FF;
        if (d == 0) return false;  // end marker: the exact reader ends the block
        const unsigned bits = e & 63;
        const size_t nibble = size_t(b >> kShortNibbleShift) & (e >> kNibbleMaskShift);
        const size_t len = ((e >> 8) & 31) + nibble;
        QRV_ASSERT(len <= kRareAppend);
        bb <<= bits;
        bitsleft -= bits;
        copy_general(c, op, d, len);
        op += len;
        src_rel = uint32_t(op - d);
        if ((e & kKeepLenMore) == 0) len_tok = b;
        if (nibble != 15) return true;
        if (long_length(d)) return true;
        state = READ_NIBBLE;
        return false;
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
            unsigned(std::countl_zero((b & kSixLiteralFlags) | uint64_t(1) << 9)) * 57 >> 9;
        QRV_ASSERT(run >= 2 && run <= kLiteralRunMax);
        uint64_t w = 0;
        for (unsigned k = 0; k < 6; ++k) w |= ((b >> (55 - 9 * k)) & 0xFF) << (8 * k);
        store_le64(dst + op, w);
        op += run;
        bb = b << (9 * run);
        bitsleft -= 9 * run;
    };

    bool go = true;
    if (state == READ_NIBBLE) {
        // Entered inside a long length code; the copy's offset is the distance
        // from its next source byte to the next output byte (1 to 2,047:
        // fast_loop_may_run() turns 0 away).
        go = in_end - in >= kRefillBytes && room - op >= kFastRoom;
        if (go) {
            refill();
            const size_t d = (c.ring_pos0 + uint32_t(op) - c.copy_src) & kRingMask;
            go = long_length(d);
            if (go) state = READ_FLAG;
        }
    }
    while (go) {
        if (in_end - in < kRefillBytes || room - op < kFastRoom) break;
        refill();
        if ((bb & kTwoLiteralFlags) == 0) {
            literal_run();
            continue;
        }
        if (op >= kWord && step() && step()) continue;
        if (!rare()) break;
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
    return c.src_end - c.src >= kRefillBytes && c.dst_count - c.op >= kFastRoom && c.cnt <= 7 &&
           (c.state == READ_FLAG ||
            (c.state == READ_NIBBLE && c.copy_left == 0 && c.len_more == 0 &&
             ((c.ring_pos0 + uint32_t(c.op) - c.copy_src) & kRingMask) != 0));
}

#endif  // !QRV_SMALL

// ---------------------------------------------------------------------------
// The state machine.

uint16_t run(Call &c) {
    uint32_t v = 0;
    for (;;) {
        // The fast loop takes over at a token boundary, and inside a long
        // length code when nothing of the current group is owed.  It may stop
        // at once; the state's own step below then always makes progress.
#if !defined(QRV_SMALL)
        if (fast_loop_may_run(c)) c.op = fast_run(c, c.op);
#endif
        switch (c.state) {
            case READ_FLAG:
                if (!read_bits(c, 1, v)) return CODEC_SOURCE_EMPTY;
                c.state = v ? READ_OFFSET_KIND : READ_LITERAL;
                break;
            case READ_LITERAL:
                if (!read_bits(c, 8, v)) return CODEC_SOURCE_EMPTY;
                c.state = READ_FLAG;
                if (put_byte(c, uint8_t(v))) return CODEC_DEST_FULL;
                break;
            case READ_OFFSET_KIND:
                if (!read_bits(c, 1, v)) return CODEC_SOURCE_EMPTY;
                c.state = v ? READ_SHORT_OFFSET : READ_LONG_OFFSET;
                break;
            case READ_SHORT_OFFSET:
            case READ_LONG_OFFSET:
                if (!read_bits(c, c.state == READ_SHORT_OFFSET ? 7 : 11, v))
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
                if (!read_bits(c, nibble ? 4 : 2, v)) return CODEC_SOURCE_EMPTY;
                if (v == 0) {
                    c.state = READ_FLAG;
                    break;
                }
                c.copy_left = v;
                c.len_more = (v - (nibble ? 15 : 3)) & 0xFF;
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
    using namespace qrv::wa;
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

    if (flags & CODEC_RESTART) {
        c.cnt = 0;
        c.copy_left = 0;
        c.state = READ_FLAG;
    }
    const uint16_t status = c.dst_count == 0 ? uint16_t(CODEC_DEST_FULL) : run(c);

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
