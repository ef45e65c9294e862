// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// match_finder.h - the compressor's index of earlier input and its searches.
//
// 2,048 hash heads and 2,048 chain links, keyed by pairs of adjacent bytes,
// live in the work area.  Heads hold 16-bit positions; links hold 16-bit
// displacements to the previous position with the same hash, or 0xF800
// ("none"), which added to any displacement in reach gives one out of reach,
// so every walk ends by the ordinary reach test.  The finder runs one byte
// behind the input: the fate of a byte is decided when the next one is taken.
//
// The finder's fields are held in this structure for the length of one call
// and go back to the work area at its end, so a call may stop between any two
// byte operations.
#ifndef QRV_CODEC_MATCH_FINDER_H
#define QRV_CODEC_MATCH_FINDER_H

#include <cstdint>

#include "compiler.h"
#include "format.h"
#include "memory_access.h"
#include "work_area.h"

namespace qrv {

// A displacement above this is a distance of 1 to fmt::kMaxDistance - 1: in
// reach of a first walk.
using fmt::kReachLimit;
// A head at least this old may be aged; aging moves it to fmt::kWindowSize
// positions back.
inline constexpr uint16_t kAgeThreshold = 0x3000;
inline constexpr uint16_t kHeadTableBytes = 0x1000;

enum class AfterMatchPolicy : uint8_t { None, Last, All };

enum class ExtendAnswer : uint8_t { Continue, Reached8, Ended };

struct MatchFinder {
    uint8_t *wa;
    uint16_t position;        // position of the next byte to take
    uint16_t match_disp;      // candidate position minus current position
    uint16_t candidate_slot;  // 2 x (candidate chain position mod 2,048)
    uint16_t aging_cursor;    // byte offset into the heads of the next head to age
    uint8_t search_left;      // one more than the tests left; 0 stands for 256
    uint8_t pending;          // the byte taken last
    int8_t match_state;       // 0 scanning; 6..1 short match; -15..-1 long match
#if QRV_ASSERTS_ON
    // One past the newest position whose byte is in the ring.  At a call's
    // start that is `position`: every byte consumed has been taken.
    uint16_t ring_end;
#endif

    // Whether the `n` positions from p hold their own bytes in the ring: each
    // written already and not yet overwritten by the position 2,048 after it.
    // Every comparison the finder makes is checked against it; without the
    // checks it is never called.
    QRV_INLINE bool holds([[maybe_unused]] uint16_t p, [[maybe_unused]] unsigned n) const {
#if QRV_ASSERTS_ON
        const unsigned back = static_cast<uint16_t>(ring_end - p);
        return back >= n && back <= layout::kHistorySize;
#else
        return true;
#endif
    }
    // The ring now holds the bytes up to position end - 1.
    QRV_INLINE void filled_to([[maybe_unused]] uint16_t end) {
#if QRV_ASSERTS_ON
        if (static_cast<uint16_t>(end - ring_end) < 0x8000u) ring_end = end;
#endif
    }

    QRV_INLINE void load(uint8_t *work_area) {
        wa = work_area;
        position = layout::load16(wa, layout::comp_position);
        match_disp = layout::load16(wa, layout::comp_match_disp);
        // Even and below 4,096 as stored; the mask keeps the slot of a work
        // area that never went through codec_init inside the links.
        candidate_slot = layout::load16(wa, layout::comp_candidate_slot) & 0x0FFEu;
        aging_cursor = layout::load16(wa, layout::aging_cursor);
        search_left = layout::load8(wa, layout::comp_search_left);
        pending = layout::load8(wa, layout::comp_pending_byte);
        // -15 to 6 are the states stored; any other value, from a work area
        // that never went through codec_init, is taken as no match in
        // progress, so that no match length goes out of range.
        const auto state = static_cast<int8_t>(layout::load8(wa, layout::comp_match_state));
        match_state = state >= -15 && state <= 6 ? state : int8_t{0};
#if QRV_ASSERTS_ON
        ring_end = position;
#endif
    }
    QRV_INLINE void save() const {
        layout::store16(wa, layout::comp_position, position);
        layout::store16(wa, layout::comp_match_disp, match_disp);
        layout::store16(wa, layout::comp_candidate_slot, candidate_slot);
        layout::store16(wa, layout::aging_cursor, aging_cursor);
        layout::store8(wa, layout::comp_search_left, search_left);
        layout::store8(wa, layout::comp_pending_byte, pending);
        layout::store8(wa, layout::comp_match_state, static_cast<uint8_t>(match_state));
    }

    QRV_INLINE uint8_t *history() const {
        return wa + layout::comp_history;
    }
    QRV_INLINE uint8_t byte_at(uint16_t p) const {
        return history()[p & layout::kHistoryMask];
    }
    QRV_INLINE uint16_t head(unsigned h) const {
        return layout::load16(wa, layout::hash_heads + 2 * h);
    }
    QRV_INLINE void set_head(unsigned h, uint16_t p) {
        layout::store16(wa, layout::hash_heads + 2 * h, p);
    }
    QRV_INLINE uint16_t link(unsigned slot) const {
        return layout::load16(wa, layout::chain_links + 2 * slot);
    }
    QRV_INLINE void set_link(unsigned slot, uint16_t v) {
        layout::store16(wa, layout::chain_links + 2 * slot, v);
    }

    // The chain walk of the searches: search_tail's and search_further's, and
    // the scan loop's first walk (compressor.cpp), which writes it out with
    // its measured reason beside it.  From a chain position
    // at displacement d (16 bits, held in an unsigned) and ring slot `slot`,
    // both tested already, it steps to the next by its link, which moves the
    // displacement and the slot alike, and ends when the displacement falls
    // below `floor`: kReachLimit + 1 keeps a first walk to distances of at
    // most fmt::kMaxDistance - 1, kReachLimit lets fmt::kMaxDistance in (a re-search, or a first
    // walk once a chain position has matched 2 bytes; the test may lower `floor` so). Each chain
    // position in reach is charged to `tests` (at least 1 on entry) and handed to test(d, slot),
    // which answers whether the walk stops there. Answers the tests left; d and slot are left at
    // the last chain position reached.
    template <typename Test>
    static QRV_INLINE unsigned walk_chain(const uint8_t *work_area, unsigned &d, unsigned &slot,
                                          const unsigned &floor, unsigned tests, Test &&test) {
        QRV_ASSERT(tests >= 1);
        for (;;) {
            const unsigned l = layout::load16(work_area, layout::chain_links + 2 * slot);
            d = (d + l) & 0xFFFFu;
            slot = (slot + l) & layout::kHistoryMask;
            if (d < floor) return tests;
            --tests;
            if (test(d, slot)) return tests;
            if (tests == 0) return 0;
        }
    }

    // Eight history bytes from ring offset p mod fmt::kWindowSize on; past the
    // ring's last offset they come from the mirror of offsets 0 to 7, which the engine keeps equal.
    QRV_INLINE uint64_t word_at(uint16_t p) const {
        return load_le64(history() + (p & layout::kHistoryMask));
    }

    // The pair hash: b(p) in bits 3 to 10, b(p - 1) in bits 0 to 7.  Given the
    // second byte, the hash fixes the first, so no search compares first bytes.
    static QRV_INLINE unsigned pair_hash(uint8_t second, uint8_t first) {
        return (unsigned{second} << 3) ^ first;
    }

    // Enters the pair at p under hash h; answers the replaced head's displacement.
    QRV_INLINE uint16_t insert_hashed(uint16_t p, unsigned h) {
        const uint16_t q = head(h);
        set_head(h, p);
        const uint16_t v = static_cast<uint16_t>(q - p);
        // "none" unless the replaced head is in reach; a mask, not a branch.
        const unsigned keep = 0u - (v > kReachLimit ? 1u : 0u);
        set_link(p & layout::kHistoryMask,
                 static_cast<uint16_t>((v & keep) | (layout::kNoPosition & ~keep)));
        return v;
    }
    QRV_INLINE uint16_t insert(uint16_t p) {
        QRV_ASSERT(holds(static_cast<uint16_t>(p - 1), 2));
        return insert_hashed(p, pair_hash(byte_at(p), byte_at(static_cast<uint16_t>(p - 1))));
    }

    // The start of every search: takes b(x), x = position, as the pending
    // byte and inserts x; answers the replaced head's displacement and sets
    // `xo` to x's ring offset.  Ring offsets are taken in plain unsigned
    // arithmetic: 2,048 divides 65,536, so masking a sum gives the offset of
    // the 16-bit position.
    QRV_INLINE unsigned take_and_insert(unsigned &xo) {
        const unsigned x = position;
        xo = x & layout::kHistoryMask;
        QRV_ASSERT(holds(static_cast<uint16_t>(x), 1));
        const uint8_t b = history()[xo];
        const uint8_t prev = pending;
        pending = b;
        position = static_cast<uint16_t>(x + 1);
        return insert_hashed(static_cast<uint16_t>(x), pair_hash(b, prev));
    }

    // Match state 0 with only k = 1 to 6 bytes of the chunk from x = position
    // on: the same walk with lengths capped at k + 1.  The first chain
    // position that reaches the cap is the candidate that the byte-at-a-time
    // machine (the first walk, then extend_byte and search_further) would hold after
    // taking all k bytes (each step keeps the first chain position whose
    // length reaches the current one, and has tested exactly the positions
    // before it), so the match goes on in state
    // 7 - k with the search's place and budget, all k bytes taken.  Short of
    // the cap the copy (or literal) is settled as in the scan loop's whole
    // search (compressor.cpp) and only b(x) is taken.  `budget` is 1 to 256; `budget8` the same mod
    // 256.
    QRV_INLINE unsigned search_tail(unsigned k, unsigned budget, uint8_t budget8, uint16_t &disp) {
        const unsigned x = position;
        const uint8_t *hist = history();
        unsigned xo;
        unsigned d = take_and_insert(xo);
        const uint64_t ahead = load_le64(hist + xo);
        QRV_ASSERT(holds(static_cast<uint16_t>(x), k));
        QRV_ASSERT(d <= kReachLimit || holds(static_cast<uint16_t>(x + d), k));
        const uint64_t stop = uint64_t{1} << (8 * k);
        unsigned yo = (xo + d) & layout::kHistoryMask;
        unsigned same = static_cast<unsigned>(ctz64((ahead ^ load_le64(hist + yo)) | stop)) / 8u;
        same &= 0u - (d > kReachLimit ? 1u : 0u);
        unsigned best_same = same;
        unsigned best_yo = yo;
        unsigned tested = 1;  // chain positions tested so far
        disp = static_cast<uint16_t>(d);
        if (same == k) goto reached_cap;
        if (budget != 1 && d > kReachLimit) {
            unsigned reach_floor = best_same == 0 ? kReachLimit + 1u : kReachLimit;
            const unsigned left =
                walk_chain(wa, d, yo, reach_floor, budget - 1, [&](unsigned dd, unsigned slot) {
                    QRV_ASSERT(holds(static_cast<uint16_t>(x + dd), k));
                    same =
                        static_cast<unsigned>(ctz64((ahead ^ load_le64(hist + slot)) | stop)) / 8u;
                    if (same <= best_same) return false;
                    best_same = same;
                    best_yo = slot;
                    disp = static_cast<uint16_t>(dd);
                    reach_floor = kReachLimit;
                    return same == k;
                });
            tested = budget - left;
            if (best_same == k) goto reached_cap;
        }
        if (best_same == 0) return 0;
        // A settled copy leaves the search's place as the byte-at-a-time
        // machine leaves it when the copy ends: at its candidate, with every
        // position tested charged to the budget.
        candidate_slot = static_cast<uint16_t>(2 * best_yo);
        search_left = static_cast<uint8_t>(budget8 - tested);
        return best_same + 1;
    reached_cap:
        match_state = static_cast<int8_t>(7 - k);
        match_disp = disp;
        candidate_slot = static_cast<uint16_t>(2 * yo);
        search_left = static_cast<uint8_t>(budget8 - (tested - 1));
        position = static_cast<uint16_t>(x + k);
        pending = hist[(x + k - 1) & layout::kHistoryMask];
        return k + 1;
    }

    // Match state -15 to -1: how many of the next `avail` bytes continue the
    // long copy, a word at a time.  Takes nothing; the caller takes them.
    QRV_INLINE unsigned long_run(unsigned avail) const {
        unsigned k = 0;
        uint16_t z = position;
        while (k < avail) {
            const uint64_t diff = word_at(z) ^ word_at(static_cast<uint16_t>(z + match_disp));
            const unsigned same = diff == 0 ? 8u : static_cast<unsigned>(ctz64(diff)) / 8u;
            k += same;
            if (same < 8) break;
            z = static_cast<uint16_t>(z + 8);
        }
        // The bytes that decided: the run and the one that ended it.
        QRV_ASSERT(holds(position, k < avail ? k + 1 : avail));
        QRV_ASSERT(holds(static_cast<uint16_t>(position + match_disp), k < avail ? k + 1 : avail));
        return k < avail ? k : avail;
    }

    // Match state 6 to 1: a match of L = 8 - state bytes ends at the byte taken last.
    QRV_INLINE ExtendAnswer extend_byte() {
        const uint16_t z = position;
        const uint8_t b = byte_at(z);
        pending = b;
        position = static_cast<uint16_t>(z + 1);
        QRV_ASSERT(holds(z, 1) && holds(static_cast<uint16_t>(z + match_disp), 1));
        if (b != byte_at(static_cast<uint16_t>(z + match_disp))) return search_further(z);
        return --match_state == 0 ? ExtendAnswer::Reached8 : ExtendAnswer::Continue;
    }

    // Walks on along the chain, past the current candidate, for a chain
    // position at which all L + 1 bytes up to z recur.  The budget is shared
    // with the first walk; kReachLimit (distance fmt::kMaxDistance) is in reach
    // here.
    QRV_INLINE ExtendAnswer search_further(uint16_t z) {
        const unsigned len = 8u - static_cast<unsigned>(match_state);
        const uint16_t x = static_cast<uint16_t>(z - len + 1);
        const uint64_t run = word_at(x);
        const uint64_t run_mask = (uint64_t{1} << (8 * len)) - 1;
        QRV_ASSERT(holds(x, len));
        // search_left is one more than the tests left, 0 standing for 256.
        const unsigned tests = static_cast<uint8_t>(search_left - 1u);
        if (tests == 0) {
            search_left = 0;
            return ExtendAnswer::Ended;
        }
        const uint8_t *hist = history();
        unsigned d = match_disp;
        unsigned slot = candidate_slot / 2u;
        bool found = false;
        const unsigned left = walk_chain(wa, d, slot, kReachLimit, tests,
                                         [&]([[maybe_unused]] unsigned dd, unsigned s) {
                                             QRV_ASSERT(holds(static_cast<uint16_t>(x + dd), len));
                                             found = ((run ^ load_le64(hist + s)) & run_mask) == 0;
                                             return found;
                                         });
        search_left = static_cast<uint8_t>(left + 1u);
        if (!found) return ExtendAnswer::Ended;
        match_disp = static_cast<uint16_t>(d);
        candidate_slot = static_cast<uint16_t>(2 * slot);
        return --match_state == 0 ? ExtendAnswer::Reached8 : ExtendAnswer::Continue;
    }

    // Match state -15 to -1: whether the byte taken continues the long copy.
    QRV_INLINE bool extend_long_byte() {
        const uint16_t z = position;
        const uint8_t b = byte_at(z);
        pending = b;
        position = static_cast<uint16_t>(z + 1);
        QRV_ASSERT(holds(z, 1) && holds(static_cast<uint16_t>(z + match_disp), 1));
        return b == byte_at(static_cast<uint16_t>(z + match_disp));
    }

    // After a copy of L bytes (8 for any long copy) ending before the pending byte.
    QRV_INLINE void insert_after_match(unsigned len, AfterMatchPolicy policy) {
        const uint16_t e = static_cast<uint16_t>(position - 1);
        if (policy == AfterMatchPolicy::Last) {
            insert(e);
        } else if (policy == AfterMatchPolicy::All) {
            insert_copy_pairs(e, len);
        }
    }

    // The pairs that begin at the copy's last L - 1 bytes, e - L + 2 to e in
    // this order, from one word of the bytes e - 7 to e.
    QRV_INLINE void insert_copy_pairs(uint16_t e, unsigned len) {
        const uint64_t w = word_at(static_cast<uint16_t>(e - 7));
        QRV_ASSERT(len < 2 || holds(static_cast<uint16_t>(e - len + 1), len));
        for_copy_pairs(w, len, [&](unsigned k, unsigned hash) QRV_INLINE_LAMBDA {
            insert_hashed(static_cast<uint16_t>(e - k), hash);
        });
    }

    // Calls insert(k, hash) for the pairs at e - k, k from len - 2 down to 0
    // (none for len below 2), where w holds the bytes e - 7 to e: b(e - k) is
    // byte 7 - k of w, b(e - k - 1) byte 6 - k.  Entered by a fall-through
    // switch, one jump per copy in place of a loop exit.  The finder's own
    // inserts and the scan loop's (on its local copy of the finder) share it.
    template <typename Insert>
    static QRV_INLINE void for_copy_pairs(uint64_t w, unsigned len, Insert &&insert) {
#define QRV_INSERT_BACK(k)                                          \
    insert(k, pair_hash(static_cast<uint8_t>(w >> (8 * (7 - (k)))), \
                        static_cast<uint8_t>(w >> (8 * (6 - (k))))))
        switch (len) {
            case 8:
                QRV_INSERT_BACK(6);
                [[fallthrough]];
            case 7:
                QRV_INSERT_BACK(5);
                [[fallthrough]];
            case 6:
                QRV_INSERT_BACK(4);
                [[fallthrough]];
            case 5:
                QRV_INSERT_BACK(3);
                [[fallthrough]];
            case 4:
                QRV_INSERT_BACK(2);
                [[fallthrough]];
            case 3:
                QRV_INSERT_BACK(1);
                [[fallthrough]];
            case 2:
                QRV_INSERT_BACK(0);
                [[fallthrough]];
            default:
                break;
        }
#undef QRV_INSERT_BACK
    }

    // Rewrites heads at least 12,288 positions old to 2,048 back: out of reach
    // before and after, so no search changes, but no head can grow 65,536 old
    // and read as near again.  age_heads ages the next n heads as at the
    // current position, age_heads_at as at position `at`, a refill still ahead.
    QRV_INLINE void age_heads(unsigned n) {
        age_heads_at(n, position);
    }
    QRV_INLINE void age_heads_at(unsigned n, uint16_t at) {
        unsigned j = aging_cursor % kHeadTableBytes;
        for (unsigned i = 0;;) {
            const unsigned h = j / 2;
            if (static_cast<uint16_t>(at - head(h)) >= kAgeThreshold)
                set_head(h, static_cast<uint16_t>(at - fmt::kWindowSize));
            j += 2;
            if (++i == n) break;
            j %= kHeadTableBytes;
        }
        aging_cursor = static_cast<uint16_t>(j);
    }

    // Ends the index's reach into the block just ended: 89 heads (90 when the
    // run wraps) take the current position, which then jumps 2,048 ahead.
    QRV_INLINE void reset_history() {
        const unsigned j = (aging_cursor % kHeadTableBytes) / 2;
        if (j + 89 <= layout::kHistorySize) {
            for (unsigned h = j; h < j + 89; ++h) set_head(h, position);
            aging_cursor = static_cast<uint16_t>((2 * (j + 89)) % kHeadTableBytes);
        } else {
            for (unsigned h = j; h < layout::kHistorySize; ++h) set_head(h, position);
            for (unsigned h = 0; h <= j + 89 - layout::kHistorySize; ++h) set_head(h, position);
            aging_cursor = static_cast<uint16_t>(2 * (j + 90 - layout::kHistorySize));
        }
        position = static_cast<uint16_t>(position + fmt::kWindowSize);
    }
};

}  // namespace qrv

#endif  // QRV_CODEC_MATCH_FINDER_H
