// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// container.cpp - the container (the magic, then a stream) in the library:
// telling one from other data, writing one, and reading one or several
// joined, with the verdicts qrvdemo gives the same file.
//
// The reader is resumable and keeps everything in the caller's qrv_reader
// and work area.  Its rules for joined containers: after an end marker, the
// four bytes of the magic start the next member and any other bytes are the
// member's next block.  That is unambiguous because no writer's member can
// start with the magic's bits: 'q' and the first bit of 'O' read as a
// literal, then comes a long copy of offset 974 from the member's only byte.
// So a member whose first block copies from before the member's start is
// damage (a stray magic between two members reads as one), and so is a magic
// right after a magic.  A small token walker checks the first block of each
// member for such a copy, over as many bytes of output as the largest offset
// (fmt::kLongOffsetMask; no copy reaches further); the output stops just
// before the copy.
#include <cstring>
#include <new>

#include "format.h"
#include "qrvlib.h"

namespace {

constexpr uint8_t kMagic[QRV_CONTAINER_MAGIC_SIZE] = {'q', 'O', 'r', 'V'};
constexpr size_t kMaxCount = 0xFFFF;  // the most one codec call takes or gets
constexpr size_t kNoLimit = SIZE_MAX;
namespace fmt = qrv::fmt;

constexpr size_t smaller(size_t a, size_t b) {
    return a < b ? a : b;
}

// (Compared by hand: the codec calls no library function but memcpy and memset.)
bool is_magic(const uint8_t *p) {
    return p[0] == kMagic[0] && p[1] == kMagic[1] && p[2] == kMagic[2] && p[3] == kMagic[3];
}

// Walks the tokens of a member's first block, bits in as the decoder reads
// them, and finds a copy whose offset reaches before the member's start.
class FirstBlockCheck {
  public:
    void start() {
        on_ = true;
        state_ = kFlag;
        bits_ = 0;
        bit_count_ = 0;
        output_ = 0;
    }
    void stop() { on_ = false; }
    bool on() const { return on_; }

    // Takes the member's next stream bytes.  Returns the member output
    // at which a copy reaching before the member begins, or kNoLimit.
    size_t take(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n && on_; ++i) {
            bits_ = (bits_ << 8 | p[i]) & 0xFFFFFu;
            bit_count_ += 8;
            for (;;) {
                const unsigned width = kWidth[state_];
                if (bit_count_ < width) break;
                bit_count_ -= width;
                const unsigned v = (bits_ >> bit_count_) & ((1u << width) - 1);
                if (!step(v)) return output_;
                if (!on_) break;
            }
        }
        return kNoLimit;
    }

  private:
    enum State : uint8_t { kFlag, kLiteral, kKind, kShort, kLong, kLength1, kLength2, kNibble };
    static constexpr uint8_t kWidth[8] = {
        fmt::kFlagBits,       fmt::kByteBits, fmt::kFormBits, fmt::kShortOffsetBits,
        fmt::kLongOffsetBits, fmt::kCodeBits, fmt::kCodeBits, fmt::kNibbleBits};

    // One field; false for a copy from before the member's start.
    bool step(unsigned v) {
        switch (state_) {
            case kFlag:
                state_ = v == 0 ? kLiteral : kKind;
                return true;
            case kLiteral:
                ++output_;
                state_ = kFlag;
                break;
            case kKind:
                state_ = v == 1 ? kShort : kLong;
                return true;
            case kShort:
            case kLong:
                if (v == 0) {  // the end marker: the first block is whole
                    on_ = false;
                    return true;
                }
                if (v > output_) {
                    on_ = false;
                    return false;
                }
                output_ += fmt::kMinCopy;
                state_ = kLength1;
                break;
            case kLength1:
            case kLength2:
                output_ += v;
                state_ = v < fmt::kCodeMore ? kFlag : state_ == kLength1 ? kLength2 : kNibble;
                break;
            case kNibble:
                output_ += v;
                if (v < fmt::kNibbleMore) state_ = kFlag;
                break;
        }
        // From here on no offset reaches before the member.
        if (output_ >= fmt::kLongOffsetMask) on_ = false;
        return true;
    }

    uint32_t bits_ = 0;
    unsigned bit_count_ = 0;
    unsigned output_ = 0;
    State state_ = kFlag;
    bool on_ = false;
};

enum Phase : uint8_t {
    kExpectMagic,  // a container's first four bytes
    kMemberStart,  // after a magic: another magic here is damage
    kBlockStart,   // after an end marker: a magic, the next block, or the end
    kInBlock,      // decoding
    kFinished,     // `result` is final
};

struct ReaderState {
    void *work_area;
    size_t member_output;  // output of the current member, saturating
    size_t limit;          // member output at which damage begins, or kNoLimit
    FirstBlockCheck check;
    int result;
    uint16_t held_at, held_end;              // output decoded into `held`, not yet delivered
    uint8_t look[QRV_CONTAINER_MAGIC_SIZE];  // source bytes taken for a magic test
    uint8_t look_at, look_end;               // those not yet given to the decoder
    uint8_t kind;
    Phase phase;
    bool first_block;  // the member's first block is being decoded
    bool restart;      // the next decoder call starts a member
    bool dest_full;    // the last decoder call stopped for room
    uint8_t held[96];
};

static_assert(sizeof(ReaderState) <= sizeof(qrv_reader{}.private_state.bytes),
              "the reader's state must fit its public storage");
static_assert(alignof(ReaderState) <= alignof(qrv_reader), "and its alignment");

ReaderState &state_of(qrv_reader *reader) {
    return *std::launder(reinterpret_cast<ReaderState *>(reader->private_state.bytes));
}

size_t add_saturated(size_t a, size_t b) {
    return b > SIZE_MAX - a ? SIZE_MAX : a + b;
}

int finish(ReaderState &s, int result) {
    s.phase = kFinished;
    s.result = result;
    return result;
}

// Moves held output into the destination.
void give_held(ReaderState &s, uint8_t *&out, size_t &room, size_t *produced) {
    const size_t n = smaller(room, static_cast<size_t>(s.held_end - s.held_at));
    if (n == 0) return;
    std::memcpy(out, s.held + s.held_at, n);
    s.held_at = static_cast<uint16_t>(s.held_at + n);
    out += n;
    room -= n;
    *produced += n;
}

}  // namespace

int qrv_is_container(const void *data, size_t size) {
    return data != nullptr && size >= sizeof kMagic && is_magic(static_cast<const uint8_t *>(data))
               ? 1
               : 0;
}

int qrv_write_container(const void *source, size_t source_size, void *destination, size_t capacity,
                        size_t *destination_size, const struct qrv_parameters *parameters,
                        void *work_area, size_t work_area_size) {
    if (destination_size == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *destination_size = 0;
    if (parameters != nullptr && parameters->keep_history != 0) return QRV_ERROR_INVALID_ARGUMENT;
    if (destination == nullptr && capacity != 0) return QRV_ERROR_INVALID_ARGUMENT;
    // The stream goes after the magic; with no room for the magic it is only
    // measured.
    const bool magic_fits = capacity >= sizeof kMagic;
    auto *const dst = static_cast<uint8_t *>(destination);
    size_t stream_size = 0;
    const int result = qrv_compress_with_parameters(
        source, source_size, magic_fits ? dst + sizeof kMagic : nullptr,
        magic_fits ? capacity - sizeof kMagic : 0, &stream_size, parameters, work_area,
        work_area_size);
    if (result != QRV_OK && result != QRV_ERROR_OUTPUT_TOO_SMALL) return result;
    if (magic_fits) std::memcpy(dst, kMagic, sizeof kMagic);
    *destination_size = add_saturated(stream_size, sizeof kMagic);
    return *destination_size <= capacity ? QRV_OK : QRV_ERROR_OUTPUT_TOO_SMALL;
}

int qrv_reader_init(qrv_reader *reader, int kind, void *work_area, size_t work_area_size) {
    if (reader == nullptr || work_area == nullptr ||
        (kind != QRV_READ_STREAM && kind != QRV_READ_CONTAINER))
        return QRV_ERROR_INVALID_ARGUMENT;
    if (work_area_size < CODEC_WORK_AREA_SIZE) return QRV_ERROR_WORK_AREA_TOO_SMALL;
    auto *s = new (reader->private_state.bytes) ReaderState{};
    s->work_area = work_area;
    s->kind = static_cast<uint8_t>(kind);
    s->limit = kNoLimit;
    if (kind == QRV_READ_CONTAINER) {
        s->phase = kExpectMagic;
    } else {
        // A bare stream is one member without its magic, and unchecked, as
        // qrv_decompress_buffer reads it.
        s->phase = kInBlock;
        s->first_block = true;
    }
    codec_init(work_area);
    return QRV_OK;
}

int qrv_read(qrv_reader *reader, const void *source, size_t source_size, size_t *consumed,
             void *destination, size_t capacity, size_t *produced, int end_of_input) {
    if (consumed != nullptr) *consumed = 0;
    if (produced != nullptr) *produced = 0;
    if (reader == nullptr || consumed == nullptr || produced == nullptr ||
        (source == nullptr && source_size != 0) || (destination == nullptr && capacity != 0))
        return QRV_ERROR_INVALID_ARGUMENT;
    ReaderState &s = state_of(reader);
    if (s.work_area == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    if (s.phase == kFinished) return s.result;

    const auto *in = static_cast<const uint8_t *>(source);
    size_t in_left = source_size;
    auto *out = static_cast<uint8_t *>(destination);
    size_t room = capacity;
    const bool container = s.kind == QRV_READ_CONTAINER;

    give_held(s, out, room, produced);
    if (s.held_at != s.held_end) return QRV_NEED_OUTPUT;

    for (;;) {
        if (s.limit != kNoLimit && s.member_output >= s.limit) return finish(s, QRV_ERROR_DAMAGED);
        if (s.phase != kInBlock) {
            if (s.phase == kBlockStart && !container) {
                // A bare stream: more bytes are its next block.
                if (s.look_at == s.look_end && in_left == 0) {
                    if (!end_of_input) return QRV_NEED_INPUT;
                    return finish(s, QRV_OK);
                }
                s.phase = kInBlock;
                continue;
            }
            // The magic test wants four bytes, or the end of the data.
            if (s.look_at != 0) {
                uint8_t kept = 0;
                while (s.look_at != s.look_end) s.look[kept++] = s.look[s.look_at++];
                s.look_end = kept;
                s.look_at = 0;
            }
            while (s.look_end < sizeof kMagic && in_left != 0) {
                s.look[s.look_end++] = *in++;
                --in_left;
                ++*consumed;
            }
            if (s.look_end < sizeof kMagic && !end_of_input) return QRV_NEED_INPUT;
            const bool magic = s.look_end == sizeof kMagic && is_magic(s.look);
            if (s.phase == kExpectMagic) {
                if (!magic) return finish(s, QRV_ERROR_NOT_CONTAINER);
                s.look_end = 0;
                s.phase = kMemberStart;
            } else if (s.phase == kMemberStart) {
                if (magic) return finish(s, QRV_ERROR_DAMAGED);
                s.phase = kInBlock;
                s.first_block = true;
                s.restart = true;
                s.member_output = 0;
                s.limit = kNoLimit;
                s.check.start();
            } else {  // kBlockStart
                if (magic) {
                    s.look_end = 0;
                    s.phase = kMemberStart;
                } else if (s.look_end == 0) {
                    return finish(s, QRV_OK);  // the data ended with an end marker
                } else {
                    s.phase = kInBlock;  // the member's next block
                }
            }
            continue;
        }

        // Decoding: the bytes held from a magic test first, then the source.
        const bool from_look = s.look_at != s.look_end;
        const uint8_t *const s0 = from_look ? s.look + s.look_at : in;
        const size_t available = from_look ? s.look_end - s.look_at : smaller(in_left, kMaxCount);
        if (available == 0 && !s.dest_full) {
            if (!end_of_input) return QRV_NEED_INPUT;
            return finish(s, s.first_block ? QRV_ERROR_TRUNCATED : QRV_ERROR_TRAILING_BYTES);
        }
        const bool direct = room != 0;
        uint8_t *const d0 = direct ? out : s.held;
        const uint8_t *sp = s0;
        uint8_t *dp = d0;
        auto sc = static_cast<uint16_t>(available);
        auto dc = static_cast<uint16_t>(direct ? smaller(room, kMaxCount) : sizeof s.held);
        const uint16_t status = codec_decompress(&sp, &dp, &sc, &dc, s.work_area,
                                                 s.restart ? uint16_t{CODEC_RESTART} : uint16_t{0});
        s.restart = false;
        s.dest_full = status == CODEC_DEST_FULL;
        const auto used = static_cast<size_t>(sp - s0);
        if (from_look) {
            s.look_at = static_cast<uint8_t>(s.look_at + used);
        } else {
            in += used;
            in_left -= used;
            *consumed += used;
        }
        // A copy's output comes only after its offset was read, so checking
        // the bytes consumed finds the fault before any of the copy's output
        // is delivered.
        if (s.check.on()) {
            const size_t at = s.check.take(s0, used);
            if (at != kNoLimit) s.limit = at;
        }
        size_t written = static_cast<size_t>(dp - d0);
        if (s.limit != kNoLimit) written = smaller(written, s.limit - s.member_output);
        s.member_output = add_saturated(s.member_output, written);
        if (direct) {
            out += written;
            room -= written;
            *produced += written;
        } else {
            s.held_at = 0;
            s.held_end = static_cast<uint16_t>(written);
            give_held(s, out, room, produced);
        }
        if (status == CODEC_BLOCK_END) {
            s.first_block = false;
            s.check.stop();
            s.phase = kBlockStart;
        }
        if (s.held_at != s.held_end) return QRV_NEED_OUTPUT;
    }
}

int qrv_read_container(const void *source, size_t source_size, void *destination, size_t capacity,
                       size_t *destination_size, void *work_area, size_t work_area_size) {
    if (destination_size == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *destination_size = 0;
    if ((source == nullptr && source_size != 0) || (destination == nullptr && capacity != 0))
        return QRV_ERROR_INVALID_ARGUMENT;
    qrv_reader reader;
    const int init = qrv_reader_init(&reader, QRV_READ_CONTAINER, work_area, work_area_size);
    if (init != QRV_OK) return init;
    const auto *const src = static_cast<const uint8_t *>(source);
    auto *const dst = static_cast<uint8_t *>(destination);
    // Past the capacity the output goes to a spare buffer and is only counted.
    uint8_t spare[256];
    size_t read = 0;
    size_t stored = 0;
    size_t total = 0;
    int result;
    do {
        const bool fits = stored < capacity;
        size_t used = 0;
        size_t made = 0;
        result =
            qrv_read(&reader, src + read, source_size - read, &used, fits ? dst + stored : spare,
                     fits ? capacity - stored : sizeof spare, &made, 1);
        read += used;
        if (fits) stored += made;
        total = add_saturated(total, made);
    } while (result == QRV_NEED_OUTPUT);
    if (result == QRV_OK && total > capacity) {
        *destination_size = total;
        return QRV_ERROR_OUTPUT_TOO_SMALL;
    }
    *destination_size = stored;
    return result;
}
