// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fuzz_decompress - the decoder against any bits and any call schedule.
//
// Input layout:
//   byte 0        bit 0: CODEC_RESTART may occur; bits 1-4: schedule entries - 1;
//                 bits 5-7: the byte the work areas hold before codec_init
//   3 bytes each  schedule entry: source piece, room, control (see Entry)
//   the rest      the stream (at most kMaxStream bytes)
// The schedule is used round and round until the stream has been handed in or
// a whole round makes no progress; then everything left is decoded with full
// room, so every run ends with the stream used up.
//
// Checked on every call: exactly one status bit; counts never grow; pointers
// move by what the counts dropped; SOURCE_EMPTY leaves a source count of 0 and
// DEST_FULL a room of 0; a room of 0 takes nothing; no byte outside the piece,
// the room and the work area is touched (guard pages) and no byte of the room
// past the reported output changes.
//
// Checked on the whole run: the output between two CODEC_RESTART calls (and
// from codec_init to the first) is what one call per block with full room
// makes of the same source bytes, starting from the work area as it was, with
// the fields that a restart drops cleared by hand; each block end falls at the
// same source and output position; and that reference output starts with what
// the bytes' tokens expand to after the output before them.  Without
// CODEC_RESTART the run must also give exactly the stream decoded from
// codec_init.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "qrvlib.h"
#include "token_stream.h"

namespace {

using namespace qrv::fuzz;

constexpr size_t kMaxStream = 16384;
constexpr size_t kMaxCalls = 200000;
constexpr size_t kLargeRoom = 8192;

struct Entry {
    size_t piece;
    size_t room;
    bool restart;
    bool src_at_end;
    bool dst_at_end;
    uint16_t junk_flags;  // bits without meaning for the decoder
};

Entry read_entry(InputReader &in, bool restarts) {
    const uint8_t p = in.byte(), r = in.byte(), c = in.byte();
    Entry e;
    // Small pieces and rooms (0 to 63) make the state machine stop everywhere;
    // the top quarter of values stands for "all that is left" and a large room.
    e.piece = p >= 0xC0 ? kMaxCount : p & 0x3F;
    e.room = r >= 0xC0 ? kLargeRoom : r & 0x3F;
    e.restart = restarts && (c & 0x07) == 0;
    e.src_at_end = (c & 0x08) == 0;
    e.dst_at_end = (c & 0x10) == 0;
    e.junk_flags = uint16_t((c >> 5) << 1 | (c & 0x80) << 3);
    return e;
}

struct BlockEnd {
    size_t consumed;  // source bytes taken since the start of the run
    size_t produced;  // output bytes since the start of the run
    bool operator==(const BlockEnd &) const = default;
};

struct Decoded {
    std::vector<uint8_t> out;
    std::vector<BlockEnd> block_ends;
};

uint16_t decompress_call(void *wa, uint16_t flags, const uint8_t *src, size_t piece, size_t room,
                         bool src_at_end, bool dst_at_end, std::vector<uint8_t> &out,
                         CallRecord &rec) {
    auto call = [&](const uint8_t **s, uint8_t **d, uint16_t *sc, uint16_t *dc) {
        return codec_decompress(s, d, sc, dc, wa, flags);
    };
    const uint16_t status =
        guarded_call(call, false, src, piece, room, src_at_end, dst_at_end, out, rec);
    FUZZ_CHECK(status == CODEC_SOURCE_EMPTY || status == CODEC_DEST_FULL ||
               status == CODEC_BLOCK_END);
    if (status == CODEC_SOURCE_EMPTY) FUZZ_CHECK(rec.src_count_after == 0);
    if (status == CODEC_DEST_FULL) FUZZ_CHECK(rec.dst_count_after == 0);
    if (room == 0) FUZZ_CHECK(status == CODEC_DEST_FULL && rec.consumed() == 0);
    return status;
}

// The reference: all of `stream` in each call, full room, one call per block
// (or per 65,535 output bytes), until the decoder asks for more source.
Decoded decode_in_one(void *wa, const uint8_t *stream, size_t size) {
    Decoded r;
    size_t pos = 0;
    for (;;) {
        CallRecord rec;
        const uint16_t status =
            decompress_call(wa, 0, stream + pos, size - pos, kMaxCount, true, true, r.out, rec);
        pos += rec.consumed();
        if (status == CODEC_SOURCE_EMPTY) break;
        if (status == CODEC_BLOCK_END) r.block_ends.push_back({pos, r.out.size()});
    }
    FUZZ_CHECK(pos == size);
    return r;
}

// One stretch of the scheduled run that begins at a restart (or at codec_init).
struct Segment {
    std::vector<uint8_t> start_state;  // the work area before the segment's first call
    size_t src_start = 0;
    size_t out_start = 0;
    bool restart_first = false;
    std::vector<BlockEnd> block_ends;  // relative to the segment's start
};

// The decompressor's fields that CODEC_RESTART resets, at their fixed offsets
// in the work area: no unread bits, no bytes left of a length group, and the
// resume state READ_FLAG, whose code is whatever codec_init stores.
constexpr size_t kBitCountField = 0x3050;
constexpr size_t kCopyLeftField = 0x3051;
constexpr size_t kResumeStateField = 0x3054;

void drop_partial_token(uint8_t *wa) {
    static const std::array<uint8_t, 2> read_flag = [] {
        WorkArea fresh(true);
        fresh.init(0xEE);
        return std::array<uint8_t, 2>{fresh.bytes()[kResumeStateField],
                                      fresh.bytes()[kResumeStateField + 1]};
    }();
    wa[kBitCountField] = 0;
    wa[kCopyLeftField] = 0;
    wa[kResumeStateField] = read_flag[0];
    wa[kResumeStateField + 1] = read_flag[1];
}

// What the tokens of `bytes` expand to, after `before` (of which only the last
// 2,048 bytes can be reached), against a reference decode of the same bytes:
// the complete tokens' output starts the reference output, and is all of it
// when the bytes end with an end marker.
void check_against_model(const uint8_t *bytes, size_t n, const uint8_t *before, size_t before_n,
                         const Decoded &ref) {
    const qrv::test::ParsedStream parsed =
        qrv::test::parse_tokens(std::vector<uint8_t>(bytes, bytes + n));
    const size_t reach = before_n < 2048 ? before_n : 2048;
    std::vector<uint8_t> prior;
    if (reach) prior.assign(before + before_n - reach, before + before_n);
    const std::vector<uint8_t> model = qrv::test::expand_tokens(parsed.tokens, prior);
    FUZZ_CHECK(model.size() <= ref.out.size());
    FUZZ_CHECK(std::equal(model.begin(), model.end(), ref.out.begin()));
    size_t ends = 0;
    for (const qrv::test::Token &t : parsed.tokens) ends += t.kind == qrv::test::Token::End;
    FUZZ_CHECK(ends == ref.block_ends.size());
    if (parsed.complete) {
        FUZZ_CHECK(model.size() == ref.out.size());
        FUZZ_CHECK(ref.block_ends.back() == (BlockEnd{n, model.size()}));
    }
}

void check_segment(const Segment &seg, const std::vector<uint8_t> &stream, size_t src_end,
                   const std::vector<uint8_t> &out, bool drained, WorkArea &scratch) {
    std::memcpy(scratch.bytes(), seg.start_state.data(), CODEC_WORK_AREA_SIZE);
    if (seg.restart_first) drop_partial_token(scratch.bytes());
    const Decoded ref =
        decode_in_one(scratch.data(), stream.data() + seg.src_start, src_end - seg.src_start);
    check_against_model(stream.data() + seg.src_start, src_end - seg.src_start, out.data(),
                        seg.out_start, ref);
    const size_t got = out.size() - seg.out_start;
    FUZZ_CHECK(got <= ref.out.size());
    FUZZ_CHECK(std::equal(ref.out.begin(), ref.out.begin() + std::ptrdiff_t(got),
                          out.begin() + std::ptrdiff_t(seg.out_start)));
    FUZZ_CHECK(seg.block_ends.size() <= ref.block_ends.size());
    for (size_t i = 0; i < seg.block_ends.size(); ++i)
        FUZZ_CHECK(seg.block_ends[i] == ref.block_ends[i]);
    if (drained) {
        FUZZ_CHECK(got == ref.out.size());
        FUZZ_CHECK(seg.block_ends.size() == ref.block_ends.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    InputReader in(data, size);
    const uint8_t head = in.byte();
    const bool restarts = head & 1;
    const size_t entries = ((head >> 1) & 0x0F) + 1;
    const uint8_t junk = uint8_t(head >> 5) * 0x25;
    std::vector<Entry> schedule;
    for (size_t i = 0; i < entries; ++i) schedule.push_back(read_entry(in, restarts));
    const std::vector<uint8_t> stream = in.rest(kMaxStream);

    static WorkArea wa(true), ref_wa(false), scratch(true);

    // The whole stream from codec_init, against the stream's own tokens.
    ref_wa.init(junk);
    const Decoded whole = decode_in_one(ref_wa.data(), stream.data(), stream.size());
    check_against_model(stream.data(), stream.size(), nullptr, 0, whole);

    // The scheduled run.
    wa.init(uint8_t(~junk));
    std::vector<uint8_t> out;
    size_t pos = 0;
    bool any_restart = false;
    Segment seg;
    seg.start_state.assign(wa.bytes(), wa.bytes() + CODEC_WORK_AREA_SIZE);
    uint16_t last_status = 0;
    size_t idle = 0;
    for (size_t call = 0; call < kMaxCalls && idle < entries; ++call) {
        const Entry &e = schedule[call % entries];
        if (e.restart) {
            if (call > 0)
                check_segment(seg, stream, pos, out, last_status == CODEC_SOURCE_EMPTY, scratch);
            any_restart = true;
            seg = Segment{};
            seg.start_state.assign(wa.bytes(), wa.bytes() + CODEC_WORK_AREA_SIZE);
            seg.src_start = pos;
            seg.out_start = out.size();
            seg.restart_first = true;
        }
        const size_t piece = e.piece < stream.size() - pos ? e.piece : stream.size() - pos;
        const uint16_t flags = uint16_t((e.restart ? CODEC_RESTART : 0) | e.junk_flags);
        CallRecord rec;
        last_status = decompress_call(wa.data(), flags, stream.data() + pos, piece, e.room,
                                      e.src_at_end, e.dst_at_end, out, rec);
        pos += rec.consumed();
        if (last_status == CODEC_BLOCK_END)
            seg.block_ends.push_back({pos - seg.src_start, out.size() - seg.out_start});
        const bool progress = rec.consumed() || rec.written() || last_status == CODEC_BLOCK_END;
        idle = progress ? 0 : idle + 1;
    }
    // Everything not yet handed in, with full room, until the decoder asks for more.
    for (;;) {
        CallRecord rec;
        last_status = decompress_call(wa.data(), 0, stream.data() + pos, stream.size() - pos,
                                      kMaxCount, false, false, out, rec);
        pos += rec.consumed();
        if (last_status == CODEC_SOURCE_EMPTY) break;
        if (last_status == CODEC_BLOCK_END)
            seg.block_ends.push_back({pos - seg.src_start, out.size() - seg.out_start});
    }
    FUZZ_CHECK(pos == stream.size());
    check_segment(seg, stream, pos, out, true, scratch);
    if (!any_restart) {
        FUZZ_CHECK(out == whole.out);
        FUZZ_CHECK(seg.block_ends == whole.block_ends);
    }
    return 0;
}
