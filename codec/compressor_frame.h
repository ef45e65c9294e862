// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// compressor_frame.h - what both compressor engines share around their byte
// loops: the 16-byte reserve, the chunk rule of the refill and the policy the
// mode bits select.
//
// Room is tested once per chunk, against an output limit kReserve bytes short
// of the destination's end.  From a room test that passes to the next test,
// or to the block's end, a chunk of n bytes stores at most
// ceil((9n + 33) / 8) bytes: 9 bits per byte taken, what a pending copy still
// owes (at most 17 bits), the end marker and its padding.  For n = kChunkMax
// that is 113 = 97 + 16, so the reserve is never exceeded.
#ifndef QRV_CODEC_COMPRESSOR_FRAME_H
#define QRV_CODEC_COMPRESSOR_FRAME_H

#include <cstdint>

#include "compiler.h"
#include "format.h"
#include "match_finder.h"
#include "qrvlib.h"

namespace qrv {

inline constexpr unsigned kChunkMax = 96;
inline constexpr unsigned kChunkMin = 8;
inline constexpr unsigned kReserve = 16;
// Chunks this small age one head per refill for the rest of the call.
inline constexpr unsigned kSmallChunk = 24;
// The most bits a pending copy still owes: a long head and its length code.
inline constexpr unsigned kMaxOwedBits = fmt::kLongHeadBits + fmt::kLongLengthBits;
// The reserve's bound: bytes stored from a passing room test on for n bytes
// taken, what they owe, the end marker and the padding (at most 7 bits).
constexpr unsigned stored_bound(unsigned n) {
    return (fmt::kLiteralBits * n + kMaxOwedBits + fmt::kEndMarkerBits + 7 + 7) / 8;
}
static_assert(kMaxOwedBits + fmt::kEndMarkerBits + 7 == 33);
static_assert(stored_bound(kChunkMax) == kChunkMax + 1 + kReserve);

// The chunk a refill takes with `room` bytes before the output limit (at
// least 1): 96 while the room is above 96, else room - room / 8, at least 8.
// A chunk of 24 or less sets one head of aging per refill.
QRV_INLINE unsigned chunk_for_room(unsigned room, unsigned &aging_step) {
    if (room > kChunkMax) return kChunkMax;
    unsigned chunk = room - room / 8;
    if (chunk < kChunkMin) chunk = kChunkMin;
    if (chunk <= kSmallChunk) aging_step = 1;
    return chunk;
}

// A copy of 8 bytes or more counts its further bytes in groups of
// fmt::kNibbleMore, each written as one all-ones 4-bit value; its match state
// is the bytes of the open group less kGroup (-15 to -1), so that state +
// kGroup is the final 4-bit value.
inline constexpr int kGroup = static_cast<int>(fmt::kNibbleMore);
inline constexpr int8_t kLongMatchStart = -kGroup;

// The two ways a call stops inside a block, as both engines take them: each
// adds its status bits and answers whether the block ends here (else the
// state is saved at REFILL and the call returns).
// The source is used up: a byte is needed and none is left.
QRV_INLINE bool block_ends_at_source_end(uint8_t flags, uint16_t &status) {
    if (!(flags & CODEC_END_BLOCK)) return false;
    status |= CODEC_SOURCE_EMPTY;
    return true;
}
// The destination is full: a room test found the cursor at the output limit.
QRV_INLINE bool block_ends_when_full(uint8_t flags, uint16_t source_left, uint16_t &status) {
    status |= CODEC_DEST_FULL;
    if (source_left == 0) {
        status |= CODEC_SOURCE_EMPTY;
        if (flags & CODEC_END_BLOCK) return true;
    }
    return (flags & CODEC_END_WHEN_FULL) != 0;
}

// What is inserted into the chains after a copy, from a call's mode bits.
QRV_INLINE AfterMatchPolicy policy_from_flags(uint8_t flags) {
    if (flags & CODEC_MODE_2) return AfterMatchPolicy::All;
    if (flags & CODEC_MODE_1) return AfterMatchPolicy::Last;
    return AfterMatchPolicy::None;
}

}  // namespace qrv

#endif  // QRV_CODEC_COMPRESSOR_FRAME_H
