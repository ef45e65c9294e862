// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// compressor_state.h - what code above the codec may know of a compressor
// between two calls, read from its work area.
//
// The parallel compressor joins two parses at a point where both stand
// between tokens; it needs to know whether a call left the compressor inside
// a block, whether a match was open, and how many bits wait in the partial
// output byte.  This is that view, and nothing more: the field offsets stay
// in work_area.h.
#ifndef QRV_CODEC_COMPRESSOR_STATE_H
#define QRV_CODEC_COMPRESSOR_STATE_H

#include <cstdint>

#include "work_area.h"

namespace qrv {

struct CompressorState {
    bool inside_block;  // the next call goes on in the block (resume state REFILL)
    bool scanning;  // no match open: the last byte taken is pending, every token before it written
    unsigned free_bits;  // free bit positions of the partial output byte, 1 to 8 (8: none waits)
};

inline CompressorState compressor_state(const void *work_area) {
    const auto *w = static_cast<const uint8_t *>(work_area);
    return {layout::load16(w, layout::comp_resume_state) == layout::REFILL,
            layout::load8(w, layout::comp_match_state) == 0,
            layout::load8(w, layout::comp_bit_free)};
}

}  // namespace qrv

#endif  // QRV_CODEC_COMPRESSOR_STATE_H
