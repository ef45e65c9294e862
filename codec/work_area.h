// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// work_area.h - the one place that names every field of the work area.
//
// The work area is a plain byte block with a fixed layout: offsets are bytes
// from its start and 16-bit fields are little-endian on every host.  The
// engines reach fields only through the offsets below and the load/store
// helpers, which copy bytes (memory_access.h), so any alignment of the
// caller's block works and no caller byte is ever accessed through a wider
// type.
#ifndef QRV_CODEC_WORK_AREA_H
#define QRV_CODEC_WORK_AREA_H

#include <cstddef>
#include <cstdint>

#include "format.h"
#include "memory_access.h"
#include "qrvlib.h"

namespace qrv::layout {

inline constexpr std::size_t kHistorySize =
    fmt::kWindowSize;  // both histories, and the ring index range
inline constexpr std::size_t kHistoryMask = kHistorySize - 1;
inline constexpr std::size_t kMirrorSize = 8;

// Compressor region.
inline constexpr std::size_t comp_history = 0x0000;         // 2,048 bytes: b(p) at p mod 2,048
inline constexpr std::size_t comp_history_mirror = 0x0800;  // 8 bytes: copy of history 0..7
// 0x0808..0x081F: never read or written.
// Decompressor region.
inline constexpr std::size_t decomp_ring = 0x0820;  // 2,048 bytes: output n at n mod 2,048
// 0x1020..0x103F: never read or written.
inline constexpr std::size_t chain_links = 0x1040;          // 2,048 x u16
inline constexpr std::size_t hash_heads = 0x2040;           // 2,048 x u16
inline constexpr std::size_t aging_cursor = 0x3040;         // u16
inline constexpr std::size_t comp_candidate_slot = 0x3042;  // u16
inline constexpr std::size_t comp_match_disp = 0x3044;      // u16
inline constexpr std::size_t comp_scratch_a = 0x3046;       // u16
inline constexpr std::size_t decomp_bit_buffer = 0x3048;    // u16
inline constexpr std::size_t comp_resume_state = 0x304A;    // u16
inline constexpr std::size_t decomp_ring_pos = 0x304C;      // u16
inline constexpr std::size_t comp_bit_free = 0x304E;        // u8
inline constexpr std::size_t comp_chunk_byte = 0x304F;      // u8, scratch
inline constexpr std::size_t decomp_bit_count = 0x3050;     // u8
inline constexpr std::size_t decomp_copy_left = 0x3051;     // u8
inline constexpr std::size_t comp_pending_byte = 0x3052;    // u8
inline constexpr std::size_t comp_match_state = 0x3053;     // i8
inline constexpr std::size_t decomp_resume_state = 0x3054;  // u16
inline constexpr std::size_t comp_position = 0x3056;        // u16
inline constexpr std::size_t decomp_copy_src = 0x3058;      // u16
inline constexpr std::size_t comp_scratch_b = 0x305A;       // u16
inline constexpr std::size_t decomp_scratch = 0x305C;       // u16
inline constexpr std::size_t comp_search_left = 0x305E;     // u8
inline constexpr std::size_t comp_bit_accum = 0x305F;       // u8
inline constexpr std::size_t decomp_len_more = 0x3060;      // u8
inline constexpr std::size_t kUsedSize = decomp_len_more + 1;

static_assert(kUsedSize == CODEC_WORK_AREA_SIZE, "layout must end at the documented size");
static_assert(comp_history_mirror == comp_history + kHistorySize);
static_assert(decomp_ring + kHistorySize <= chain_links);
static_assert(chain_links + 2 * kHistorySize == hash_heads);
static_assert(hash_heads + 2 * kHistorySize == aging_cursor);

// Values of comp_resume_state.
enum CompResumeState : uint16_t { BLOCK_START = 0, REFILL = 1 };

// Values of decomp_resume_state.
enum DecompResumeState : uint16_t {
    READ_FLAG = 0,
    READ_LITERAL,
    READ_OFFSET_KIND,
    READ_SHORT_OFFSET,
    READ_LONG_OFFSET,
    COPY_SECOND,
    READ_LENGTH_1,
    COPY_LENGTH_1,
    READ_LENGTH_2,
    COPY_MORE,
    READ_NIBBLE,
};

// Value stored in a head or link that is out of reach of every search: a
// whole window back.
inline constexpr uint16_t kNoPosition = static_cast<uint16_t>(0x10000u - fmt::kWindowSize);
static_assert(kNoPosition == 0xF800);

// Field access.  16-bit fields are little-endian (memory_access.h) at any
// alignment of the caller's block.
inline uint8_t load8(const uint8_t *wa, std::size_t off) {
    return wa[off];
}
inline void store8(uint8_t *wa, std::size_t off, uint8_t v) {
    wa[off] = v;
}
inline uint16_t load16(const uint8_t *wa, std::size_t off) {
    return load_le16(wa + off);
}
inline void store16(uint8_t *wa, std::size_t off, uint16_t v) {
    store_le16(wa + off, v);
}

}  // namespace qrv::layout

#endif  // QRV_CODEC_WORK_AREA_H
