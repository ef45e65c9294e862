// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
#include "stitch.h"

namespace qrv::parallel {

namespace {

bool inserted(const ParseRecord &r, std::uint64_t p) {
    return (r.marks[static_cast<std::size_t>(p - r.lo)] & ParseRecord::kInserted) != 0;
}
bool scan_point(const ParseRecord &r, std::uint64_t p) {
    return (r.marks[static_cast<std::size_t>(p - r.lo)] & ParseRecord::kScanPoint) != 0;
}

}  // namespace

std::uint64_t find_stitch(const ParseRecord &earlier, const ParseRecord &later, std::uint64_t first,
                          std::uint64_t last) {
    if (first >= last) return last;
    // The newest position below q whose insertion differs, plus one (0: none).
    std::uint64_t differs_before = 0;
    for (std::uint64_t p = first - kStitchWindow; p < first; ++p)
        if (inserted(earlier, p) != inserted(later, p)) differs_before = p + 1;
    for (std::uint64_t q = first; q < last; ++q) {
        // No difference in [q - kStitchWindow, q).
        if (differs_before <= q - kStitchWindow && scan_point(earlier, q) && scan_point(later, q))
            return q;
        if (inserted(earlier, q) != inserted(later, q)) differs_before = q + 1;
    }
    return last;
}

}  // namespace qrv::parallel
