// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// compressor.cpp - the fast compressor engine behind codec_compress (the
// size-optimised one, QRV_SMALL, is compressor_small.cpp).
//
// A resumable state machine: each call loads the saved fields, feeds the
// source into the history in chunks of at most 96 bytes, hands the bytes to
// the match finder, writes the tokens its answers call for and saves the
// fields again.  Room is tested once per chunk (compressor_frame.h).
#include <cstring>

#include "bit_writer.h"
#include "compiler.h"
#include "compressor_frame.h"
#include "format.h"
#include "match_finder.h"
#include "qrvlib.h"
#include "work_area.h"

// Some size_t casts are to the same type on 32-bit targets.
QRV_ALLOW_SAME_TYPE_CASTS

#if !defined(QRV_SMALL)

namespace qrv {
namespace {

// Bytes of the chunk from the current one on that settle a copy of up to 8 at once.
constexpr unsigned kWholeSearchAhead = 7;
// Room at a refill from which the next refill's room is still above 96.  A
// chunk whose copies may run past its end takes at most 96 + 6 bytes, and
// stores at most ceil((9 x 102 + 33) / 8) = 119 bytes up to the next test.
constexpr unsigned kAheadRoom = kChunkMax + 1 + stored_bound(kChunkMax + 6);
static_assert(kAheadRoom == 97 + 119);

// The offset field of a copy at displacement `disp`: 1 1 and 7 bits below
// distance 128, else 1 0 and 11 bits.  Chosen by table, not by branch: the
// form of consecutive copies is close to random.
constexpr uint32_t kOffsetPrefix[2] = {fmt::kLongHeadPrefix, fmt::kShortHeadPrefix};
constexpr unsigned kOffsetBits[2] = {fmt::kLongHeadBits, fmt::kShortHeadBits};
// Length codes of copies of 2 to 7 bytes, and their widths.
#define QRV_LENGTHS(f) \
    { 0, 0, f(2), f(3), f(4), f(5), f(6), f(7) }
constexpr uint32_t kLengthCode[fmt::kNibbleBase] = QRV_LENGTHS(fmt::short_length_code);
constexpr unsigned kLengthBits[fmt::kNibbleBase] = QRV_LENGTHS(fmt::short_length_bits);
#undef QRV_LENGTHS

QRV_INLINE void offset_field(uint16_t disp, uint32_t &bits, unsigned &count) {
    const unsigned distance = static_cast<uint16_t>(-disp);
    const unsigned short_form = distance < fmt::kLongFormFrom ? 1u : 0u;
    bits = kOffsetPrefix[short_form] | distance;
    count = kOffsetBits[short_form];
}

// A whole copy of 2 to 7 bytes: offset field and length code in one put.
QRV_INLINE void put_short_copy(BitWriter &bw, uint16_t disp, unsigned len) {
    uint32_t bits;
    unsigned count;
    offset_field(disp, bits, count);
    bw.put((bits << kLengthBits[len]) | kLengthCode[len], count + kLengthBits[len]);
}

// The head of a copy that has reached 8 bytes: offset field and 1111.
QRV_INLINE void put_long_copy_head(BitWriter &bw, uint16_t disp) {
    uint32_t bits;
    unsigned count;
    offset_field(disp, bits, count);
    bw.put((bits << fmt::kLongLengthBits) | fmt::kLongLengthCode, count + fmt::kLongLengthBits);
}

// Copies n source bytes into the ring at `position` on and keeps the mirror
// equal to ring offsets 0 to 7: a fill changes those offsets only when it
// begins at one of them or wraps past the ring's last offset, fmt::kWindowSize - 1.
QRV_INLINE void fill_history(MatchFinder &f, uint16_t position, const uint8_t *src, unsigned n) {
    uint8_t *const wa = f.wa;
    uint8_t *hist = wa + layout::comp_history;
    const unsigned off = position & layout::kHistoryMask;
    const unsigned first =
        n < layout::kHistorySize - off ? n : unsigned(layout::kHistorySize - off);
    // A whole chunk, or the next chunk's first bytes, that does not wrap (the
    // common case) is one copy of a fixed size.
    if (first == kChunkMax) {
        std::memcpy(hist + off, src, kChunkMax);
    } else if (n == kWholeSearchAhead && first == n) {
        std::memcpy(hist + off, src, kWholeSearchAhead);
    } else {
        std::memcpy(hist + off, src, first);
    }
    if (first < n) std::memcpy(hist, src + first, n - first);
    if (off <= layout::kMirrorSize || off + n - 1 >= layout::kHistoryMask)
        std::memcpy(wa + layout::comp_history_mirror, hist, layout::kMirrorSize);
    QRV_ASSERT(std::memcmp(wa + layout::comp_history_mirror, hist, layout::kMirrorSize) == 0);
    f.filled_to(static_cast<uint16_t>(position + n));
}

// Scanning while more than `floor` bytes of the chunk are left to take: each
// search settles its copy at once, so literals and short copies stay in this
// loop, and a copy that reaches 8 bytes runs on in it, 8 bytes a comparison,
// to its end or the chunk's; answers the bytes of the chunk still to take,
// below 0 when a copy ran past the chunk's end.  Floor 6 keeps every search
// inside the chunk; floor 0 is passed only when the next chunk's first 7
// bytes are in the ring already (see the refill).  One instance per policy
// and for the budget of 1 (the head only).
//
// Everything carried from token to token is a local: the position (32 bits,
// taken modulo 65,536 where it is stored; the chunk's end is `end`), the
// bit accumulator, its count and the stage cursor.  The pending byte is not
// carried: every search loads the 8 bytes from x - 1 on, whose first is the
// previous pending byte (the literal) and whose first two give the hash.
//
// Without kLinks (budget 1 only) no chain link is written: see the refill for
// when no search can ever read the links of the positions a run inserts.
//
// With kBudget (the budget of level 7, the tool's default) the walk has a
// fixed length: the compiler unrolls it, so no branch decides whether the
// budget is spent, and each step's exits have a branch of their own.
template <AfterMatchPolicy kPolicy, bool kHeadOnly, bool kLinks = true, unsigned kBudget = 0>
QRV_NOINLINE int scan_chunk(MatchFinder &finder, BitWriter &writer, int n, int floor,
                            unsigned budget) {
    if (kBudget != 0) budget = kBudget;
    uint8_t *const wa = finder.wa;
    const uint8_t *const hist = wa + layout::comp_history;
    if (kHeadOnly) budget = 1;
    unsigned p = finder.position;
    const unsigned end = p + static_cast<unsigned>(n);
    uint64_t acc = writer.acc;
    unsigned held = writer.held;
    uint8_t *staged = writer.staged;
    int8_t match_state = 0;
    uint16_t match_disp = finder.match_disp;

    // The writer's put on the locals.
    const auto put = [&](uint32_t value, unsigned count) QRV_INLINE_LAMBDA {
        QRV_ASSERT(static_cast<std::size_t>(staged - writer.stage) <= kStageBytes);
        put_bits(acc, held, staged, value, count);
    };
    const auto head = [&](unsigned h) QRV_INLINE_LAMBDA {
        return layout::load16(wa, layout::hash_heads + 2 * h);
    };
    // Enters the pair at q (hash h); answers the replaced head's displacement.
    const auto insert = [&](unsigned q, unsigned h) QRV_INLINE_LAMBDA {
        const uint16_t old = head(h);
        layout::store16(wa, layout::hash_heads + 2 * h, static_cast<uint16_t>(q));
        const auto v = static_cast<uint16_t>(old - q);
        if (kLinks) {
            const unsigned keep = 0u - (v > kReachLimit ? 1u : 0u);
            layout::store16(wa, layout::chain_links + 2 * (q & layout::kHistoryMask),
                            static_cast<uint16_t>((v & keep) | (layout::kNoPosition & ~keep)));
        }
        return v;
    };
    // After a copy of `len` bytes (8 for a long one) whose pending byte is at e.
    const auto after_copy = [&](unsigned e, unsigned len) QRV_INLINE_LAMBDA {
        if (kPolicy == AfterMatchPolicy::Last) {
            const uint64_t w = load_le64(hist + ((e - 1) & layout::kHistoryMask));
            insert(e,
                   MatchFinder::pair_hash(static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)));
        } else if (kPolicy == AfterMatchPolicy::All) {
            // The pairs at e - len + 2 to e, in this order, from one word of
            // the bytes e - 7 to e (a copy has 2 bytes or more).
            QRV_ASSERT(len >= 2 && len <= 8);
            const uint64_t w = load_le64(hist + ((e - 7) & layout::kHistoryMask));
            MatchFinder::for_copy_pairs(
                w, len, [&](unsigned k, unsigned hash) QRV_INLINE_LAMBDA { insert(e - k, hash); });
        }
    };

    // Only the bytes x to x + 6 count, on either side: byte 7 of the
    // candidate's word is cut off by the stop bit.
    constexpr uint64_t kStop = uint64_t{1} << 56;
    const unsigned budget8 = budget & 0xFFu;
    // The loop ends once no more than `floor` bytes are left: at `stop`.  No
    // position here comes near 2^32, so plain unsigned comparisons hold.
    const unsigned stop = end - static_cast<unsigned>(floor);
    for (;;) {
        if (p >= stop) break;
        const unsigned left = end - p;
        // Searches in the chunk's last 6 bytes also leave the search's place
        // where the byte-at-a-time machine would (see search_tail).
        const bool track = left < kWholeSearchAhead;
        QRV_ASSERT(finder.holds(static_cast<uint16_t>(p - 1), 8));
        const unsigned xo = p & layout::kHistoryMask;
        const uint64_t w = load_le64(hist + ((p - 1) & layout::kHistoryMask));
        const uint64_t ahead = w >> 8;  // b(x) to b(x + 6)
        unsigned d = insert(
            p, MatchFinder::pair_hash(static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)));
        QRV_ASSERT(d <= kReachLimit || finder.holds(static_cast<uint16_t>(p + d), 7));
        // The head is compared whether or not it is in reach and the answer
        // dropped when it is not: one branch less on the path of every literal.
        unsigned yo = (xo + d) & layout::kHistoryMask;
        unsigned same = static_cast<unsigned>(ctz64((ahead ^ load_le64(hist + yo)) | kStop)) / 8u;
        const unsigned head_mask = 0u - (d > kReachLimit ? 1u : 0u);
        same &= kHeadOnly ? opaque(head_mask) : head_mask;
        unsigned best_same = same;
        unsigned best_yo = yo;
        unsigned tested = 1;
        uint16_t disp = static_cast<uint16_t>(d);
        if (!kHeadOnly && same != 7 && budget != 1 && d > kReachLimit) {
            // The walk carries the candidate's ring slot beside its
            // displacement: both move by the same link, so the slot is one
            // add and mask from the link's load, not from the displacement.
            // Distance fmt::kMaxDistance (displacement kReachLimit) is tried
            // only once a 2-byte match exists.
            unsigned reach_floor = best_same == 0 ? kReachLimit + 1u : kReachLimit;
            // A chain position beats the best so far exactly when its first
            // best_same + 1 bytes from x agree: one masked test per
            // position, and the count only for the few that win.
            uint64_t beat_mask = (uint64_t{1} << (8 * best_same + 8)) - 1;
            // The chain walk of MatchFinder::walk_chain, written out here:
            // the shared walk in this loop spills two registers on every
            // position's path and costs 2.5 % at level 7 (qrvbench corpus,
            // one core, six alternated pairs, medians 210.1 against 204.9
            // MB/s with the tool's buffers; callgrind counts 2 % fewer
            // instructions, so the loss is the spills, not the work).
            unsigned tests_left = budget - 1;  // after the head
            for (;;) {
                const unsigned l = layout::load16(wa, layout::chain_links + 2 * yo);
                d = (d + l) & 0xFFFFu;
                yo = (yo + l) & layout::kHistoryMask;
                if (d < reach_floor) break;
                QRV_ASSERT(yo == ((p + d) & layout::kHistoryMask));
                QRV_ASSERT(finder.holds(static_cast<uint16_t>(p + d), 7));
                const uint64_t diff = ahead ^ load_le64(hist + yo);
                if ((diff & beat_mask) == 0) {
                    same = static_cast<unsigned>(ctz64(diff | kStop)) / 8u;
                    QRV_ASSERT(same > best_same);
                    best_same = same;
                    best_yo = yo;
                    disp = static_cast<uint16_t>(d);
                    if (same == 7) {
                        --tests_left;  // charged like every test; the formula below gives it back
                        break;
                    }
                    beat_mask = (uint64_t{1} << (8 * same + 8)) - 1;
                    reach_floor = kReachLimit;
                }
                if (--tests_left == 0) break;
            }
            tested = budget - tests_left;
        }
        if (best_same == 0) {
            put(static_cast<uint8_t>(w), fmt::kLiteralBits);
            ++p;
            continue;
        }
        if (track) {
            // Reaching 8 stops the walk before its test is charged.
            finder.candidate_slot = static_cast<uint16_t>(2 * best_yo);
            finder.search_left =
                static_cast<uint8_t>(budget8 - (best_same == 7 ? tested - 1 : tested));
        }
        uint32_t obits;
        unsigned ocount;
        offset_field(disp, obits, ocount);
        if (best_same < 7) {
            const unsigned len = best_same + 1;
            put((obits << kLengthBits[len]) | kLengthCode[len], ocount + kLengthBits[len]);
            p += best_same + 1;
            after_copy(p - 1, len);
            continue;
        }
        // Reached 8: the head now, then the copy runs on with the same candidate.
        put((obits << fmt::kLongLengthBits) | fmt::kLongLengthCode, ocount + fmt::kLongLengthBits);
        match_disp = disp;
        p += 7;
        if (static_cast<int>(end - p) <= 0) {
            match_state = kLongMatchStart;
            break;
        }
        unsigned since_group = 0;
        for (;;) {
            QRV_ASSERT(finder.holds(static_cast<uint16_t>(p), 1));
            const uint64_t diff = load_le64(hist + (p & layout::kHistoryMask)) ^
                                  load_le64(hist + ((p + match_disp) & layout::kHistoryMask));
            const unsigned run = diff == 0 ? 8u : static_cast<unsigned>(ctz64(diff)) / 8u;
            const unsigned avail = end - p;
            if (run >= avail) {
                // The chunk ends inside the copy.
                since_group += avail;
                p = end;
                for (; since_group >= fmt::kNibbleMore; since_group -= fmt::kNibbleMore)
                    put(fmt::kNibbleMore, fmt::kNibbleBits);
                match_state = static_cast<int8_t>(static_cast<int>(since_group) - kGroup);
                goto out;
            }
            since_group += run;
            p += run;
            if (run < 8) break;
        }
        // The byte at p ends the copy: it is taken as the new pending byte.
        QRV_ASSERT(finder.holds(static_cast<uint16_t>(p + match_disp), 1));
        for (; since_group >= fmt::kNibbleMore; since_group -= fmt::kNibbleMore)
            put(fmt::kNibbleMore, fmt::kNibbleBits);
        put(since_group, fmt::kNibbleBits);
        ++p;
        after_copy(p - 1, 8);
    }
out:
    finder.position = static_cast<uint16_t>(p);
    finder.pending = hist[(p - 1) & layout::kHistoryMask];
    finder.match_state = match_state;
    finder.match_disp = match_disp;
    writer.acc = acc;
    writer.held = held;
    writer.staged = staged;
    return static_cast<int>(end - p);
}

using ScanChunk = int (*)(MatchFinder &, BitWriter &, int, int, unsigned);

constexpr unsigned kLevel7Budget = 8;

template <bool kHeadOnly, bool kLinks = true, unsigned kBudget = 0>
ScanChunk pick_for_policy(AfterMatchPolicy policy) {
    if (policy == AfterMatchPolicy::All)
        return scan_chunk<AfterMatchPolicy::All, kHeadOnly, kLinks, kBudget>;
    if (policy == AfterMatchPolicy::Last)
        return scan_chunk<AfterMatchPolicy::Last, kHeadOnly, kLinks, kBudget>;
    return scan_chunk<AfterMatchPolicy::None, kHeadOnly, kLinks, kBudget>;
}

// The instances for level 7 and for level 0 without links are built for
// 64-bit hosts only: on 32-bit cores, where flash is counted, the general
// instances do the same work and give the same bytes in half the code.
constexpr bool kExtraInstances = UINTPTR_MAX > 0xFFFFFFFFu;

ScanChunk pick_scan_chunk(AfterMatchPolicy policy, unsigned budget) {
    if (budget == 1) return pick_for_policy<true>(policy);
    if constexpr (kExtraInstances) {
        if (budget == kLevel7Budget) return pick_for_policy<false, true, kLevel7Budget>(policy);
    }
    return pick_for_policy<false>(policy);
}

ScanChunk pick_scan_without_links(AfterMatchPolicy policy, unsigned budget) {
    if constexpr (kExtraInstances) {
        if (budget == 1) return pick_for_policy<true, false>(policy);
    }
    return nullptr;
}

}  // namespace
}  // namespace qrv

extern "C" uint16_t codec_compress(const uint8_t **source, uint8_t **destination,
                                   uint16_t *source_count, uint16_t *destination_count,
                                   void *work_area, uint16_t flags_word, uint16_t level) {
    using namespace qrv;
    if (*destination_count <= kReserve) return 0;

    auto *wa = static_cast<uint8_t *>(work_area);
    const uint8_t flags = static_cast<uint8_t>(flags_word);
    const uint8_t budget = static_cast<uint8_t>((level & 0xFF) + 1);  // 0 stands for 256
    const AfterMatchPolicy policy = policy_from_flags(flags);
    const unsigned search_budget = budget == 0 ? 256u : budget;
    const ScanChunk scan = pick_scan_chunk(policy, search_budget);
    const ScanChunk scan_without_links = pick_scan_without_links(policy, search_budget);

    uint16_t status = 0;
    const uint8_t *src = *source;
    uint16_t source_left = *source_count;
    uint8_t *const dst_start = *destination;
    uint8_t *const dst_end = dst_start + *destination_count;
    uint8_t *const output_limit = dst_end - kReserve;
    unsigned aging_step = 4;
    unsigned carry = 0;    // bytes of the next chunk already taken
    bool aged = false;     // the next refill's heads are aged already
    bool refilled = true;  // false while a block has taken only its first byte
    // Once `certain` is set, this call takes every position before
    // `certain_end` (see the refill).
    bool certain = false;
    uint16_t certain_end = 0;

    MatchFinder f;
    f.load(wa);
    BitWriter bw;
    uint8_t stage[kStageBytes + 8];
    uint16_t resume = layout::load16(wa, layout::comp_resume_state);

#if QRV_ASSERTS_ON
    // The reserve's bound: from a room test that passes to the next test, or
    // to the block's end, n bytes taken store at most ceil((9n + 33) / 8).
    const uint8_t *tested_cursor = nullptr;
    uint16_t tested_position = 0;
    const auto within_reserve = [&] {
        if (tested_cursor == nullptr) return true;
        const unsigned taken = static_cast<uint16_t>(f.position - tested_position);
        return static_cast<unsigned>(bw.cursor() - tested_cursor) <= stored_bound(taken);
    };
#endif

    if (resume == layout::BLOCK_START) {
        bw.resume(dst_start, dst_end, stage, 0, 8);
        f.match_state = 0;
        if (source_left == 0) {
            status |= CODEC_SOURCE_EMPTY;
            if (flags & CODEC_END_BLOCK) goto write_end_marker;
            goto save;  // stays at BLOCK_START
        }
        // The first byte of a block is taken unhashed: it has no pair in the block.
        {
            const uint8_t b = *src++;
            --source_left;
            const unsigned off = f.position & layout::kHistoryMask;
            wa[layout::comp_history + off] = b;
            if (off < layout::kMirrorSize) wa[layout::comp_history_mirror + off] = b;
            f.pending = b;
            f.position = static_cast<uint16_t>(f.position + 1);
            f.filled_to(f.position);
        }
        if (source_left == 0) {
            refilled = false;
            goto source_used_up;
        }
    } else {
        bw.resume(dst_start, dst_end, stage, layout::load8(wa, layout::comp_bit_accum),
                  layout::load8(wa, layout::comp_bit_free));
    }

    for (;;) {  // refill
        // A chunk that read ahead was promised this refill: room above 96 and
        // at least 7 source bytes, so its copies that ran on are completed here.
        QRV_ASSERT(!aged || (bw.cursor() + kChunkMax < output_limit && source_left >= carry &&
                             source_left >= kWholeSearchAhead));
        QRV_ASSERT(carry == 0 || aged);
        QRV_ASSERT(within_reserve());
        if (!aged) f.age_heads(aging_step);
        aged = false;
        bw.commit_if_full();
        const uint8_t *cur = bw.cursor();
        if (cur >= output_limit) goto destination_full;
        const unsigned room = static_cast<unsigned>(output_limit - cur);
#if QRV_ASSERTS_ON
        tested_cursor = cur;
        tested_position = f.position;
#endif
        unsigned chunk = chunk_for_room(room, aging_step);
        if (chunk >= source_left) {
            if (source_left == 0) goto source_used_up;
            chunk = source_left;
        }
        const auto chunk_start = static_cast<uint16_t>(f.position - carry);
        // Every source byte left is taken in this call when the room holds
        // what they may store: by the reserve's bound, from this test on the
        // cursor moves at most ceil((9n + 33) / 8) bytes for n bytes taken,
        // so every later room test passes while source is left.
        if (!certain && room > stored_bound(source_left)) {
            certain = true;
            certain_end = static_cast<uint16_t>(chunk_start + source_left);
        }
        source_left = static_cast<uint16_t>(source_left - chunk);
        fill_history(f, chunk_start, src, chunk);
        src += chunk;
        int n = static_cast<int>(chunk) - static_cast<int>(carry);
        // Searches may run past this chunk's end when the next refill is
        // sure to pass its room test and to bring at least 7 bytes: the
        // byte-at-a-time machine (see scan_chunk) would then go on into the
        // next chunk exactly so.
        // Those 7 bytes then go into the ring early, at the chunk's first
        // search in match state 0 (below).
        bool may_read_ahead = room >= kAheadRoom && source_left >= kWholeSearchAhead;
        int floor = static_cast<int>(kWholeSearchAhead) - 1;

        while (n > 0) {
            if (f.match_state == 0) {
                if (may_read_ahead) {
                    // The kWholeSearchAhead bytes take the ring slots of the
                    // positions from next_start - fmt::kWindowSize on (next_start
                    // is chunk_start + kChunkMax); nothing reads those any
                    // more.  No short match is open here, and none will be:
                    // with floor 0 every search settles at once or becomes a
                    // long copy.  So every later read is made by a search at a
                    // position x at or past chunk_start (candidates from x -
                    // fmt::kMaxDistance on), a long copy (likewise), or an insert after a
                    // copy (the copy's own bytes, from chunk_start - 1 on).
                    // A short match that the previous call left open is the
                    // one reader that reaches further back: its re-search
                    // compares runs that begin up to 6 bytes before this chunk
                    // with candidates up to fmt::kMaxDistance behind them, down
                    // to chunk_start - 6 - fmt::kMaxDistance.  It is settled, byte by byte, before
                    // this point.  Within a call no chunk leaves a short match
                    // open for a chunk that reads ahead: that needs a chunk
                    // without reading ahead before it, and room and source
                    // only shrink during a call.  The checked build asserts
                    // every read of the finder (MatchFinder::holds).
                    //
                    // The next refill's aging is done now, at the position
                    // that refill will have: a copy may pass it, and a head
                    // inserted after it must not be aged.  Aging first is the
                    // same as aging there: a head that it rewrites is out of
                    // reach before and after, so a search or an insert of this
                    // chunk that meets it finds nothing and links "none"
                    // either way, and a head that this chunk inserts is too
                    // young to age.
                    QRV_ASSERT(chunk == kChunkMax);
                    const auto next_start = static_cast<uint16_t>(chunk_start + chunk);
                    fill_history(f, next_start, src, kWholeSearchAhead);
                    QRV_ASSERT(static_cast<uint16_t>(next_start - f.position) <= kChunkMax);
                    f.age_heads_at(aging_step, next_start);
                    aged = true;
                    floor = 0;
                    may_read_ahead = false;
                }
                if (n > floor) {
                    // Links that no search can read need not be written.  A
                    // walk reads the link of a chain position at most
                    // fmt::kMaxDistance behind the position it searches from, a
                    // re-search of a short match at most fmt::kMaxDistance + 7
                    // behind the next position to take.  In this call, with a budget of 1, no walk
                    // goes past the head and no re-search past its first test, so only later calls
                    // read links, and every later call begins at or after `certain_end`: a link of
                    // a position at least fmt::kWindowSize + 1 before it (farther than either
                    // reach) is never read.  This chunk inserts positions below its end + 7 (copies
                    // may run 6 bytes into the next chunk).
                    const bool no_reader = scan_without_links != nullptr && certain &&
                                           static_cast<uint16_t>(certain_end - chunk_start) >=
                                               chunk + 7u + fmt::kWindowSize + 1u;
                    n = (no_reader ? scan_without_links : scan)(f, bw, n, floor, search_budget);
                }
                // The chunk's last bytes: each search settles what they allow.
                while (n > 0 && f.match_state == 0) {
                    const uint8_t prev = f.pending;
                    uint16_t disp = 0;
                    const unsigned len =
                        f.search_tail(static_cast<unsigned>(n), search_budget, budget, disp);
                    if (f.match_state != 0) {
                        n = 0;
                    } else if (len == 0) {
                        bw.put(prev, fmt::kLiteralBits);
                        --n;
                    } else {
                        put_short_copy(bw, disp, len);
                        f.match_disp = disp;
                        f.position = static_cast<uint16_t>(f.position + len - 1);
                        f.pending = f.byte_at(static_cast<uint16_t>(f.position - 1));
                        f.insert_after_match(len, policy);
                        n -= static_cast<int>(len);
                    }
                }
                continue;
            } else if (f.match_state > 0) {
                switch (f.extend_byte()) {
                    case ExtendAnswer::Continue:
                        break;
                    case ExtendAnswer::Reached8:
                        put_long_copy_head(bw, f.match_disp);
                        f.match_state = kLongMatchStart;
                        break;
                    case ExtendAnswer::Ended: {
                        const unsigned len = 8u - static_cast<unsigned>(f.match_state);
                        put_short_copy(bw, f.match_disp, len);
                        f.match_state = 0;
                        f.insert_after_match(len, policy);
                        break;
                    }
                }
            } else {
                // Long copy: take every continuing byte of the chunk at once,
                // writing a 1111 nibble for each full group of 15.
                const unsigned run = f.long_run(static_cast<unsigned>(n));
                if (run != 0) {
                    unsigned since_group = static_cast<unsigned>(f.match_state + kGroup) + run;
                    for (; since_group >= fmt::kNibbleMore; since_group -= fmt::kNibbleMore)
                        bw.put(fmt::kNibbleMore, fmt::kNibbleBits);
                    f.match_state = static_cast<int8_t>(static_cast<int>(since_group) - kGroup);
                    f.position = static_cast<uint16_t>(f.position + run);
                    f.pending = f.byte_at(static_cast<uint16_t>(f.position - 1));
                    n -= static_cast<int>(run);
                    if (n == 0) break;
                }
                // The next byte ends the copy.
                f.extend_long_byte();
                bw.put(static_cast<uint32_t>(f.match_state + kGroup), fmt::kNibbleBits);
                f.match_state = 0;
                f.insert_after_match(8, policy);
            }
            --n;
        }
        carry = static_cast<unsigned>(-n);
    }

source_used_up:
    if (block_ends_at_source_end(flags, status)) goto end_block;
    resume = layout::REFILL;
    goto save;

destination_full:
    if (block_ends_when_full(flags, source_left, status)) goto end_block;
    resume = layout::REFILL;
    goto save;

end_block:
    // The finder is never told the input ended: what is pending is coded as it stands.
    if (f.match_state == 0) {
        bw.put(f.pending, fmt::kLiteralBits);
    } else if (f.match_state > 0) {
        put_short_copy(bw, f.match_disp, 8u - static_cast<unsigned>(f.match_state));
    } else {
        bw.put(static_cast<uint32_t>(f.match_state + kGroup), fmt::kNibbleBits);
    }
    f.match_state = 0;
write_end_marker:
    bw.put(fmt::kEndMarker, fmt::kEndMarkerBits);
    QRV_ASSERT(within_reserve());
    bw.pad_and_store();
    status |= CODEC_BLOCK_END;
    if (!(flags & CODEC_KEEP_HISTORY)) {
        f.reset_history();
    } else if (!refilled) {
        // A block of one byte kept with its history has no refill, hence no
        // aging; a long run of them would let a head grow 65,536 positions old
        // and read as near again.  Aging one head per such block keeps every
        // head on the schedule.  Aging never changes what a search finds.
        f.age_heads(1);
    }
    resume = layout::BLOCK_START;

save:
    // The promise that let link stores go: every position before
    // certain_end was taken.
    QRV_ASSERT(!certain || static_cast<uint16_t>(f.position - certain_end) < 0x8000u);
    bw.commit();
    f.save();
    layout::store16(wa, layout::comp_resume_state, resume);
    layout::store8(wa, layout::comp_bit_accum, bw.partial_byte());
    layout::store8(wa, layout::comp_bit_free, bw.free_bits());

    *source = src;
    *source_count = source_left;
    *destination_count = static_cast<uint16_t>(*destination_count - (bw.out - dst_start));
    *destination = bw.out;
    return status;
}

#endif  // !QRV_SMALL
