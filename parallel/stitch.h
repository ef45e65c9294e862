// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// stitch.h - the condition under which two parses of one block may be joined:
// where both stand at the same scan point with the same insertions behind it
// (docs/parallel-compression.md).
#ifndef QRV_PARALLEL_STITCH_H
#define QRV_PARALLEL_STITCH_H

#include <cstdint>

#include "format.h"
#include "parse_record.h"

namespace qrv::parallel {

// Two parses that stand at the same scan point q and have inserted the same
// positions in [q - kStitchWindow, q) write the same tokens from q - 1 on.
// Searches reach fmt::kMaxDistance positions back; the window also covers the
// first byte of the farthest pair (docs/parallel-compression.md).
inline constexpr std::uint64_t kStitchWindow = fmt::kMaxDistance + 1;

// The first q in [first, last) at which both parses stand at a scan point and
// have inserted the same positions over [q - kStitchWindow, q); `last` when
// there is none.  Both records cover [first - kStitchWindow, last).
std::uint64_t find_stitch(const ParseRecord &earlier, const ParseRecord &later, std::uint64_t first,
                          std::uint64_t last);

}  // namespace qrv::parallel

#endif  // QRV_PARALLEL_STITCH_H
