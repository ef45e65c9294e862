// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The stitch condition against the parses themselves.  A true parse (the
// block from its start) and a fresh one (from a later point, as a segment's
// worker starts) are both walked over a stretch; at every position that
// find_stitch admits, the two outputs must agree bit for bit from there to
// the block's end.  Stretches where the parses still differ come first, so a
// condition that admits a point too early (a window one short, a scan point
// taken from one parse only, a wrong insertion rule) meets a point after which
// the outputs differ.  Then the condition's boundaries on hand-made records.
#include "stitch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parallel_inputs.h"
#include "parallel_internal.h"
#include "parse_walker.h"
#include "qrvlib.h"

namespace qrv::test {
namespace {

using parallel::find_stitch;
using parallel::kStitchWindow;
using parallel::ParseRecord;
using parallel::ParseWalker;

// The block [from, end) of `bytes` compressed as one block on a fresh work area.
std::vector<std::uint8_t> compress_block(const std::vector<std::uint8_t> &bytes, std::size_t from,
                                         std::uint16_t flags, std::uint16_t level) {
    std::vector<std::uint8_t> in(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
    std::vector<std::uint8_t> out = parallel::compress_sequential(in, flags, level, in.size() + 1);
    out.resize(out.size() + 8, 0);  // the walker reads a word ahead
    return out;
}

unsigned bit_at(const std::vector<std::uint8_t> &v, std::uint64_t i) {
    return (v[i >> 3] >> (7 - (i & 7))) & 1;
}

bool same_bits(const std::vector<std::uint8_t> &a, std::uint64_t af, std::uint64_t at,
               const std::vector<std::uint8_t> &b, std::uint64_t bf, std::uint64_t bt) {
    if (at - af != bt - bf) return false;
    for (std::uint64_t i = 0; i < at - af; ++i)
        if (bit_at(a, af + i) != bit_at(b, bf + i)) return false;
    return true;
}

struct Trial {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::size_t fresh_start;
    unsigned level;
    unsigned mode;
};

// Checks every admitted point of one trial; answers how many there were.
std::uint64_t check_admitted_points(const Trial &t) {
    const auto flags = static_cast<std::uint16_t>(t.mode * 8);
    const auto level = static_cast<std::uint16_t>(t.level);
    const std::vector<std::uint8_t> whole = compress_block(t.bytes, 0, flags, level);
    const std::vector<std::uint8_t> fresh = compress_block(t.bytes, t.fresh_start, flags, level);
    const std::uint64_t s0 = t.fresh_start;
    const std::uint64_t hi = std::min<std::uint64_t>(s0 + 40000, t.bytes.size() - 16);
    ParseRecord rt, rf;
    rt.reset(s0, hi);
    rf.reset(s0, hi);
    // The fresh parse's positions are counted from its own start: offset them.
    ParseWalker wt(0, flags), wf(s0, flags);
    wt.walk(whole.data(), 0, whole.size() - 8, &rt, nullptr);
    wf.walk(fresh.data(), 0, fresh.size() - 8, &rf, nullptr);
    EXPECT_TRUE(wt.ended() && wf.ended()) << t.name << ": the walks reach the end marker";
    const std::uint64_t end_t = wt.bit_position(), end_f = wf.bit_position();

    // equal_from[q]: both at a scan point at q and the same bits from there on.
    std::vector<char> equal_from(hi - s0 + 1, 0);
    bool later_equal = true;  // from the next common scan point on
    std::uint64_t next_t = end_t, next_f = end_f;
    for (std::uint64_t q = hi; q-- > s0;) {
        const std::size_t i = q - s0;
        if ((rt.marks[i] & rf.marks[i] & ParseRecord::kScanPoint) == 0) continue;
        later_equal = later_equal && same_bits(whole, rt.bit[i], next_t, fresh, rf.bit[i], next_f);
        equal_from[i] = later_equal;
        next_t = rt.bit[i];
        next_f = rf.bit[i];
    }
    std::uint64_t admitted = 0, first_equal = hi;
    for (std::uint64_t q = s0; q < hi; ++q)
        if (equal_from[q - s0]) {
            first_equal = q;
            break;
        }
    for (std::uint64_t q = s0 + kStitchWindow; q < hi; ++q) {
        q = find_stitch(rt, rf, q, hi);
        if (q == hi) break;
        ++admitted;
        EXPECT_TRUE(equal_from[q - s0])
            << t.name << ": stitch admitted at " << q
            << " but the outputs differ after it (they agree from " << first_equal << ")";
        if (!equal_from[q - s0]) break;
    }
    return admitted;
}

TEST(StitchCondition, EveryAdmittedPointIsFollowedByIdenticalOutput) {
    std::vector<Trial> trials;
    std::uint32_t seed = 100;
    for (unsigned mode : {0u, 1u, 2u})
        for (unsigned level : {0u, 7u, 255u}) {
            trials.push_back({"words", wordy(120000, seed), 30011 + seed, level, mode});
            trials.push_back({"mixed", mixed(160000, seed), 50021, level, mode});
            trials.push_back(
                {"period1942", periodic(100000, 1942, seed, 700), 20000 + seed % 977, level, mode});
            trials.push_back({"period61", periodic(100000, 61, seed, 300), 33333, level, mode});
            trials.push_back({"runs", long_runs(100000, 300, seed), 40000, level, mode});
            ++seed;
        }
    std::uint64_t admitted = 0;
    for (const Trial &t : trials) {
        SCOPED_TRACE(t.name + " level " + std::to_string(t.level) + " mode " +
                     std::to_string(t.mode));
        admitted += check_admitted_points(t);
    }
    EXPECT_GT(admitted, 100000u);
}

// The condition's edges on records made by hand: both parses at a scan point
// at q, one insertion differing at a chosen distance before q.
TEST(StitchCondition, WindowEdges) {
    const std::uint64_t lo = 1000, hi = 1000 + 3 * kStitchWindow, q = lo + 2 * kStitchWindow;
    struct Edge {
        std::int64_t differs_at;  // relative to q; 0: no difference
        bool admitted_at_q;
    };
    const Edge edges[] = {
        {0, true},
        {-1, false},
        {-static_cast<std::int64_t>(kStitchWindow), false},
        {-static_cast<std::int64_t>(kStitchWindow) - 1, true},
    };
    for (const Edge &e : edges) {
        ParseRecord a, b;
        a.reset(lo, hi);
        b.reset(lo, hi);
        for (std::uint64_t p = lo; p < hi; ++p) {
            a.marks[p - lo] = b.marks[p - lo] = ParseRecord::kInserted;
        }
        a.marks[q - lo] |= ParseRecord::kScanPoint;
        b.marks[q - lo] |= ParseRecord::kScanPoint;
        if (e.differs_at != 0) b.marks[q + e.differs_at - lo] &= ~ParseRecord::kInserted;
        EXPECT_EQ(find_stitch(a, b, lo + kStitchWindow, hi) == q, e.admitted_at_q)
            << "difference at q" << e.differs_at;
    }
    // A scan point of one parse only is no stitch point.
    ParseRecord a, b;
    a.reset(lo, hi);
    b.reset(lo, hi);
    a.marks[q - lo] = ParseRecord::kScanPoint;
    EXPECT_EQ(find_stitch(a, b, lo + kStitchWindow, hi), hi);
}

}  // namespace
}  // namespace qrv::test
