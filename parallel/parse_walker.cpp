// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
#include "parse_walker.h"

#include <algorithm>

#include "format.h"
#include "qrvlib.h"

namespace qrv::parallel {

namespace {

// 64 bits of the output from bit `pos` on, most significant first.
std::uint64_t peek64(const std::uint8_t *out, std::uint64_t pos) {
    const std::uint8_t *p = out + (pos >> 3);
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | p[i];
    return w << (pos & 7);
}

void mark(ParseRecord *r, std::uint64_t p, std::uint8_t what) {
    if (r != nullptr && r->covers(p)) r->marks[static_cast<std::size_t>(p - r->lo)] |= what;
}

}  // namespace

ParseWalker::ParseWalker(std::uint64_t start, std::uint16_t flags) : x_(start + 1) {
    policy_ = (flags & CODEC_MODE_2) ? 2 : (flags & CODEC_MODE_1) ? 1 : 0;
}

bool ParseWalker::walk(const std::uint8_t *data, std::uint64_t first_byte, std::uint64_t end,
                       ParseRecord *a, ParseRecord *b, std::uint64_t stop) {
    if (ended_) return false;
    const std::uint64_t limit = 8 * end;
    // Bit offsets stay those of the whole output.
    const std::uint64_t base = 8 * first_byte;
    const auto bits_at = [&](std::uint64_t p) { return peek64(data, p - base); };
    // Positions at or past this may be recorded; below it the walk only counts.
    const auto lowest = [](const ParseRecord *r) { return r == nullptr ? ~0ull : r->lo; };
    const std::uint64_t watch_from = std::min(lowest(a), lowest(b));
    std::uint64_t pos = bit_;
    std::uint64_t x = x_;
    while (x < stop) {
        std::uint64_t nbits;
        std::uint64_t length;
        if (open_long_) {
            // A copy of 8 or more: 4-bit groups, 15 for each full group of 15,
            // read on from where the output ended last time.
            length = open_length_;
            std::uint64_t r = read_;
            bool complete = false;
            while (r + fmt::kNibbleBits <= limit) {
                const auto nibble = static_cast<unsigned>(bits_at(r) >> (64 - fmt::kNibbleBits));
                r += fmt::kNibbleBits;
                length += nibble;
                if (nibble != fmt::kNibbleMore) {
                    complete = true;
                    break;
                }
            }
            open_length_ = length;
            read_ = r;
            if (!complete) break;
            open_long_ = false;
            nbits = r - pos;
        } else {
            // Every token needs at least kLiteralBits, as many as a short head.
            static_assert(fmt::kLiteralBits == fmt::kShortHeadBits);
            if (pos + fmt::kLiteralBits > limit) break;
            const std::uint64_t w = bits_at(pos);
            if ((w >> 63) == 0) {
                nbits = fmt::kLiteralBits;
                length = 1;
            } else {
                const bool short_form = ((w >> 62) & 1) != 0;
                const unsigned head = short_form ? fmt::kShortHeadBits : fmt::kLongHeadBits;
                const std::uint64_t distance =
                    (w >> (64 - head)) &
                    (short_form ? fmt::kShortOffsetMask : fmt::kLongOffsetMask);
                if (distance == 0) {
                    if (pos + head > limit) break;
                    ended_ = true;
                    pos += head;
                    break;
                }
                const std::uint64_t code = w << head;
                using fmt::kCodeBits;
                using fmt::kCodeMore;
                const auto c1 = static_cast<unsigned>(code >> (64 - kCodeBits));
                const auto c2 = static_cast<unsigned>((code >> (64 - 2 * kCodeBits)) & kCodeMore);
                if (c1 < kCodeMore) {
                    nbits = head + kCodeBits;
                    length = fmt::kMinCopy + c1;
                } else if (c2 < kCodeMore) {
                    nbits = head + 2 * kCodeBits;
                    length = fmt::kMinCopy + kCodeMore + c2;
                } else {
                    if (pos + head + 2 * kCodeBits > limit) break;
                    open_long_ = true;
                    open_length_ = fmt::kNibbleBase;
                    read_ = pos + head + 2 * kCodeBits;
                    continue;
                }
            }
        }
        if (pos + nbits > limit) break;
        if (x + length + 8 >= watch_from) {
            // The scan point x is inserted; a copy inserts per the mode after it.
            const auto scan_mark = ParseRecord::kScanPoint | ParseRecord::kInserted;
            if (a != nullptr && a->covers(x)) {
                a->marks[static_cast<std::size_t>(x - a->lo)] |= scan_mark;
                a->bit[static_cast<std::size_t>(x - a->lo)] = pos;
            }
            if (b != nullptr && b->covers(x)) {
                b->marks[static_cast<std::size_t>(x - b->lo)] |= scan_mark;
                b->bit[static_cast<std::size_t>(x - b->lo)] = pos;
            }
            if (length > 1) {
                const std::uint64_t e = x - 1 + length;
                if (policy_ == 1) {
                    mark(a, e, ParseRecord::kInserted);
                    mark(b, e, ParseRecord::kInserted);
                } else if (policy_ == 2) {
                    const std::uint64_t capped =
                        length < fmt::kNibbleBase ? length : fmt::kNibbleBase;
                    for (std::uint64_t p = e - capped + 2; p <= e; ++p) {
                        mark(a, p, ParseRecord::kInserted);
                        mark(b, p, ParseRecord::kInserted);
                    }
                }
            }
        }
        pos += nbits;
        // A copy of n bytes from x - 1 ends on the differing byte x - 1 + n,
        // now pending: the next scan point is x + n, as after a literal x + 1.
        x += length;
    }
    bit_ = pos;
    x_ = x;
    return !ended_;
}

}  // namespace qrv::parallel
