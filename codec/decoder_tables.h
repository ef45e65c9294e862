// decoder_tables.h - constant tables of the decompressor's fast loop.
//
// A copy token is its flag and offset form (2 bits), its offset (7 or 11 bits)
// and a length code.  The first 8 bits of the length code settle every length
// from 2 to 22; only the prefix 1111 1111 (23 bytes and more) asks for further
// 4-bit values.  So one lookup on the 8 bits after the offset gives the whole
// token's size in bits, its output length and what it leaves in
// decomp_len_more, and the fast loop needs no branch on the length code.
#ifndef QRV_CODEC_DECODER_TABLES_H
#define QRV_CODEC_DECODER_TABLES_H

#include <cstdint>

namespace qrv::dec {

// Entry layout:
//   bits 0..7    bits of the whole token (flag, offset form, offset, length code)
//   bits 8..15   bytes the token appends to the output
//   bits 16..23  decomp_len_more once the token is done
//   kKeepLenMore the token leaves decomp_len_more and decomp_copy_left alone
//                (a literal, and a copy of 2 whose only length code is 00)
//   kLongLength  the length code is 1111 1111 and goes on in 4-bit values; the
//                entry then covers the code's first 8 bits and 23 bytes, and
//                decomp_len_more is 0 (the last value read was 1111)
inline constexpr uint32_t kKeepLenMore = 1u << 24;
inline constexpr uint32_t kLongLength = 1u << 25;

inline constexpr unsigned kShortHeadBits = 9;   // 1, 1, 7-bit offset
inline constexpr unsigned kLongHeadBits = 13;   // 1, 0, 11-bit offset
inline constexpr unsigned kLongLengthBase = 23;  // bytes covered by 11 11 1111

constexpr uint32_t token_entry(unsigned bits, unsigned length, unsigned len_more, uint32_t marks) {
    return bits | length << 8 | (len_more & 0xFF) << 16 | marks;
}

inline constexpr uint32_t kLiteralEntry = token_entry(9, 1, 0, kKeepLenMore);

// decomp_len_more after a length code whose last part is `value` out of the
// all-ones value `ones`: a final 0 follows an all-ones part, which left 0.
constexpr unsigned len_more_after(unsigned value, unsigned ones) { return value == 0 ? 0 : value - ones; }

struct LengthTable {
    alignas(64) uint32_t entry[256];
};

// Entries for a copy whose length code starts `head_bits` after the token's
// start, indexed by the 8 bits that follow the offset.
constexpr LengthTable make_length_table(unsigned head_bits) {
    LengthTable t{};
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned c1 = x >> 6, c2 = (x >> 4) & 3, n = x & 15;
        if (c1 < 3) {
            t.entry[x] = token_entry(head_bits + 2, 2 + c1, c1 == 0 ? 0 : c1 - 3, c1 == 0 ? kKeepLenMore : 0);
        } else if (c2 < 3) {
            t.entry[x] = token_entry(head_bits + 4, 5 + c2, len_more_after(c2, 3), 0);
        } else if (n < 15) {
            t.entry[x] = token_entry(head_bits + 8, 8 + n, len_more_after(n, 15), 0);
        } else {
            t.entry[x] = token_entry(head_bits + 8, kLongLengthBase, 0, kLongLength);
        }
    }
    return t;
}

inline constexpr LengthTable kShortCopyTable = make_length_table(kShortHeadBits);
inline constexpr LengthTable kLongCopyTable = make_length_table(kLongHeadBits);

// Distances that a copy with an offset below 8 repeats after its first 8
// bytes: the smallest multiple of the offset that is at least 8, and at most
// 8 + offset, so that every byte it reads already holds the repeated pattern.
struct PatternStride {
    uint8_t stride[8];
};
constexpr PatternStride make_pattern_stride() {
    PatternStride p{};
    for (unsigned d = 1; d < 8; ++d) p.stride[d] = uint8_t((8 + d - 1) / d * d);
    return p;
}
inline constexpr PatternStride kPatternStride = make_pattern_stride();

}  // namespace qrv::dec

#endif  // QRV_CODEC_DECODER_TABLES_H
