// decoder_tables.h - constant tables of the decompressor's fast loop.
//
// The fast loop finds where the next token starts with one table load: the
// first 13 bits of a literal or of a copy with a short offset settle the
// token's size in bits (a short copy's length code starts at bit 9, and its
// first 4 bits tell whether it is 2, 4 or 8 bits long).  A copy with a long
// offset is settled by the 8 bits at bit 13 instead, looked up in a second
// table at the same time; a conditional move picks the entry.  The only
// length codes these entries do not settle are those that go on past their
// first 8 bits (11 11 1111, 23 bytes and more), which the loop leaves to its
// slow path.
#ifndef QRV_CODEC_DECODER_TABLES_H
#define QRV_CODEC_DECODER_TABLES_H

#include <cstdint>

namespace qrv::dec {

// Entry layout:
//   bits 0..5    bits of the whole token (flag, offset form, offset, length code)
//   bits 8..12   bytes the token appends, not counting a final 4-bit value
//   bits 16..26  the copy's offset (head table only; 0 for a literal)
//   kKeepLenMore the token leaves decomp_len_more and decomp_copy_left alone
//                (a literal, and a copy of 2 whose only length code is 00)
//   bits 28..31  15 when the token's last 4 bits are a 4-bit value that the
//                loop must add to the length (15 there: the code goes on)
inline constexpr uint32_t kKeepLenMore = 1u << 27;
inline constexpr unsigned kOffsetShift = 16;
inline constexpr unsigned kNibbleMaskShift = 28;

inline constexpr unsigned kHeadIndexBits =
    13;  // flag, offset form, 7 or 11 offset bits, up to 4 code bits
inline constexpr unsigned kLongCodeShift =
    43;  // the 8 code bits after a long offset, from the top of 64
inline constexpr unsigned kShortNibbleShift = 47;  // the 4 bits at bit 13, from the top of 64
inline constexpr unsigned kShortHeadBits = 9;      // 1, 1, 7-bit offset
inline constexpr unsigned kLongHeadBits = 13;      // 1, 0, 11-bit offset
inline constexpr unsigned kLiteralBits = 9;        // 0, 8-bit byte
inline constexpr unsigned kNibbleBase = 8;         // bytes covered by 11 11 before the 4-bit value
// The longest token an entry settles: a long head and 8 code bits.  The fast
// loop takes a token only with at least this many counted bits.
inline constexpr unsigned kMaxTokenBits = kLongHeadBits + 8;
// The most bytes a token settled by an entry appends when its final 4-bit
// value is below 15: 11 11 and then 14.
inline constexpr unsigned kMaxSettledLength = kNibbleBase + 14;

constexpr uint32_t token_entry(unsigned bits, unsigned length, unsigned offset, uint32_t marks) {
    return bits | length << 8 | offset << kOffsetShift | marks;
}

inline constexpr uint32_t kNibbleMark = 15u << kNibbleMaskShift;

// decomp_len_more after a length code whose last part is `value` out of the
// all-ones value `ones`: a final 0 follows an all-ones part, which left 0.
constexpr unsigned len_more_after(unsigned value, unsigned ones) {
    return value == 0 ? 0 : value - ones;
}

// Indexed by the first 13 bits of a token.  For a literal and a short-offset
// copy the entry is complete (a short copy's first 4 code bits are in the
// index; a final 4-bit value sits at bit 13, kShortNibbleShift); for a
// long-offset copy only its offset field counts.
struct HeadTable {
    alignas(64) uint32_t entry[1u << kHeadIndexBits];
};
constexpr HeadTable make_head_table() {
    HeadTable t{};
    for (unsigned x = 0; x < (1u << kHeadIndexBits); ++x) {
        if ((x >> 12) == 0) {
            t.entry[x] = token_entry(kLiteralBits, 1, 0, kKeepLenMore);
        } else if (((x >> 11) & 1) == 0) {
            t.entry[x] = token_entry(0, 0, x & 0x7FF, 0);
        } else {
            const unsigned offset = (x >> 4) & 0x7F, c1 = (x >> 2) & 3, c2 = x & 3;
            if (c1 < 3)
                t.entry[x] =
                    token_entry(kShortHeadBits + 2, 2 + c1, offset, c1 == 0 ? kKeepLenMore : 0);
            else if (c2 < 3)
                t.entry[x] = token_entry(kShortHeadBits + 4, 5 + c2, offset, 0);
            else
                t.entry[x] = token_entry(kShortHeadBits + 8, kNibbleBase, offset, kNibbleMark);
        }
    }
    return t;
}

// Indexed by the 8 bits after a long offset: complete but for the offset.  A
// code that goes on past these 8 bits carries the nibble mark: its bits 13 to
// 16 from the token's start are then 1111, as a short copy's final value 15
// is, so one test catches both.
struct LongCopyTable {
    alignas(64) uint32_t entry[256];
};
constexpr LongCopyTable make_long_copy_table() {
    LongCopyTable t{};
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned c1 = x >> 6, c2 = (x >> 4) & 3, n = x & 15;
        if (c1 < 3)
            t.entry[x] = token_entry(kLongHeadBits + 2, 2 + c1, 0, c1 == 0 ? kKeepLenMore : 0);
        else if (c2 < 3)
            t.entry[x] = token_entry(kLongHeadBits + 4, 5 + c2, 0, 0);
        else if (n < 15)
            t.entry[x] = token_entry(kLongHeadBits + 8, kNibbleBase + n, 0, 0);
        else
            t.entry[x] = token_entry(kLongHeadBits + 8, kNibbleBase, 0, kNibbleMark);
    }
    return t;
}

inline constexpr HeadTable kHeadTable = make_head_table();
inline constexpr LongCopyTable kLongCopyTable = make_long_copy_table();

// What the fast loop takes on trust from an entry, checked once here: its bit
// count fits the counted bits it demands (kMaxTokenBits), its length fits the
// room it has checked (kMaxSettledLength, or the nibble base when a final
// 4-bit value is still to be added), and exactly the head entries of long
// copies count no bits (the conditional move in token_entry_of picks the
// second table on that alone).  A literal's entry keeps decomp_len_more and
// holds offset 0, so the offset test lets it through as a copy of nothing.
constexpr bool entry_in_bounds(uint32_t e) {
    const unsigned bits = e & 63, length = (e >> 8) & 31, mark = e >> kNibbleMaskShift;
    if (bits == 0 || bits > kMaxTokenBits) return false;
    if (mark != 0 && mark != 15) return false;
    return mark == 15 ? length == kNibbleBase : length <= kMaxSettledLength;
}
constexpr bool head_table_in_bounds() {
    for (unsigned x = 0; x < (1u << kHeadIndexBits); ++x) {
        const uint32_t e = kHeadTable.entry[x];
        const bool literal = (x >> 12) == 0, long_copy = !literal && ((x >> 11) & 1) == 0;
        if (long_copy) {
            if ((e & 63) != 0 || ((e >> kOffsetShift) & 0x7FF) != (x & 0x7FF)) return false;
            continue;
        }
        if (!entry_in_bounds(e)) return false;
        if (literal && (e != token_entry(kLiteralBits, 1, 0, kKeepLenMore))) return false;
        if (!literal && ((e >> kOffsetShift) & 0x7FF) != ((x >> 4) & 0x7F)) return false;
    }
    return true;
}
constexpr bool long_copy_table_in_bounds() {
    for (unsigned x = 0; x < 256; ++x) {
        const uint32_t e = kLongCopyTable.entry[x];
        if (!entry_in_bounds(e) || ((e >> kOffsetShift) & 0x7FF) != 0) return false;
    }
    return true;
}
static_assert(head_table_in_bounds());
static_assert(long_copy_table_in_bounds());

// decomp_len_more after the copy token at the top of b, or -1 when the token
// leaves it alone (a literal, or a copy of 2).
constexpr int len_more_of(uint64_t b) {
    if ((b >> 63) == 0) return -1;
    const unsigned head_bits = ((b >> 62) & 1) != 0 ? kShortHeadBits : kLongHeadBits;
    const unsigned code = unsigned(b >> (56 - head_bits)) & 0xFF;
    const unsigned c1 = code >> 6, c2 = (code >> 4) & 3, n = code & 15;
    if (c1 == 0) return -1;
    if (c1 < 3) return int((c1 - 3) & 0xFF);
    if (c2 < 3) return int(len_more_after(c2, 3) & 0xFF);
    return int(len_more_after(n, 15) & 0xFF);
}

// Step at which a copy with an offset d below 8 can store one 8-byte word of
// its repeated pattern again and again: the largest multiple of d up to 8.
struct PatternStride {
    uint8_t stride[8];
};
constexpr PatternStride make_pattern_stride() {
    PatternStride p{};
    for (unsigned d = 1; d < 8; ++d) p.stride[d] = uint8_t(8 / d * d);
    return p;
}
inline constexpr PatternStride kPatternStride = make_pattern_stride();

// A stride keeps the pattern in phase (a multiple of d), leaves no gap between
// two 8-byte stores (at most 8) and moves on (at least d, so never 0): the
// stores of copy_general() then cover the copy without a hole.  Offset 0 has
// no stride; no copy with offset 0 ever reaches the pattern store.
constexpr bool pattern_strides_in_bounds() {
    for (unsigned d = 1; d < 8; ++d) {
        const unsigned s = kPatternStride.stride[d];
        if (s % d != 0 || s < d || s > 8) return false;
    }
    return true;
}
static_assert(pattern_strides_in_bounds());

}  // namespace qrv::dec

#endif  // QRV_CODEC_DECODER_TABLES_H
