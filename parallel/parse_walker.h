// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parse_walker.h - reads a parse back from its own output: the tokens, token
// by token, and what each did to the positions a ParseRecord covers.
#ifndef QRV_PARALLEL_PARSE_WALKER_H
#define QRV_PARALLEL_PARSE_WALKER_H

#include <cstdint>

#include "parse_record.h"

namespace qrv::parallel {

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

#endif  // QRV_PARALLEL_PARSE_WALKER_H
