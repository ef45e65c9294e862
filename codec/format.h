// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// format.h - the compressed stream's grammar, each number once.
//
// The stream is a bit sequence, most significant bit first:
//   literal      0, the byte in 8 bits                          9 bits
//   short copy   1, 1, offset in 7 bits (1 to 127), length code
//   long copy    1, 0, offset in 11 bits (1 to 2,047), length code
//   end marker   1, 1, seven 0 bits (a short offset of 0), then 0 bits to
//                the next byte boundary
// Length code of a copy of n bytes (n >= 2): a 2-bit code adds 0 to 2 to the
// base length 2 and ends, or, all ones, adds 3 and asks for a second 2-bit
// code, which does the same and asks, all ones, for 4-bit values; each 4-bit
// value adds itself and, all ones, asks for another.
//
// Everything else here is computed from those widths: the two engines, the
// decoder and its tables, and the parallel compressor's token walk take their
// numbers from this file and spell none themselves.
#ifndef QRV_CODEC_FORMAT_H
#define QRV_CODEC_FORMAT_H

#include <cstdint>

namespace qrv::fmt {

// The history both ends keep: a copy reaches back at most this far.
inline constexpr unsigned kWindowSize = 2048;

// Token fields.
inline constexpr unsigned kFlagBits = 1;  // 0 literal, 1 copy
inline constexpr unsigned kFormBits = 1;  // after a copy's flag: 1 short offset, 0 long
inline constexpr unsigned kByteBits = 8;
inline constexpr unsigned kShortOffsetBits = 7;
inline constexpr unsigned kLongOffsetBits = 11;
inline constexpr unsigned kLiteralBits = kFlagBits + kByteBits;
inline constexpr unsigned kShortHeadBits = kFlagBits + kFormBits + kShortOffsetBits;
inline constexpr unsigned kLongHeadBits = kFlagBits + kFormBits + kLongOffsetBits;
// The flag and form bits of each head, placed above its offset field.
inline constexpr uint32_t kShortHeadPrefix = 0b11u << kShortOffsetBits;
inline constexpr uint32_t kLongHeadPrefix = 0b10u << kLongOffsetBits;
inline constexpr unsigned kShortOffsetMask = (1u << kShortOffsetBits) - 1;
inline constexpr unsigned kLongOffsetMask = (1u << kLongOffsetBits) - 1;
// Distances from this on take the long form.
inline constexpr unsigned kLongFormFrom = kShortOffsetMask + 1;
static_assert(kLongOffsetMask + 1 == kWindowSize, "the long offset spans the window");

// The end marker: a short head with offset 0.
inline constexpr uint32_t kEndMarker = kShortHeadPrefix;
inline constexpr unsigned kEndMarkerBits = kShortHeadBits;

// Length codes.
inline constexpr unsigned kMinCopy = 2;
inline constexpr unsigned kCodeBits = 2;  // the first and second code
inline constexpr unsigned kCodeMore = (1u << kCodeBits) - 1;
inline constexpr unsigned kNibbleBits = 4;  // the values after two all-ones codes
inline constexpr unsigned kNibbleMore = (1u << kNibbleBits) - 1;
// Bytes a copy covers once both 2-bit codes are all ones: its 4-bit values add to it.
inline constexpr unsigned kNibbleBase = kMinCopy + 2 * kCodeMore;
// The longest copies the first code, and the two codes together, settle.
inline constexpr unsigned kFirstCodeMax = kMinCopy + kCodeMore - 1;
inline constexpr unsigned kSecondCodeMax = kNibbleBase - 1;
// The length code of a copy of 2 to 7 bytes and its width: the first code
// alone up to 4 bytes, the first all ones and the second below that from 5.
// For 8 it gives 11 11, the start of the code of every copy of 8 or more.
constexpr unsigned short_length_code(unsigned len) {
    return len <= kFirstCodeMax ? len - kMinCopy
                                : (kCodeMore << kCodeBits) + (len - kMinCopy - kCodeMore);
}
constexpr unsigned short_length_bits(unsigned len) {
    return len <= kFirstCodeMax ? kCodeBits : 2 * kCodeBits;
}
// The start of every code of 8 bytes or more: both codes all ones.
inline constexpr unsigned kLongLengthCode = kCodeMore << kCodeBits | kCodeMore;
inline constexpr unsigned kLongLengthBits = 2 * kCodeBits;
static_assert(short_length_code(kNibbleBase) == kLongLengthCode &&
              short_length_bits(kNibbleBase) == kLongLengthBits);

// The reach of the match finder.  Copies are never written farther back
// than kMaxDistance, less than the window, so that a search may compare
// runs that begin up to kMaxDistance behind a position up to 6 bytes back
// while the ring is refilled ahead of it.  Displacements are 16-bit
// (candidate minus current position): one above kReachLimit is a distance
// of 1 to kMaxDistance - 1, kReachLimit itself kMaxDistance.
inline constexpr unsigned kMaxDistance = 1942;
inline constexpr uint16_t kReachLimit = static_cast<uint16_t>(0x10000u - kMaxDistance);

// The worst case: n literals and the end marker, so a block of n bytes
// never takes more than ceil((kLiteralBits * n + kEndMarkerBits) / 8) bytes.
constexpr unsigned long long max_block_bytes(unsigned long long n) {
    return (kLiteralBits * n + kEndMarkerBits + 7) / 8;
}

static_assert(kLiteralBits == 9 && kShortHeadBits == 9 && kLongHeadBits == 13);
static_assert(kEndMarker == 0x180 && kReachLimit == 0xF86A && kNibbleBase == 8);
static_assert(short_length_code(5) == 0b1100 && short_length_code(7) == 0b1110);

}  // namespace qrv::fmt

#endif  // QRV_CODEC_FORMAT_H
