// decompressor.cpp - the decompressor engine behind codec_decompress.
//
// Two readers share one set of registers.  The exact reader is the resumable
// state machine, byte at a time: it takes source bytes only as a read needs
// them and stops at the byte that fills the destination, in the state that
// follows that byte.  The fast loop runs at token boundaries while at least 8
// source bytes and kFastRoom bytes of room remain: it decodes whole tokens
// from a 64-bit bit buffer and leaves before any token it cannot finish
// (an end marker, a long length code that runs past its limits) without
// having consumed it, so the exact reader takes over at the same bit.  The fast
// loop never fills the destination, so every stop with CODEC_DEST_FULL, and
// every stop for want of source, is made by the exact reader.
//
// Output goes straight to the destination.  The ring is read only for copies
// that reach back before the call's first output byte, and it is brought up to
// date once, at exit, from the last 2,048 bytes the call wrote: the ring and
// its position are then what a reader that stored every byte in the ring first
// would hold.  The fast loop may write up to kFastRoom bytes beyond its output
// inside the room; later tokens or the caller's next call overwrite them, and
// they are never counted as output.
#include <cstddef>
#include <cstring>

#include "decoder_tables.h"
#include "qrvlib.h"
#include "work_area.h"

namespace qrv {
namespace {

using namespace wa;
using namespace dec;

constexpr uint32_t kRingMask = uint32_t(kHistoryMask);

// Room the fast loop needs before a pair of tokens: the first appends at most
// 22 bytes, the second writes at most 56 bytes past its start (a literal's
// discarded copy lands 32 bytes ahead and spans 24).
constexpr size_t kFastRoom = 80;
// Room a copy of general form needs beyond its length (8-byte overrun).
constexpr size_t kCopySlack = 16;

struct Call {
    const uint8_t *src;
    const uint8_t *src_end;
    uint8_t *dst;
    size_t dst_count;
    size_t op;           // bytes written to the destination in this call
    const uint8_t *ring;  // read only; brought up to date at exit
    uint32_t ring_pos0;  // ring position of the call's first output byte
    // Decoder fields, as the exact reader sees them.
    uint32_t buf;  // the last bytes taken, newest lowest
    uint32_t cnt;  // unread bits at the bottom of buf
    uint32_t state;
    uint32_t copy_src;  // ring position
    uint32_t copy_left;
    uint32_t len_more;
};

inline uint64_t load_be64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = swap64(v);
    return v;
}

inline void copy8(uint8_t *to, const uint8_t *from) {
    uint64_t v;
    std::memcpy(&v, from, sizeof v);
    std::memcpy(to, &v, sizeof v);
}

// ---------------------------------------------------------------------------
// Exact reader.

// Reads n (1 to 11) bits, taking source bytes only while fewer than n are
// unread.  On an empty source the bytes already taken stay as unread bits and
// the read is made again on the next call.
inline bool read_bits(Call &c, unsigned n, uint32_t &v) {
    while (c.cnt < n) {
        if (c.src == c.src_end) return false;
        c.buf = ((c.buf << 8) | *c.src++) & 0xFFFFFF;  // at most 18 unread bits
        c.cnt += 8;
    }
    c.cnt -= n;
    v = (c.buf >> c.cnt) & ((1u << n) - 1);
    return true;
}

// The output byte at ring position p: written in this call, or older and then
// still in the ring, which the call has not yet changed.
inline uint8_t history_byte(const Call &c, uint32_t p) {
    const uint32_t next = (c.ring_pos0 + uint32_t(c.op)) & kRingMask;
    uint32_t back = (next - p) & kRingMask;
    if (back == 0) back = uint32_t(kHistorySize);
    return back <= c.op ? c.dst[c.op - back] : c.ring[p];
}

// Outputs one byte; true when it filled the destination.
inline bool put_byte(Call &c, uint8_t v) {
    c.dst[c.op++] = v;
    return c.op == c.dst_count;
}

inline bool copy_byte(Call &c) {
    const uint8_t v = history_byte(c, c.copy_src);
    c.copy_src = (c.copy_src + 1) & kRingMask;
    return put_byte(c, v);
}

// ---------------------------------------------------------------------------
// Fast loop.

// Appends `len` bytes copied from `d` back, for any d from 1 to 2,047 and any
// length.  Needs op + len + 8 <= room: it may write up to 8 bytes past them.
inline void copy_general(const Call &c, size_t op, uint32_t d, size_t len) {
    uint8_t *const dst = c.dst;
    if (d > op) {
        // The first bytes come from before this call's output, still in the ring.
        const size_t from_ring = len < d - op ? len : d - op;
        for (size_t i = 0; i < from_ring; ++i)
            dst[op + i] = c.ring[(c.ring_pos0 + uint32_t(op + i) - d) & kRingMask];
        op += from_ring;
        len -= from_ring;
        if (len == 0) return;
    }
    if (d >= 8) {
        for (size_t i = 0; i < len; i += 8) copy8(dst + op + i, dst + op + i - d);
        return;
    }
    // Short offset: lay down the first 8 bytes one at a time, then the pattern
    // repeats at a stride of 8 or more and can move in words.
    for (size_t i = 0; i < 8; ++i) dst[op + i] = dst[op + i - d];
    const size_t stride = kPatternStride.stride[d];
    for (size_t i = 8; i < len; i += 8) copy8(dst + op + i, dst + op + i - stride);
}

// Runs from a token boundary (state READ_FLAG, at most 7 unread bits) while the
// limits allow.  Leaves in READ_FLAG before a token it does not take, or in
// READ_NIBBLE inside a long length code, with the bytes of the bit buffer that
// hold no unread bit given back to the source.
void fast_loop(Call &c) {
    const uint8_t *in = c.src;
    const uint8_t *const in_start = c.src;
    const uint8_t *const in_end = c.src_end;
    uint8_t *const dst = c.dst;
    const size_t room = c.dst_count;
    const uint32_t ring_pos0 = c.ring_pos0;
    size_t op = c.op;

    // Unread bits sit at the top, the next one in bit 63.  Below the counted
    // bits the buffer holds either zeros or the stream's following bits, so
    // a refill may OR the same bits in again.
    uint64_t bb = c.cnt == 0 ? 0 : uint64_t(c.buf & ((1u << c.cnt) - 1)) << (64 - c.cnt);
    unsigned bitsleft = c.cnt;
    uint32_t copy_src = c.copy_src;          // reduced modulo 2,048 at exit
    uint32_t len_entry = kKeepLenMore;       // entry of the last token that set decomp_len_more
    uint32_t state = READ_FLAG;

    // Tops the buffer up to 56..63 counted bits; needs 8 source bytes.
    auto refill = [&]() {
        bb |= load_be64(in) >> bitsleft;
        in += (63 - bitsleft) >> 3;
        bitsleft |= 56;
    };

    // One literal or copy of up to 22 bytes with an offset of 8 or more that
    // stays inside this call's output.  Needs 21 counted bits and room for 56
    // bytes.  Returns false, having consumed nothing, for any other token.
    // Literal or copy, short or long offset are chosen with masks rather than
    // branches: the token kinds follow no pattern a predictor could learn.
    auto step = [&]() __attribute__((always_inline)) {
        const uint64_t b = bb;
        const uint32_t short_entry = kShortCopyTable.entry[(b >> (64 - kShortHeadBits - 8)) & 0xFF];
        const uint32_t long_entry = kLongCopyTable.entry[(b >> (64 - kLongHeadBits - 8)) & 0xFF];
        const bool is_short = ((b >> 62) & 1) != 0;
        const size_t copy_mask = size_t(0) - size_t(b >> 63);
        uint32_t e = is_short ? short_entry : long_entry;
        e = (e & uint32_t(copy_mask)) | (kLiteralEntry & ~uint32_t(copy_mask));
        const size_t offset = is_short ? uint32_t(b >> 55) & 0x7F : uint32_t(b >> 51) & 0x7FF;
        // A literal's byte is stored in any case (a copy overwrites it).  For a
        // literal the copy below moves the destination's first bytes to 32
        // bytes ahead of the output, where later tokens overwrite them; they
        // were stored long ago, so the loads wait for no recent store.
        dst[op] = uint8_t(b >> 55);
        const size_t at = op + (~copy_mask & 32);
        const size_t d = (offset & copy_mask) | (at & ~copy_mask);
        if ((d < 8) | (d > at) | ((e & kLongLength) != 0)) return false;
        const uint8_t *from = dst + (at - d);
        copy8(dst + at, from);
        copy8(dst + at + 8, from + 8);
        copy8(dst + at + 16, from + 16);
        const unsigned bits = e & 0xFF;
        op += (e >> 8) & 0xFF;
        bb <<= bits;
        bitsleft -= bits;
        copy_src = ((ring_pos0 + uint32_t(op) - uint32_t(d)) & uint32_t(copy_mask)) | (copy_src & ~uint32_t(copy_mask));
        const uint32_t keep_mask = 0u - ((e >> 24) & 1);
        len_entry = (len_entry & keep_mask) | (e & ~keep_mask);
        return true;
    };

    // A copy that step() declined, or an end marker.  Same preconditions as
    // step(); returns false to leave the loop.
    auto rare = [&]() {
        const uint64_t b = bb;
        const bool is_short = ((b >> 62) & 1) != 0;
        const uint32_t e = is_short ? kShortCopyTable.entry[(b >> (64 - kShortHeadBits - 8)) & 0xFF]
                                    : kLongCopyTable.entry[(b >> (64 - kLongHeadBits - 8)) & 0xFF];
        const uint32_t d = is_short ? uint32_t(b >> 55) & 0x7F : uint32_t(b >> 51) & 0x7FF;
        if (d == 0) return false;  // end marker: the exact reader ends the block
        const unsigned bits = e & 0xFF;
        const size_t len = (e >> 8) & 0xFF;
        bb <<= bits;
        bitsleft -= bits;
        copy_general(c, op, d, len);
        op += len;
        copy_src = ring_pos0 + uint32_t(op) - d;
        len_entry = (e & kKeepLenMore) ? len_entry : e;
        if ((e & kLongLength) == 0) return true;
        // 4-bit values follow, each copied as soon as it is read, as the exact
        // reader does; leaving here puts it at READ_NIBBLE with nothing owed.
        for (;;) {
            if (bitsleft < 4) {
                if (in_end - in < 8) {
                    state = READ_NIBBLE;
                    return false;
                }
                refill();
            }
            if (room - op < 15 + kCopySlack) {
                state = READ_NIBBLE;
                return false;
            }
            const uint32_t n = uint32_t(bb >> 60);
            bb <<= 4;
            bitsleft -= 4;
            copy_general(c, op, d, n);
            op += n;
            copy_src = ring_pos0 + uint32_t(op) - d;
            if (n != 15) {
                len_entry = token_entry(0, 0, len_more_after(n, 15), 0);
                return true;
            }
        }
    };

    for (;;) {
        if (in_end - in < 8 || room - op < kFastRoom) break;
        refill();
        if (step() && step()) continue;
        if (!rare()) break;
    }

    // Give back the whole bytes of the buffer; the at most 7 unread bits left
    // are the low bits of the last byte taken.
    in -= bitsleft >> 3;
    bitsleft &= 7;
    const size_t taken = size_t(in - in_start);
    if (taken >= 2)
        c.buf = uint32_t(in[-2]) << 8 | in[-1];
    else if (taken == 1)
        c.buf = ((c.buf << 8) | in[-1]) & 0xFFFF;
    c.cnt = bitsleft;
    c.src = in;
    c.op = op;
    c.copy_src = copy_src & kRingMask;
    if ((len_entry & kKeepLenMore) == 0) {
        c.len_more = (len_entry >> 16) & 0xFF;
        c.copy_left = 0;
    }
    c.state = state;
}

// ---------------------------------------------------------------------------
// The state machine.

uint16_t run(Call &c) {
    uint32_t v = 0;
    for (;;) {
        switch (c.state) {
            case READ_FLAG:
                if (c.src_end - c.src >= 8 && c.dst_count - c.op >= kFastRoom && c.cnt <= 7) {
                    fast_loop(c);
                    if (c.state != READ_FLAG) break;
                }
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
                if (!read_bits(c, c.state == READ_SHORT_OFFSET ? 7 : 11, v)) return CODEC_SOURCE_EMPTY;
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

// Stores the call's last (at most 2,048) output bytes at their ring positions.
void update_ring(uint8_t *ring, uint32_t ring_pos0, const uint8_t *out, size_t n) {
    if (n == 0) return;  // out may then be null
    const size_t keep = n < kHistorySize ? n : kHistorySize;
    const uint8_t *from = out + (n - keep);
    const size_t pos = (ring_pos0 + uint32_t(n - keep)) & kRingMask;
    const size_t first = keep < kHistorySize - pos ? keep : kHistorySize - pos;
    std::memcpy(ring + pos, from, first);
    std::memcpy(ring, from + first, keep - first);
}

}  // namespace
}  // namespace qrv

extern "C" uint16_t codec_decompress(const uint8_t **source, uint8_t **destination, uint16_t *source_count,
                                     uint16_t *destination_count, void *work_area, uint16_t flags) {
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
