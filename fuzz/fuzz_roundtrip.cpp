// fuzz_roundtrip - the compressor under any call schedule, and back.
//
// Input layout:
//   byte 0        level (low byte)
//   byte 1        a high byte for the level, which the compressor must ignore
//   byte 2        flags: CODEC_END_WHEN_FULL, CODEC_KEEP_HISTORY, the mode bits
//                 as they are (0x18 included), bits 0x20-0x80 without meaning
//   byte 3        bits 0-3: schedule entries - 1; bits 4-6: block lengths - 1
//   2 bytes each  block lengths (taken modulo what is left; the last block
//                 takes the rest of the data)
//   3 bytes each  schedule entry: source piece, destination size (17 and up),
//                 control (see Entry)
//   the rest      the data (at most kMaxData bytes)
//
// Checked on every call: the status is one the compressor can give for the
// flags and counts of the call; counts never grow; pointers move by what the
// counts dropped; no byte outside the piece, the room and the work area is
// touched (guard pages); no byte of the room past the reported output
// changes; a call with source or CODEC_END_BLOCK makes progress; DEST_FULL
// only once the output reached the room less 16; a call with 16 bytes of room
// or less changes nothing at all, the work area included.
//
// Checked on the whole run: every block stays within the bound of literals
// only; the stream decodes block by block to exactly the data, ending with an
// end marker at its last byte; without CODEC_END_WHEN_FULL the stream equals
// the one made by one call per block with a large destination and the plain
// flags and level, and without CODEC_KEEP_HISTORY each block equals that
// block compressed right after codec_init; with CODEC_END_WHEN_FULL and
// without CODEC_KEEP_HISTORY each block decodes by itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "qrvlib.h"

namespace {

using namespace qrv::fuzz;

constexpr size_t kMaxData = 32768;
constexpr size_t kMaxCalls = 1000000;

struct Entry {
    size_t piece;
    size_t room;
    bool end_with_piece;  // CODEC_END_BLOCK on the piece that completes a block, not on an empty
                          // call after it
    bool refused_call_first;
    size_t refused_room;  // 0 to 16
    bool src_at_end;
    bool dst_at_end;
    uint16_t junk_flags;
};

size_t scaled(uint8_t b, size_t base) {
    if (b == 0xFF) return kMaxCount;
    return b & 0x80 ? base + size_t(b & 0x7F) * 64 : base + (b & 0x7F);
}

Entry read_entry(InputReader &in) {
    const uint8_t p = in.byte(), r = in.byte(), c = in.byte();
    Entry e;
    e.piece = scaled(p, 0);
    e.room = scaled(r, 17);
    if (e.room > kMaxCount) e.room = kMaxCount;
    e.end_with_piece = c & 0x01;
    e.refused_call_first = (c & 0x0E) == 0x0E;
    e.refused_room = (c >> 4) + (c & 1);
    e.src_at_end = (c & 0x02) == 0;
    e.dst_at_end = (c & 0x04) == 0;
    e.junk_flags = uint16_t((c & 0xE0) | (c & 0x30) << 6);
    return e;
}

struct StreamBlock {
    size_t stream_end;  // offset in the stream just after the block
    size_t data_end;    // offset in the data just after the block's bytes
};

uint16_t compress_call(void *wa, uint16_t flags, uint16_t level, const uint8_t *src, size_t piece,
                       size_t room, bool src_at_end, bool dst_at_end, std::vector<uint8_t> &out,
                       CallRecord &rec) {
    auto engine = [&](const uint8_t **s, uint8_t **d, uint16_t *sc, uint16_t *dc) {
        return codec_compress(s, d, sc, dc, wa, flags, level);
    };
    const uint16_t status =
        guarded_call(engine, true, src, piece, room, src_at_end, dst_at_end, out, rec);
    const bool end_block = flags & CODEC_END_BLOCK, when_full = flags & CODEC_END_WHEN_FULL;
    const bool src_left = rec.src_count_after > 0;
    switch (status) {
        case 0:
            FUZZ_CHECK(!src_left && !end_block);
            break;
        case CODEC_SOURCE_EMPTY:
            FUZZ_CHECK(piece == 0 && !end_block && rec.written() == 0);
            break;
        case CODEC_DEST_FULL:
            FUZZ_CHECK(src_left && !when_full);
            break;
        case CODEC_DEST_FULL | CODEC_SOURCE_EMPTY:
            FUZZ_CHECK(!src_left && !end_block && !when_full);
            break;
        case CODEC_BLOCK_END | CODEC_SOURCE_EMPTY:
            FUZZ_CHECK(!src_left && end_block);
            break;
        case CODEC_BLOCK_END | CODEC_DEST_FULL:
            FUZZ_CHECK(src_left && when_full);
            break;
        case CODEC_BLOCK_END | CODEC_DEST_FULL | CODEC_SOURCE_EMPTY:
            FUZZ_CHECK(!src_left && (end_block || when_full));
            break;
        default:
            FUZZ_CHECK(!"status the compressor never returns");
    }
    if (status & CODEC_DEST_FULL) FUZZ_CHECK(size_t(rec.written()) + 16 >= room);
    if (piece > 0 || end_block)
        FUZZ_CHECK(rec.consumed() > 0 || rec.written() > 0 || (status & CODEC_BLOCK_END));
    return status;
}

// A call with a room of 16 or less: refused, nothing read, written or changed.
void refused_call(WorkArea &wa, uint16_t flags, uint16_t level, const uint8_t *src, size_t piece,
                  size_t room) {
    static std::vector<uint8_t> before(CODEC_WORK_AREA_SIZE);
    std::memcpy(before.data(), wa.bytes(), CODEC_WORK_AREA_SIZE);
    std::vector<uint8_t> out;
    CallRecord rec;
    auto engine = [&](const uint8_t **s, uint8_t **d, uint16_t *sc, uint16_t *dc) {
        return codec_compress(s, d, sc, dc, wa.data(), flags, level);
    };
    FUZZ_CHECK(guarded_call(engine, true, src, piece, room, true, true, out, rec) == 0);
    FUZZ_CHECK(rec.consumed() == 0 && rec.written() == 0);
    FUZZ_CHECK(std::memcmp(before.data(), wa.bytes(), CODEC_WORK_AREA_SIZE) == 0);
}

// One call per block, the whole block as source, a destination that always
// has room.
std::vector<uint8_t> compress_in_one(void *wa, uint16_t flags, uint16_t level, const uint8_t *src,
                                     size_t n) {
    std::vector<uint8_t> out;
    CallRecord rec;
    const uint16_t status = compress_call(wa, uint16_t(flags | CODEC_END_BLOCK), level, src, n,
                                          kMaxCount, true, false, out, rec);
    FUZZ_CHECK(status == (CODEC_BLOCK_END | CODEC_SOURCE_EMPTY));
    return out;
}

// Decodes `stream` with full room, one call per block; checks that each block
// ends where `blocks` says, in the stream and in the output.
std::vector<uint8_t> decode_blocks(void *wa, const std::vector<uint8_t> &stream,
                                   size_t stream_start, const std::vector<StreamBlock> &blocks,
                                   size_t first, size_t count, size_t data_start) {
    std::vector<uint8_t> out;
    size_t pos = stream_start;
    for (size_t b = first; b < first + count; ++b) {
        for (;;) {
            CallRecord rec;
            auto engine = [&](const uint8_t **s, uint8_t **d, uint16_t *sc, uint16_t *dc) {
                return codec_decompress(s, d, sc, dc, wa, 0);
            };
            const size_t piece = stream.size() - pos < kMaxCount ? stream.size() - pos : kMaxCount;
            const uint16_t status = guarded_call(engine, false, stream.data() + pos, piece,
                                                 kMaxCount, true, true, out, rec);
            pos += rec.consumed();
            FUZZ_CHECK(status != CODEC_SOURCE_EMPTY);  // every block ends with its end marker
            if (status == CODEC_BLOCK_END) break;
        }
        FUZZ_CHECK(pos == blocks[b].stream_end);
        FUZZ_CHECK(data_start + out.size() == blocks[b].data_end);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    InputReader in(input, size);
    const uint16_t level = in.byte();
    const uint16_t level_junk = uint16_t(in.byte() << 8);
    const uint8_t flag_byte = in.byte();
    const uint16_t base_flags =
        flag_byte & (CODEC_END_WHEN_FULL | CODEC_KEEP_HISTORY | CODEC_MODE_MASK);
    const uint16_t flag_junk = flag_byte & 0xE0;
    const bool when_full = base_flags & CODEC_END_WHEN_FULL;
    const bool keep = base_flags & CODEC_KEEP_HISTORY;
    const uint8_t shape = in.byte();
    const size_t entries = (shape & 0x0F) + 1;
    const size_t block_count = ((shape >> 4) & 0x07) + 1;
    std::vector<uint16_t> lengths;
    for (size_t i = 0; i < block_count; ++i) lengths.push_back(in.word());
    std::vector<Entry> schedule;
    for (size_t i = 0; i < entries; ++i) schedule.push_back(read_entry(in));
    const std::vector<uint8_t> data = in.rest(kMaxData);

    // Block boundaries in the data; blocks may be empty.
    std::vector<size_t> block_end;
    size_t at = 0;
    for (size_t i = 0; i + 1 < block_count; ++i) {
        at += lengths[i] % (data.size() - at + 1);
        block_end.push_back(at);
    }
    block_end.push_back(data.size());

    static WorkArea wa(true), ref_wa(false), alone_wa(true);

    // The scheduled run.
    wa.init(uint8_t(level));
    std::vector<uint8_t> stream;
    std::vector<StreamBlock> blocks;
    size_t cur = 0, call = 0, idle = 0;
    for (size_t b = 0; b < block_count; ++b) {
        const size_t end = block_end[b];
        bool block_open = true;
        while (block_open || cur < end) {
            FUZZ_CHECK(++call < kMaxCalls);
            const Entry &e = schedule[call % entries];
            const size_t avail = end - cur;
            // A schedule of empty pieces would never finish: after a round
            // without progress the rest of the block goes in at once.
            const size_t piece = idle >= entries ? avail : e.piece < avail ? e.piece : avail;
            const bool end_block =
                piece == avail && (e.end_with_piece || avail == 0 || idle >= entries);
            const uint16_t flags =
                uint16_t(base_flags | (end_block ? CODEC_END_BLOCK : 0) | flag_junk | e.junk_flags);
            const uint16_t call_level = uint16_t(level | level_junk);
            if (e.refused_call_first)
                refused_call(wa, flags, call_level, data.data() + cur, piece, e.refused_room);
            CallRecord rec;
            const uint16_t status =
                compress_call(wa.data(), flags, call_level, data.data() + cur, piece, e.room,
                              e.src_at_end, e.dst_at_end, stream, rec);
            cur += rec.consumed();
            idle = rec.consumed() || rec.written() || (status & CODEC_BLOCK_END) ? 0 : idle + 1;
            block_open = true;
            if (status & CODEC_BLOCK_END) {
                if (!when_full) FUZZ_CHECK(cur == end);
                blocks.push_back({stream.size(), cur});
                block_open = false;
            }
        }
    }

    // No block is longer than its bytes as literals plus the end marker.
    for (size_t b = 0, s = 0, d = 0; b < blocks.size();
         s = blocks[b].stream_end, d = blocks[b].data_end, ++b)
        FUZZ_CHECK(blocks[b].stream_end - s <= (9 * (blocks[b].data_end - d) + 9 + 7) / 8);

    // Back to the data, in one pass with one work area.
    ref_wa.init(0x5A);
    FUZZ_CHECK(decode_blocks(ref_wa.data(), stream, 0, blocks, 0, blocks.size(), 0) == data);
    FUZZ_CHECK(blocks.empty() || blocks.back().stream_end == stream.size());

    if (!when_full) {
        // The same blocks, each in one call, with the plain flags and level.
        FUZZ_CHECK(blocks.size() == block_count);
        ref_wa.init(0xC3);
        std::vector<uint8_t> ref;
        for (size_t b = 0, start = 0; b < block_count; start = block_end[b], ++b) {
            const std::vector<uint8_t> one = compress_in_one(
                ref_wa.data(), base_flags, level, data.data() + start, block_end[b] - start);
            if (!keep) {
                alone_wa.init(0x3C);
                FUZZ_CHECK(compress_in_one(alone_wa.data(), base_flags, level, data.data() + start,
                                           block_end[b] - start) == one);
            }
            ref.insert(ref.end(), one.begin(), one.end());
        }
        FUZZ_CHECK(stream == ref);
    } else if (!keep) {
        // Every block decodes by itself, whatever was decoded before.
        for (size_t b = 0, s = 0, d = 0; b < blocks.size();
             s = blocks[b].stream_end, d = blocks[b].data_end, ++b) {
            alone_wa.init(0x3C);
            const std::vector<uint8_t> part =
                decode_blocks(alone_wa.data(), stream, s, blocks, b, 1, d);
            FUZZ_CHECK(std::equal(part.begin(), part.end(), data.begin() + std::ptrdiff_t(d)));
        }
    }
    return 0;
}
