// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// compressor_small.cpp - the size-optimised compressor engine (QRV_SMALL).
//
// The plain machines, one byte operation at a time, with the policy (level
// and mode) read at run time and every byte stored as soon as it is complete,
// straight into the destination.  It writes the same bytes, stops at the same
// points and leaves the same fields as the fast engine in compressor.cpp;
// nothing in it needs 64-bit arithmetic, a bit count instruction or a
// division.  Only one of the two engines is compiled into a build.
#include <cstring>

#include "compressor_frame.h"
#include "format.h"
#include "match_finder.h"
#include "qrvlib.h"
#include "work_area.h"

#if defined(QRV_SMALL)
namespace qrv {
namespace {

using fmt::kReachLimit;

// One call's state: the saved fields, loaded at entry and stored at return.
struct SmallEngine {
    uint8_t *wa;
    uint8_t *out;
    uint16_t position;
    uint16_t match_disp;
    uint16_t candidate_slot;
    uint16_t aging_cursor;
    uint8_t search_left;
    uint8_t pending;
    int8_t match_state;
    uint8_t accum;     // the partial byte, from its top bit down
    uint8_t bit_free;  // 1 to 8
    uint8_t budget;    // candidates per search, mod 256 (0 stands for 256)
    AfterMatchPolicy policy;
};

uint8_t byte_at(const SmallEngine &e, unsigned p) {
    return e.wa[layout::comp_history + (p & layout::kHistoryMask)];
}
uint16_t link_at(const SmallEngine &e, unsigned slot) {
    return layout::load16(e.wa, layout::chain_links + 2 * (slot & layout::kHistoryMask));
}

// Appends the low `count` bits of `value`, most significant first; a byte
// is stored the moment it is full.
void put_bits(SmallEngine &e, unsigned value, unsigned count) {
    while (count != 0) {
        const unsigned n = count < e.bit_free ? count : e.bit_free;
        count -= n;
        e.bit_free = static_cast<uint8_t>(e.bit_free - n);
        e.accum =
            static_cast<uint8_t>(e.accum | ((value >> count) & ((1u << n) - 1)) << e.bit_free);
        if (e.bit_free == 0) {
            *e.out++ = e.accum;
            e.accum = 0;
            e.bit_free = 8;
        }
    }
}

// The offset field, then the length code of a copy of `len` bytes (2 to 7;
// 8 stands for any longer copy, whose code begins with 1111).
void put_copy(SmallEngine &e, unsigned len) {
    const unsigned distance = static_cast<uint16_t>(0u - e.match_disp);
    if (distance < fmt::kLongFormFrom) {
        put_bits(e, fmt::kShortHeadPrefix | distance, fmt::kShortHeadBits);
    } else {
        put_bits(e, fmt::kLongHeadPrefix | distance, fmt::kLongHeadBits);
    }
    // 8 gives 11 11, the start of every longer code.
    if (len <= fmt::kFirstCodeMax) {
        put_bits(e, len - fmt::kMinCopy, fmt::kCodeBits);
    } else {
        put_bits(e, fmt::short_length_code(len), 2 * fmt::kCodeBits);
    }
}

uint16_t insert(SmallEngine &e, unsigned p) {
    const unsigned h = (unsigned{byte_at(e, p)} << 3) ^ byte_at(e, p - 1);
    const uint16_t q = layout::load16(e.wa, layout::hash_heads + 2 * h);
    layout::store16(e.wa, layout::hash_heads + 2 * h, static_cast<uint16_t>(p));
    const auto v = static_cast<uint16_t>(q - p);
    layout::store16(e.wa, layout::chain_links + 2 * (p & layout::kHistoryMask),
                    v > kReachLimit ? v : layout::kNoPosition);
    return v;
}

// Takes the byte at the position as the pending byte; answers it.
uint8_t take(SmallEngine &e) {
    e.pending = byte_at(e, e.position);
    e.position = static_cast<uint16_t>(e.position + 1);
    return e.pending;
}

// Match state 0: insert x, then the first walk, one byte per chain position;
// answers whether a match started.
bool scan_byte(SmallEngine &e) {
    const unsigned x = e.position;
    const uint8_t b = take(e);
    uint16_t d = insert(e, x);
    uint8_t left = e.budget;
    while (d > kReachLimit) {
        const unsigned y = x + d;
        if (byte_at(e, y) == b) {
            e.match_state = 6;
            e.match_disp = d;
            e.candidate_slot = static_cast<uint16_t>(2 * (y & layout::kHistoryMask));
            e.search_left = left;
            return true;
        }
        if (--left == 0) break;
        d = static_cast<uint16_t>(d + link_at(e, y));
    }
    return false;
}

// Match state 6 to 1: the match of L = 8 - state bytes grows by the byte
// taken, with this candidate or one further along the chain (whose L + 1
// bytes all recur), or it has ended (the state unchanged).
ExtendAnswer extend_byte(SmallEngine &e) {
    const unsigned z = e.position;
    const uint8_t b = take(e);
    if (b != byte_at(e, z + e.match_disp)) {
        const unsigned len = 8u - static_cast<unsigned>(e.match_state);
        const unsigned x = z - len + 1;
        uint16_t d = e.match_disp;
        unsigned slot = e.candidate_slot / 2u;
        for (;;) {
            if (--e.search_left == 0) return ExtendAnswer::Ended;
            d = static_cast<uint16_t>(d + link_at(e, slot));
            if (d < kReachLimit) return ExtendAnswer::Ended;
            const unsigned y = x + d;
            unsigned i = 0;
            while (i < len && byte_at(e, x + i) == byte_at(e, y + i)) ++i;
            if (i == len) {
                e.match_disp = d;
                e.candidate_slot = static_cast<uint16_t>(2 * (y & layout::kHistoryMask));
                break;
            }
            slot = y;
        }
    }
    return --e.match_state == 0 ? ExtendAnswer::Reached8 : ExtendAnswer::Continue;
}

// After a copy of `len` bytes (8 for any longer one) before the pending byte.
void insert_after_match(SmallEngine &e, unsigned len) {
    const unsigned last = e.position - 1u;
    unsigned p = e.policy == AfterMatchPolicy::All ? last - len + 2 : last;
    if (e.policy == AfterMatchPolicy::None) return;
    for (; p != last + 1; ++p) insert(e, p);
}

// Heads at least 12,288 positions old go to 2,048 back: out of reach before
// and after, so no search changes.
void age_heads(SmallEngine &e, unsigned n) {
    unsigned j = e.aging_cursor % kHeadTableBytes;
    for (;;) {
        const std::size_t off = layout::hash_heads + j;
        if (static_cast<uint16_t>(e.position - layout::load16(e.wa, off)) >= kAgeThreshold)
            layout::store16(e.wa, off, static_cast<uint16_t>(e.position - fmt::kWindowSize));
        j += 2;
        if (--n == 0) break;
        j %= kHeadTableBytes;
    }
    e.aging_cursor = static_cast<uint16_t>(j);
}

// 89 heads from the aging cursor on (90 when the run wraps) take the
// position, which then jumps 2,048 ahead.
void reset_history(SmallEngine &e) {
    unsigned j = (e.aging_cursor % kHeadTableBytes) / 2;
    unsigned n = j + 89 <= layout::kHistorySize ? 89 : 90;
    while (n-- != 0) {
        layout::store16(e.wa, layout::hash_heads + 2 * j, e.position);
        j = (j + 1) & layout::kHistoryMask;
    }
    e.aging_cursor = static_cast<uint16_t>(2 * j);
    e.position = static_cast<uint16_t>(e.position + fmt::kWindowSize);
}

// One byte of a chunk through the operation the match state selects.
void code_byte(SmallEngine &e) {
    if (e.match_state == 0) {
        const uint8_t prev = e.pending;
        if (!scan_byte(e)) put_bits(e, prev, fmt::kLiteralBits);
    } else if (e.match_state > 0) {
        const unsigned len = 8u - static_cast<unsigned>(e.match_state);
        const ExtendAnswer answer = extend_byte(e);
        if (answer == ExtendAnswer::Reached8) {
            put_copy(e, 8);
            e.match_state = kLongMatchStart;
        } else if (answer == ExtendAnswer::Ended) {
            put_copy(e, len);
            e.match_state = 0;
            insert_after_match(e, len);
        }
    } else {
        const unsigned z = e.position;
        if (take(e) == byte_at(e, z + e.match_disp)) {
            if (++e.match_state == 0) {
                put_bits(e, fmt::kNibbleMore, fmt::kNibbleBits);
                e.match_state = kLongMatchStart;
            }
        } else {
            put_bits(e, static_cast<unsigned>(e.match_state + kGroup), fmt::kNibbleBits);
            e.match_state = 0;
            insert_after_match(e, 8);
        }
    }
}

// Copies n source bytes into the ring from the position on and keeps the
// mirror equal to ring offsets 0 to 7.
void fill_history(SmallEngine &e, const uint8_t *src, unsigned n) {
    uint8_t *const hist = e.wa + layout::comp_history;
    const unsigned off = e.position & layout::kHistoryMask;
    for (unsigned i = 0; i < n; ++i) hist[(off + i) & layout::kHistoryMask] = src[i];
    if (off <= layout::kMirrorSize || off + n - 1 >= layout::kHistoryMask)
        std::memcpy(e.wa + layout::comp_history_mirror, hist, layout::kMirrorSize);
}

}  // namespace
}  // namespace qrv

extern "C" uint16_t codec_compress(const uint8_t **source, uint8_t **destination,
                                   uint16_t *source_count, uint16_t *destination_count,
                                   void *work_area, uint16_t flags_word, uint16_t level) {
    using namespace qrv;
    if (*destination_count <= kReserve) return 0;
    SmallEngine e;
    uint8_t *const wa = static_cast<uint8_t *>(work_area);
    const uint8_t flags = static_cast<uint8_t>(flags_word);
    e.wa = wa;
    e.out = *destination;
    e.position = layout::load16(wa, layout::comp_position);
    e.match_disp = layout::load16(wa, layout::comp_match_disp);
    e.candidate_slot = layout::load16(wa, layout::comp_candidate_slot);
    e.aging_cursor = layout::load16(wa, layout::aging_cursor);
    e.search_left = layout::load8(wa, layout::comp_search_left);
    e.pending = layout::load8(wa, layout::comp_pending_byte);
    e.match_state = static_cast<int8_t>(layout::load8(wa, layout::comp_match_state));
    e.accum = layout::load8(wa, layout::comp_bit_accum);
    e.bit_free = layout::load8(wa, layout::comp_bit_free);
    e.budget = static_cast<uint8_t>(level + 1);
    e.policy = policy_from_flags(flags);

    uint16_t status = 0;
    const uint8_t *src = *source;
    uint16_t source_left = *source_count;
    uint8_t *const output_limit = e.out + *destination_count - kReserve;
    unsigned aging_step = 4;
    bool refilled = true;  // false while a block has taken only its first byte
    uint16_t resume = layout::load16(wa, layout::comp_resume_state);

    if (resume == layout::BLOCK_START) {
        e.accum = 0;
        e.bit_free = 8;
        e.match_state = 0;
        if (source_left == 0) {
            status |= CODEC_SOURCE_EMPTY;
            if (flags & CODEC_END_BLOCK) goto write_end_marker;
            goto save;
        }
        // The first byte of a block is taken unhashed.
        {
            const unsigned off = e.position & layout::kHistoryMask;
            wa[layout::comp_history + off] = *src;
            if (off < layout::kMirrorSize) wa[layout::comp_history_mirror + off] = *src;
            ++src;
            --source_left;
            take(e);
        }
        if (source_left == 0) {
            refilled = false;
            goto source_used_up;
        }
    } else {
        // The partial byte's bits below its written ones are 0.
        e.accum = static_cast<uint8_t>(e.accum >> e.bit_free << e.bit_free);
    }

    for (;;) {  // refill
        age_heads(e, aging_step);
        if (e.out >= output_limit) goto destination_full;
        {
            const auto room = static_cast<unsigned>(output_limit - e.out);
            unsigned chunk = chunk_for_room(room, aging_step);
            if (chunk >= source_left) {
                if (source_left == 0) goto source_used_up;
                chunk = source_left;
            }
            source_left = static_cast<uint16_t>(source_left - chunk);
            fill_history(e, src, chunk);
            src += chunk;
            while (chunk-- != 0) code_byte(e);
        }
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
    if (e.match_state == 0) {
        put_bits(e, e.pending, fmt::kLiteralBits);
    } else if (e.match_state > 0) {
        put_copy(e, 8u - static_cast<unsigned>(e.match_state));
    } else {
        put_bits(e, static_cast<unsigned>(e.match_state + kGroup), fmt::kNibbleBits);
    }
    e.match_state = 0;
write_end_marker:
    put_bits(e, fmt::kEndMarker, fmt::kEndMarkerBits);
    if (e.bit_free != 8) put_bits(e, 0, e.bit_free);
    status |= CODEC_BLOCK_END;
    if (!(flags & CODEC_KEEP_HISTORY)) {
        reset_history(e);
    } else if (!refilled) {
        // A block of one byte kept with its history has no refill, hence no
        // aging; one head aged per such block keeps every head on the schedule.
        age_heads(e, 1);
    }
    resume = layout::BLOCK_START;

save:
    layout::store16(wa, layout::comp_position, e.position);
    layout::store16(wa, layout::comp_match_disp, e.match_disp);
    layout::store16(wa, layout::comp_candidate_slot, e.candidate_slot);
    layout::store16(wa, layout::aging_cursor, e.aging_cursor);
    layout::store8(wa, layout::comp_search_left, e.search_left);
    layout::store8(wa, layout::comp_pending_byte, e.pending);
    layout::store8(wa, layout::comp_match_state, static_cast<uint8_t>(e.match_state));
    layout::store16(wa, layout::comp_resume_state, resume);
    layout::store8(wa, layout::comp_bit_accum, e.accum);
    layout::store8(wa, layout::comp_bit_free, e.bit_free);
    *source = src;
    *source_count = source_left;
    *destination_count = static_cast<uint16_t>(*destination_count - (e.out - *destination));
    *destination = e.out;
    return status;
}

#endif  // QRV_SMALL
