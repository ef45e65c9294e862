// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parse_record.h - what a segment's parse did over a range of positions, read
// back from its own output, and the condition under which two parses may be
// joined.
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

#include "format.h"

namespace qrv::parallel {

// Two parses that stand at the same scan point q and have inserted the same
// positions in [q - kStitchWindow, q) write the same tokens from q - 1 on.
// Searches reach fmt::kMaxDistance positions back; the window also covers the
// first byte of the farthest pair (docs/parallel-compression.md).
inline constexpr std::uint64_t kStitchWindow = fmt::kMaxDistance + 1;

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

// The first q in [first, last) at which both parses stand at a scan point and
// have inserted the same positions over [q - kStitchWindow, q); `last` when
// there is none.  Both records cover [first - kStitchWindow, last).
std::uint64_t find_stitch(const ParseRecord &earlier, const ParseRecord &later, std::uint64_t first,
                          std::uint64_t last);

// Follows the tokens of one parse through its output, from its first scan
// point on, and marks what it did in up to two records.  Stops before a token
// whose bits are not all in the output yet and goes on from there when called
// again with more output.
class ParseWalker {
  public:
    // The parse starts at block position `start` (taken without insertion);
    // the mode comes from the codec flags.
    ParseWalker(std::uint64_t start, std::uint16_t flags);
    // Walks the output up to byte `end` (readable up to 8 bytes further),
    // up to the first scan point at or past `stop`; `output` holds the bytes
    // from `first_byte` on (the ones before it were written out already).
    // Returns false once the end marker has been read.
    bool walk(const std::uint8_t *output, std::uint64_t first_byte, std::uint64_t end,
              ParseRecord *a, ParseRecord *b, std::uint64_t stop = ~std::uint64_t{0});
    // Goes on from the scan point x, whose token starts at bit `bit`, past
    // tokens not walked (they end before x, so they mark nothing at or
    // after x).
    void restart(std::uint64_t x, std::uint64_t bit) {
        x_ = x;
        bit_ = bit;
        open_long_ = false;
    }
    // Bits of the tokens walked so far, and the scan point after them.
    std::uint64_t bit_position() const { return bit_; }
    std::uint64_t scan_point() const { return x_; }
    bool ended() const { return ended_; }
    // The first bit the walk still has to read: the output before its byte
    // is no longer needed.
    std::uint64_t needed_from() const { return open_long_ ? read_ : bit_; }

  private:
    std::uint64_t bit_ = 0;  // where the token at the scan point x_ starts
    std::uint64_t x_ = 0;
    // A copy of 8 or more whose length groups run on past the output so far:
    // its length up to the group at bit read_.
    bool open_long_ = false;
    std::uint64_t open_length_ = 0;
    std::uint64_t read_ = 0;
    unsigned policy_ = 0;  // 0 none, 1 last, 2 all
    bool ended_ = false;
};

}  // namespace qrv::parallel

#endif  // QRV_PARALLEL_PARSE_RECORD_H
