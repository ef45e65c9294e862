// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// decoder_entry.cpp - starting the decompressor inside a stream, and reading
// where it stands (decoder_entry.h).
#include "decoder_entry.h"

#include <cstring>

#include "compiler.h"
#include "work_area.h"

namespace qrv {

using namespace layout;

void decoder_start_at(void *work_area, const std::uint8_t *history, std::uint8_t byte,
                      unsigned unread_bits) {
    auto *area = static_cast<std::uint8_t *>(work_area);
    // With the ring position at 0, the byte d back is ring[2,048 - d]: the
    // history goes in oldest first.
    std::memcpy(area + decomp_ring, history, kHistorySize);
    store16(area, decomp_ring_pos, 0);
    // The byte is the last one taken, its low bits the unread ones: the
    // decoder reads the next bit at position bit_count - 1 of the buffer, so
    // the bits above the count are never read and may stay as they are.  A
    // count above a byte cannot come from a stream position (callers pass
    // 8 - bit % 8, or 0 at a byte boundary).
    QRV_ASSERT(unread_bits <= 8);
    QRV_ASSERT(history != nullptr);
    store16(area, decomp_bit_buffer, byte);
    store8(area, decomp_bit_count, std::uint8_t(unread_bits > 8 ? 8 : unread_bits));
    store16(area, decomp_resume_state, READ_FLAG);
    store8(area, decomp_copy_left, 0);
    store8(area, decomp_len_more, 0);
    store16(area, decomp_copy_src, 0);
}

DecoderPoint decoder_point(const void *work_area) {
    const auto *area = static_cast<const std::uint8_t *>(work_area);
    const unsigned state = load16(area, decomp_resume_state);
    DecoderPoint p;
    p.unread_bits = load8(area, decomp_bit_count);
    p.token_boundary = state == READ_FLAG;
    // The states from COPY_SECOND on are the ones of a copy whose offset is
    // read and whose length is not yet done (work_area.h lists them in token
    // order, and READ_NIBBLE is the last).
    static_assert(COPY_SECOND > READ_LONG_OFFSET && READ_NIBBLE == COPY_SECOND + 5);
    p.copy_open = state >= COPY_SECOND && state <= READ_NIBBLE;
    return p;
}

void decoder_history(const void *work_area, std::uint8_t *history) {
    const auto *area = static_cast<const std::uint8_t *>(work_area);
    const std::size_t pos = load16(area, decomp_ring_pos) & kHistoryMask;
    std::memcpy(history, area + decomp_ring + pos, kHistorySize - pos);
    std::memcpy(history + (kHistorySize - pos), area + decomp_ring, pos);
}

}  // namespace qrv
