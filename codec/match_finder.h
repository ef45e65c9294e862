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
#include "memory_access.h"
#include "work_area.h"

namespace qrv {

// A displacement above this is a distance of 1 to 1,941: in reach of a first walk.
inline constexpr uint16_t kReachLimit = 0xF86A;
// A head at least this old may be aged; aging moves it to 2,048 positions back.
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
        return back >= n && back <= wa::kHistorySize;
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
        position = wa::load16(wa, wa::comp_position);
        match_disp = wa::load16(wa, wa::comp_match_disp);
        // Even and below 4,096 as stored; the mask keeps the slot of a work
        // area that never went through codec_init inside the links.
        candidate_slot = wa::load16(wa, wa::comp_candidate_slot) & 0x0FFEu;
        aging_cursor = wa::load16(wa, wa::aging_cursor);
        search_left = wa::load8(wa, wa::comp_search_left);
        pending = wa::load8(wa, wa::comp_pending_byte);
        // -15 to 6 are the states stored; any other value, from a work area
        // that never went through codec_init, is taken as no match in
        // progress, so that no match length goes out of range.
        const auto state = static_cast<int8_t>(wa::load8(wa, wa::comp_match_state));
        match_state = state >= -15 && state <= 6 ? state : int8_t{0};
#if QRV_ASSERTS_ON
        ring_end = position;
#endif
    }
    QRV_INLINE void save() const {
        wa::store16(wa, wa::comp_position, position);
        wa::store16(wa, wa::comp_match_disp, match_disp);
        wa::store16(wa, wa::comp_candidate_slot, candidate_slot);
        wa::store16(wa, wa::aging_cursor, aging_cursor);
        wa::store8(wa, wa::comp_search_left, search_left);
        wa::store8(wa, wa::comp_pending_byte, pending);
        wa::store8(wa, wa::comp_match_state, static_cast<uint8_t>(match_state));
    }

    QRV_INLINE uint8_t *history() const {
        return wa + wa::comp_history;
    }
    QRV_INLINE uint8_t byte_at(uint16_t p) const {
        return history()[p & wa::kHistoryMask];
    }
    QRV_INLINE uint16_t head(unsigned h) const {
        return wa::load16(wa, wa::hash_heads + 2 * h);
    }
    QRV_INLINE void set_head(unsigned h, uint16_t p) {
        wa::store16(wa, wa::hash_heads + 2 * h, p);
    }
    QRV_INLINE uint16_t link(unsigned slot) const {
        return wa::load16(wa, wa::chain_links + 2 * slot);
    }
    QRV_INLINE void set_link(unsigned slot, uint16_t v) {
        wa::store16(wa, wa::chain_links + 2 * slot, v);
    }

    // Eight history bytes from ring offset p mod 2,048 on; past offset 2,047
    // they come from the mirror of offsets 0 to 7, which the engine keeps equal.
    QRV_INLINE uint64_t word_at(uint16_t p) const {
        return load_le64(history() + (p & wa::kHistoryMask));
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
        set_link(p & wa::kHistoryMask,
                 static_cast<uint16_t>((v & keep) | (wa::kNoPosition & ~keep)));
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
        xo = x & wa::kHistoryMask;
        QRV_ASSERT(holds(static_cast<uint16_t>(x), 1));
        const uint8_t b = history()[xo];
        const uint8_t prev = pending;
        pending = b;
        position = static_cast<uint16_t>(x + 1);
        return insert_hashed(static_cast<uint16_t>(x), pair_hash(b, prev));
    }

    // Match state 0 with at least 7 bytes of the chunk from x = position on:
    // the whole search at once.  Takes b(x), inserts x and walks the chain,
    // giving each chain position its length from x - 1 (capped at 8) by one
    // word comparison; the first with the greatest length wins, 8 ends the
    // walk.  This finds what the plain byte-at-a-time machine that the
    // compressor model describes (tests/support/compressor_model.h) finds
    // byte by byte: a first walk at x for the first chain position whose byte
    // equals b(x), then, for each byte after it, extend_byte and, on a
    // differing byte, research.  The chain cannot change during a short
    // match, since nothing is inserted inside one.  Answers the bytes from x
    // that recur, 0 to 7: the copy is that many plus one bytes long (7: it
    // reached 8), and 0 makes b(x - 1) a literal; and the displacement.  Takes
    // no byte beyond x.
    //
    // With kTrack the search's place is also left where that machine leaves
    // it when the copy ends, as search_tail leaves it: at the chosen
    // candidate, with every position tested charged to the budget (all but
    // the one that reached 8).  `budget8` is the budget mod 256.  With
    // kHeadOnly the budget is 1 and no branch is taken on the head's reach.
    template <bool kHeadOnly, bool kTrack = false>
    QRV_INLINE unsigned search_whole(unsigned budget, uint16_t &disp, uint8_t budget8 = 0) {
        if (kHeadOnly) budget = 1;
        const uint8_t *hist = history();
        unsigned xo;
        unsigned d = take_and_insert(xo);
        const uint64_t ahead = load_le64(hist + xo);
        // Only the bytes x to x + 6 count, on either side: byte 7 of each word
        // is cut off by the stop bit, and a head out of reach is dropped.
        QRV_ASSERT(holds(static_cast<uint16_t>(position - 1), 7));
        QRV_ASSERT(d <= kReachLimit || holds(static_cast<uint16_t>(position - 1 + d), 7));
        // Equal bytes from x on, capped at 7: the stop bit at byte 7 caps the count.
        constexpr uint64_t kStop = uint64_t{1} << 56;
        // The head is compared whether or not it is in reach (any ring offset
        // can be read) and the answer dropped when it is not: one branch less
        // on the path of every literal.
        unsigned yo = (xo + d) & wa::kHistoryMask;
        unsigned same = static_cast<unsigned>(ctz64((ahead ^ load_le64(hist + yo)) | kStop)) / 8u;
        const unsigned head_mask = 0u - (d > kReachLimit ? 1u : 0u);
        // The reach of a head is close to random in binary and random data:
        // opaque() keeps the mask a select.
        same &= kHeadOnly ? opaque(head_mask) : head_mask;
        // By the hash property b(x - 1) agrees too whenever b(x) does.
        unsigned best_same = same;  // equal bytes from x of the best chain position so far
        unsigned best_yo = yo;
        unsigned tested = 1;
        disp = static_cast<uint16_t>(d);
        if (same == 7) goto reached_8;
        if (budget == 1 || d <= kReachLimit) goto settled;
        {
            // Distance 1,942 is tried only once a 2-byte match exists.
            unsigned reach_floor = best_same == 0 ? kReachLimit + 1u : kReachLimit;
            for (;;) {
                d = (d + link(yo)) & 0xFFFFu;
                if (d < reach_floor) break;
                yo = (xo + d) & wa::kHistoryMask;
                QRV_ASSERT(holds(static_cast<uint16_t>(position - 1 + d), 7));
                if (kTrack) ++tested;
                same = static_cast<unsigned>(ctz64((ahead ^ load_le64(hist + yo)) | kStop)) / 8u;
                if (same > best_same) {
                    best_same = same;
                    if (kTrack) best_yo = yo;
                    disp = static_cast<uint16_t>(d);
                    if (same == 7) goto reached_8;
                    reach_floor = kReachLimit;
                }
                if (--budget == 1) break;
            }
        }
    settled:
        if (kTrack && best_same != 0) {
            candidate_slot = static_cast<uint16_t>(2 * best_yo);
            search_left = static_cast<uint8_t>(budget8 - tested);
        }
        return best_same;
    reached_8:
        if (kTrack) {
            candidate_slot = static_cast<uint16_t>(2 * yo);
            search_left = static_cast<uint8_t>(budget8 - (tested - 1));
        }
        return 7;
    }

    // Match state 0 with only k = 1 to 6 bytes of the chunk from x = position
    // on: the same walk with lengths capped at k + 1.  The first chain
    // position that reaches the cap is the candidate that the byte-at-a-time
    // machine (the first walk, then extend_byte and research) would hold after
    // taking all k bytes (each step keeps the first chain position whose
    // length reaches the current one, and has tested exactly the positions
    // before it), so the match goes on in state
    // 7 - k with the search's place and budget, all k bytes taken.  Short of
    // the cap the copy (or literal) is settled as in search_whole and only
    // b(x) is taken.  `budget` is 1 to 256; `budget8` the same mod 256.
    QRV_INLINE unsigned search_tail(unsigned k, unsigned budget, uint8_t budget8, uint16_t &disp) {
        const unsigned x = position;
        const uint8_t *hist = history();
        unsigned xo;
        unsigned d = take_and_insert(xo);
        const uint64_t ahead = load_le64(hist + xo);
        QRV_ASSERT(holds(static_cast<uint16_t>(x), k));
        QRV_ASSERT(d <= kReachLimit || holds(static_cast<uint16_t>(x + d), k));
        const uint64_t stop = uint64_t{1} << (8 * k);
        unsigned yo = (xo + d) & wa::kHistoryMask;
        unsigned same = static_cast<unsigned>(ctz64((ahead ^ load_le64(hist + yo)) | stop)) / 8u;
        same &= 0u - (d > kReachLimit ? 1u : 0u);
        unsigned best_same = same;
        unsigned best_yo = yo;
        unsigned tested = 1;  // chain positions tested so far
        disp = static_cast<uint16_t>(d);
        if (same == k) goto reached_cap;
        if (budget != 1 && d > kReachLimit) {
            unsigned reach_floor = best_same == 0 ? kReachLimit + 1u : kReachLimit;
            for (;;) {
                d = (d + link(yo)) & 0xFFFFu;
                if (d < reach_floor) break;
                yo = (xo + d) & wa::kHistoryMask;
                QRV_ASSERT(holds(static_cast<uint16_t>(x + d), k));
                ++tested;
                same = static_cast<unsigned>(ctz64((ahead ^ load_le64(hist + yo)) | stop)) / 8u;
                if (same > best_same) {
                    best_same = same;
                    best_yo = yo;
                    disp = static_cast<uint16_t>(d);
                    if (same == k) goto reached_cap;
                    reach_floor = kReachLimit;
                }
                if (tested == budget) break;
            }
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
        pending = hist[(x + k - 1) & wa::kHistoryMask];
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
        if (b != byte_at(static_cast<uint16_t>(z + match_disp))) return research(z);
        return --match_state == 0 ? ExtendAnswer::Reached8 : ExtendAnswer::Continue;
    }

    // Walks on along the chain, past the current candidate, for a chain
    // position at which all L + 1 bytes up to z recur.  The budget is shared
    // with the first walk; 0xF86A (distance 1,942) is in reach here.
    QRV_INLINE ExtendAnswer research(uint16_t z) {
        const unsigned len = 8u - static_cast<unsigned>(match_state);
        const uint16_t x = static_cast<uint16_t>(z - len + 1);
        const uint64_t run = word_at(x);
        const uint64_t run_mask = (uint64_t{1} << (8 * len)) - 1;
        QRV_ASSERT(holds(x, len));
        uint16_t d = match_disp;
        unsigned k = candidate_slot / 2u;
        for (;;) {
            if (--search_left == 0) return ExtendAnswer::Ended;
            d = static_cast<uint16_t>(d + link(k));
            if (d < kReachLimit) return ExtendAnswer::Ended;
            const uint16_t y = static_cast<uint16_t>(x + d);
            QRV_ASSERT(holds(y, len));
            if (((run ^ word_at(y)) & run_mask) == 0) {
                match_disp = d;
                candidate_slot = static_cast<uint16_t>(2 * (y & wa::kHistoryMask));
                return --match_state == 0 ? ExtendAnswer::Reached8 : ExtendAnswer::Continue;
            }
            k = y & wa::kHistoryMask;
        }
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
                set_head(h, static_cast<uint16_t>(at - 0x800));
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
        if (j + 89 <= wa::kHistorySize) {
            for (unsigned h = j; h < j + 89; ++h) set_head(h, position);
            aging_cursor = static_cast<uint16_t>((2 * (j + 89)) % kHeadTableBytes);
        } else {
            for (unsigned h = j; h < wa::kHistorySize; ++h) set_head(h, position);
            for (unsigned h = 0; h <= j + 89 - wa::kHistorySize; ++h) set_head(h, position);
            aging_cursor = static_cast<uint16_t>(2 * (j + 90 - wa::kHistorySize));
        }
        position = static_cast<uint16_t>(position + 0x800);
    }
};

}  // namespace qrv

#endif  // QRV_CODEC_MATCH_FINDER_H
