// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parse_record.h - what a segment's parse did over a range of positions, read
// back from its own output (parse_walker.h) and compared by the stitch
// condition (stitch.h).
//
// Positions are offsets in the block.  A parse stands at a "scan point" q
// when it is in match state 0 with byte q - 1 pending and every token before
// it complete: the next token starts at q - 1.  It has "inserted" p when the
// pair that ends at p entered the hash chains.  Both follow from the tokens
// and the mode: each scan point x is inserted, a literal moves on to x + 1,
// a copy of n bytes from x - 1 ends at e = x - 1 + n and moves on to e + 1,
// after inserting e (mode 1) or e - L + 2 to e with L = min(n, 8) (mode 2).
#ifndef QRV_PARALLEL_PARSE_RECORD_H
#define QRV_PARALLEL_PARSE_RECORD_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrv::parallel {

struct ParseRecord {
    std::uint64_t lo = 0;  // the positions [lo, hi) are recorded
    std::uint64_t hi = 0;
    std::vector<std::uint8_t> marks;  // per position: kScanPoint | kInserted
    std::vector<std::uint64_t> bit;   // per scan point: the bit offset of its token in the output

    static constexpr std::uint8_t kScanPoint = 1;
    static constexpr std::uint8_t kInserted = 2;

    void reset(std::uint64_t from, std::uint64_t to) {
        lo = from;
        hi = to > from ? to : from;
        marks.assign(static_cast<std::size_t>(hi - lo), 0);
        bit.assign(static_cast<std::size_t>(hi - lo), 0);
    }
    bool covers(std::uint64_t p) const { return p >= lo && p < hi; }
};

}  // namespace qrv::parallel

#endif  // QRV_PARALLEL_PARSE_RECORD_H
