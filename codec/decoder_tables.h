// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// decoder_tables.h - constant tables of the decompressor's fast loop.
//
// A copy's length code starts right after its offset, at bit 9 of the token
// (short offset) or bit 13 (long offset), and its first 8 bits settle it: 2,
// 4 or 8 bits long, and the copy's length unless the code goes on past them
// (11 11 1111, 23 bytes and more).  The fast loop looks the 8 bits at both
// places up at once, in one table each, and picks the entry with conditional
// moves on the token's first two bits (a literal takes a fixed entry).  Both
// tables together take 2 KB, well inside a first-level cache.
#ifndef QRV_CODEC_DECODER_TABLES_H
#define QRV_CODEC_DECODER_TABLES_H

#include <cstdint>

#include "format.h"

namespace qrv::dec {

// Entry layout:
//   bits 0..5    bits of the whole token (flag, offset form, offset, length code)
//   bits 8..15   bytes the token appends (23 for a code that goes on); the
//                whole byte, so that one byte move extracts it
//   kKeepLenMore the token leaves decomp_len_more and decomp_copy_left alone
//                (a literal, and a copy of 2 whose only length code is 00)
//   kGoesOn      the length code goes on past its first 8 bits in 4-bit values
inline constexpr uint32_t kKeepLenMore = 1u << 27;
inline constexpr uint32_t kGoesOn = 1u << 28;
inline constexpr unsigned kLengthShift = 8;

using fmt::kLiteralBits;
using fmt::kLongHeadBits;
using fmt::kNibbleBase;  // bytes covered by 11 11 before the 4-bit value
using fmt::kShortHeadBits;
// Positions of the 8 code bits after a short and a long head, as shifts from
// the top of 64 bits.
inline constexpr unsigned kShortCodeShift = 64 - kShortHeadBits - 8;
inline constexpr unsigned kLongCodeShift = 64 - kLongHeadBits - 8;
// The longest token an entry settles: a long head and 8 code bits.  The fast
// loop takes a token only with at least this many counted bits.
inline constexpr unsigned kMaxTokenBits = kLongHeadBits + 8;
// The most bytes a token settled by an entry appends: 11 11 and then 14.
inline constexpr unsigned kMaxSettledLength = kNibbleBase + fmt::kNibbleMore - 1;
// What a code that goes on appends before its next 4-bit value: 11 11 1111.
inline constexpr unsigned kGoesOnLength = kNibbleBase + fmt::kNibbleMore;

constexpr uint32_t token_entry(unsigned bits, unsigned length, uint32_t marks) {
    return bits | length << kLengthShift | marks;
}

// The entry of a literal, which no table holds.
inline constexpr uint32_t kLiteralEntry = token_entry(kLiteralBits, 1, kKeepLenMore);

// Indexed by the 8 bits after a head of head_bits.
struct CopyTable {
    alignas(64) uint32_t entry[256];
};
constexpr CopyTable make_copy_table(unsigned head_bits) {
    CopyTable t{};
    for (unsigned x = 0; x < 256; ++x) {
        using namespace fmt;
        const unsigned c1 = x >> 6, c2 = (x >> 4) & kCodeMore, n = x & kNibbleMore;
        constexpr unsigned kBoth = 2 * kCodeBits, kAll = kBoth + kNibbleBits;
        if (c1 < kCodeMore)
            t.entry[x] =
                token_entry(head_bits + kCodeBits, kMinCopy + c1, c1 == 0 ? kKeepLenMore : 0);
        else if (c2 < kCodeMore)
            t.entry[x] = token_entry(head_bits + kBoth, kMinCopy + kCodeMore + c2, 0);
        else if (n < kNibbleMore)
            t.entry[x] = token_entry(head_bits + kAll, kNibbleBase + n, 0);
        else
            t.entry[x] = token_entry(head_bits + kAll, kGoesOnLength, kGoesOn);
    }
    return t;
}

// Both tables in one object: the fast loop reaches both from one base
// address, which saves it a register.
struct CopyTables {
    CopyTable short_head;
    CopyTable long_head;
};
inline constexpr CopyTables kCopyTables{make_copy_table(kShortHeadBits),
                                        make_copy_table(kLongHeadBits)};
inline constexpr const CopyTable &kShortCopyTable = kCopyTables.short_head;
inline constexpr const CopyTable &kLongCopyTable = kCopyTables.long_head;

// What the fast loop takes on trust from an entry, checked once here: its bit
// count fits the counted bits it demands (kMaxTokenBits), its length fits the
// room it has checked (kMaxSettledLength; a code that goes on is never taken
// by the one-token step).
constexpr bool entry_in_bounds(uint32_t e) {
    const unsigned bits = e & 63, length = (e >> kLengthShift) & 0xFF;
    if (bits == 0 || bits > kMaxTokenBits) return false;
    if ((e & kGoesOn) != 0) return length == kGoesOnLength;
    return length >= 1 && length <= kMaxSettledLength;
}
constexpr bool copy_tables_in_bounds() {
    if (!entry_in_bounds(kLiteralEntry)) return false;
    for (unsigned x = 0; x < 256; ++x) {
        if (!entry_in_bounds(kShortCopyTable.entry[x])) return false;
        if (!entry_in_bounds(kLongCopyTable.entry[x])) return false;
    }
    return true;
}
static_assert(copy_tables_in_bounds());

// decomp_len_more after a length code whose last part is `value` out of the
// all-ones value `ones`: a final 0 follows an all-ones part, which left 0.
constexpr unsigned len_more_after(unsigned value, unsigned ones) {
    return value == 0 ? 0 : value - ones;
}

// decomp_len_more after the copy token at the top of b, or -1 when the token
// leaves it alone (a literal, or a copy of 2).
constexpr int len_more_of(uint64_t b) {
    if ((b >> 63) == 0) return -1;
    const unsigned head_bits = ((b >> 62) & 1) != 0 ? kShortHeadBits : kLongHeadBits;
    const unsigned code = unsigned(b >> (56 - head_bits)) & 0xFF;
    const unsigned c1 = code >> 6, c2 = (code >> 4) & fmt::kCodeMore, n = code & fmt::kNibbleMore;
    if (c1 == 0) return -1;
    if (c1 < fmt::kCodeMore) return int((c1 - fmt::kCodeMore) & 0xFF);
    if (c2 < fmt::kCodeMore) return int(len_more_after(c2, fmt::kCodeMore) & 0xFF);
    return int(len_more_after(n, fmt::kNibbleMore) & 0xFF);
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
