// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// bit_writer.h - the compressor's output bits, most significant bit first.
//
// Bits collect at the top of a 64-bit accumulator.  Every put stores the whole
// accumulator as eight bytes into a staging area on the caller's stack and
// moves on by the bytes it completed, so no put has a branch; the bytes past
// the completed ones are junk that the next put overwrites.  The staged bytes
// go to the destination in one copy (`commit`), which the engine makes when
// the stage fills and before returning (its room tests count the staged bytes
// as stored): the destination only ever receives completed bytes, exactly
// those that a writer storing each byte as soon as it is complete would
// store.  Between calls the partial byte lives in the work area as
// `comp_bit_accum` / `comp_bit_free`.
#ifndef QRV_CODEC_BIT_WRITER_H
#define QRV_CODEC_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compiler.h"
#include "memory_access.h"

namespace qrv {

// Staged bytes between two commits.  The engine commits at a refill once
// kCommitAt bytes are staged (and before it returns).  From one refill to the
// next, or to the block's end, at most 119 bytes are stored (a chunk of 96
// whose copies run 6 bytes into the next one), so a put begins below
// kCommitAt + 119 = 375 and its 8-byte store ends within kStageBytes + 8.
// Committing rarely keeps the copy from reading bytes that overlapping 8-byte
// stores have only just written.
inline constexpr unsigned kStageBytes = 384;
inline constexpr unsigned kCommitAt = kStageBytes - 128;

// The one put: appends the low `count` bits of `value` (count 1 to 17; higher
// bits of value 0) to the accumulator whose top `held` bits are unstored
// output, stores all 8 bytes at `staged` and steps over the completed ones.
// BitWriter::put calls it on its fields, the scan loop on its own locals.
QRV_INLINE void put_bits(uint64_t &acc, unsigned &held, uint8_t *&staged, uint32_t value,
                         unsigned count) {
    held += count;
    acc |= uint64_t{value} << (64u - held);
    store_be64(staged, acc);
    staged += held / 8u;
    acc <<= held & ~7u;
    held &= 7u;
}

struct BitWriter {
    uint64_t acc = 0;           // the top `held` bits are unstored output, the rest are 0
    unsigned held = 0;          // below 8 between puts
    uint8_t *out = nullptr;     // where the next committed byte goes
    uint8_t *stage = nullptr;   // the staging area: kStageBytes + 8
    uint8_t *staged = nullptr;  // the next staged byte
#if QRV_ASSERTS_ON
    uint8_t *limit = nullptr;  // the destination's end: no commit passes it
#endif

    // Resumes a partial byte of `8 - bit_free` bits held from its top bit
    // down, writing to `dst`, which ends at `dst_end`.
    void resume(uint8_t *dst, [[maybe_unused]] uint8_t *dst_end, uint8_t *stage_area,
                uint8_t bit_accum, uint8_t bit_free) {
        out = dst;
#if QRV_ASSERTS_ON
        limit = dst_end;
#endif
        stage = stage_area;
        staged = stage_area;
        // 1 to 8 pass unchanged; any other value, from a work area that never
        // went through codec_init, is taken into that range, so that no shift
        // below goes out of range.
        bit_free = static_cast<uint8_t>(((bit_free - 1u) & 7u) + 1u);
        held = 8u - bit_free;
        acc = uint64_t{static_cast<uint8_t>(bit_accum >> bit_free << bit_free)} << 56;
    }

    // Appends the low `count` bits of `value` (count 1 to 17; higher bits of value 0).
    QRV_INLINE void put(uint32_t value, unsigned count) {
        QRV_ASSERT(static_cast<std::size_t>(staged - stage) <= kStageBytes);
        put_bits(acc, held, staged, value, count);
    }

    // Moves the staged bytes to the destination.
    QRV_INLINE void commit() {
        const auto n = static_cast<std::size_t>(staged - stage);
        QRV_ASSERT(n <= static_cast<std::size_t>(limit - out));
        std::memcpy(out, stage, n);
        out += n;
        staged = stage;
    }

    // Commits when the stage may not hold another chunk.
    QRV_INLINE void commit_if_full() {
        if (static_cast<std::size_t>(staged - stage) >= kCommitAt) commit();
    }

    // Where the next byte goes once committed.
    uint8_t *cursor() const {
        return out + (staged - stage);
    }

    // Fills the partial byte with zero bits and commits everything.
    void pad_and_store() {
        if (held != 0) put(0, 8 - held);
        commit();
    }

    // The partial byte in the work area's form: bits from the top down, zeros below.
    uint8_t partial_byte() const {
        return static_cast<uint8_t>(acc >> 56);
    }
    uint8_t free_bits() const {
        return static_cast<uint8_t>(8 - held);
    }
};

}  // namespace qrv

#endif  // QRV_CODEC_BIT_WRITER_H
