// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// buffer_api.cpp - the one-call helpers over whole buffers, the output bound,
// the result texts and the version.
//
// The helpers drive the 16-bit entry points as a streaming caller would:
// source pieces of at most 65,535 bytes, each block closed by calls with
// CODEC_END_BLOCK repeated until the end marker is out.  They write straight
// into the caller's destination while it has room to spare; near its end, and
// past it, every call goes to a small buffer on the stack instead, whose
// bytes are copied over while they fit.  That gives the compressor the more
// than 16 bytes of room it needs for a tail that fits exactly, the decoder
// room above 0 to read an end marker after the last output byte, and both a
// way to count the size a destination that is too small would have needed.
// How the calls are cut never changes the stream or the output.
#include <cstring>

#include "format.h"
#include "qrvlib.h"

namespace {

constexpr size_t kMaxCount = 0xFFFF;  // the most one call takes or gets
// The stack buffer.  For the compressor it is above the 16 bytes of reserve
// (112 bytes of output per call); the decoder's fast loop runs in it too.
constexpr size_t kCompressSpare = 128;
constexpr size_t kDecompressSpare = 256;
constexpr unsigned kCompressFlags = CODEC_KEEP_HISTORY | CODEC_MODE_MASK;
constexpr unsigned kMaxLevel = 255;

// The bound per block below, n + n / 8 + 2, is the grammar's worst case,
// ceil((9n + 9) / 8): the two differ by nothing for any n (every residue
// modulo 8 is checked here).
constexpr bool block_bound_is_worst_case() {
    for (size_t n = 0; n < 64; ++n)
        if (n + n / 8 + 2 != qrv::fmt::max_block_bytes(n)) return false;
    return true;
}
static_assert(block_bound_is_worst_case());

constexpr size_t smaller(size_t a, size_t b) {
    return a < b ? a : b;
}

// a + b, or SIZE_MAX when that does not fit.
constexpr size_t add_saturated(size_t a, size_t b) {
    return b > SIZE_MAX - a ? SIZE_MAX : a + b;
}

// Output of a helper: the bytes produced so far, which may pass the capacity
// (those past it are only counted).
struct CountedOutput {
    uint8_t *base;
    size_t capacity;
    size_t size;

    size_t room() const { return size < capacity ? capacity - size : 0; }
    // Takes `n` bytes produced in a spare buffer.
    void take(const uint8_t *spare, size_t n) {
        const size_t fit = smaller(n, room());
        if (fit != 0) std::memcpy(base + size, spare, fit);
        size = add_saturated(size, n);
    }
};

// One block of n bytes (0: the empty block), ended by a call with
// CODEC_END_BLOCK that returns CODEC_BLOCK_END.  Every call has more than 16
// bytes of room, so each takes source or ends the block.
void compress_block(const uint8_t *source, size_t n, CountedOutput &out, void *work_area,
                    uint16_t flags, uint16_t level) {
    uint8_t spare[kCompressSpare];
    size_t taken = 0;
    for (;;) {
        const size_t left = n - taken;
        const bool last = left <= kMaxCount;
        const uint8_t *sp = source + taken;
        uint16_t sc = static_cast<uint16_t>(last ? left : kMaxCount);
        const size_t room = out.room();
        // Straight into the destination only with room for more than the
        // reserve; the tail goes through the spare buffer.
        const bool direct = room >= kCompressSpare;
        uint8_t *const d0 = direct ? out.base + out.size : spare;
        uint8_t *dp = d0;
        uint16_t dc = static_cast<uint16_t>(direct ? smaller(room, kMaxCount) : kCompressSpare);
        const uint16_t status =
            codec_compress(&sp, &dp, &sc, &dc, work_area,
                           static_cast<uint16_t>(last ? flags | CODEC_END_BLOCK : flags), level);
        const size_t produced = static_cast<size_t>(dp - d0);
        if (direct)
            out.size += produced;
        else
            out.take(spare, produced);
        taken = static_cast<size_t>(sp - source);
        if (status & CODEC_BLOCK_END) return;
    }
}

}  // namespace

size_t qrv_compress_bound(size_t n, size_t block_size) {
    // Blocks of `full` bytes each cost full + full / 8 + 2; the last block,
    // of `rest` bytes (0 when block_size divides n), costs rest + rest / 8 + 2.
    size_t blocks = 0;
    size_t full = 0;
    size_t rest = n;
    if (block_size != 0) {
        blocks = n / block_size;
        full = block_size;
        rest = n % block_size;
    }
    // n + blocks * (full / 8 + 2) + rest / 8 + 2, checked step by step.
    const size_t per_block = full / 8 + 2;
    if (blocks != 0 && per_block > SIZE_MAX / blocks) return 0;
    size_t bound = blocks * per_block;
    const size_t tail = rest / 8 + 2;
    if (tail > SIZE_MAX - bound) return 0;
    bound += tail;
    if (n > SIZE_MAX - bound) return 0;
    return bound + n;
}

int qrv_compress_buffer(const void *source, size_t source_size, void *destination, size_t capacity,
                        size_t *destination_size, size_t block_size, unsigned level, unsigned flags,
                        void *work_area) {
    if (destination_size == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *destination_size = 0;
    if (work_area == nullptr || (source == nullptr && source_size != 0) ||
        (destination == nullptr && capacity != 0) || level > kMaxLevel ||
        (flags & ~kCompressFlags) != 0)
        return QRV_ERROR_INVALID_ARGUMENT;

    codec_init(work_area);
    const auto *const src = static_cast<const uint8_t *>(source);
    CountedOutput out{static_cast<uint8_t *>(destination), capacity, 0};
    const auto call_flags = static_cast<uint16_t>(flags);
    const auto call_level = static_cast<uint16_t>(level);
    if (block_size == 0) {
        compress_block(src, source_size, out, work_area, call_flags, call_level);
    } else {
        // Whole blocks while they last, then the rest, which is the empty
        // block when block_size divides the size (as qrvdemo cuts a file).
        size_t at = 0;
        for (;;) {
            const size_t n = smaller(block_size, source_size - at);
            compress_block(src + at, n, out, work_area, call_flags, call_level);
            at += n;
            if (n < block_size) break;
        }
    }
    *destination_size = out.size;
    return out.size <= capacity ? QRV_OK : QRV_ERROR_OUTPUT_TOO_SMALL;
}

int qrv_decompress_buffer(const void *source, size_t source_size, void *destination,
                          size_t capacity, size_t *destination_size, void *work_area) {
    if (destination_size == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *destination_size = 0;
    if (work_area == nullptr || (source == nullptr && source_size != 0) ||
        (destination == nullptr && capacity != 0))
        return QRV_ERROR_INVALID_ARGUMENT;

    codec_init(work_area);
    const auto *const src = static_cast<const uint8_t *>(source);
    CountedOutput out{static_cast<uint8_t *>(destination), capacity, 0};
    uint8_t spare[kDecompressSpare];
    size_t read = 0;
    bool ended = false;     // an end marker was read
    size_t ended_read = 0;  // the source and output up to the last of them
    size_t ended_size = 0;
    // Every call has room, so each one produces, reads or stops for source:
    // the loop ends when the source is used up and the decoder asks for more,
    // or an end marker ends in the source's last byte.
    for (;;) {
        const uint8_t *sp = src + read;
        uint16_t sc = static_cast<uint16_t>(smaller(source_size - read, kMaxCount));
        const size_t room = out.room();
        uint8_t *const d0 = room != 0 ? out.base + out.size : spare;
        uint8_t *dp = d0;
        uint16_t dc =
            static_cast<uint16_t>(room != 0 ? smaller(room, kMaxCount) : kDecompressSpare);
        const uint16_t status = codec_decompress(&sp, &dp, &sc, &dc, work_area, 0);
        const size_t produced = static_cast<size_t>(dp - d0);
        if (room != 0)
            out.size += produced;
        else
            out.take(spare, produced);
        read = static_cast<size_t>(sp - src);
        if (status == CODEC_BLOCK_END) {
            ended = true;
            ended_read = read;
            ended_size = out.size;
        }
        if (read == source_size && status != CODEC_DEST_FULL) break;
    }
    if (!ended) {
        *destination_size = smaller(out.size, capacity);
        return QRV_ERROR_TRUNCATED;
    }
    *destination_size = ended_size;
    if (ended_size > capacity) return QRV_ERROR_OUTPUT_TOO_SMALL;
    return ended_read == source_size ? QRV_OK : QRV_ERROR_TRAILING_BYTES;
}

const char *qrv_error_text(int result) {
    switch (result) {
        case QRV_OK:
            return "no error";
        case QRV_ERROR_OUTPUT_TOO_SMALL:
            return "the destination is too small";
        case QRV_ERROR_TRUNCATED:
            return "the stream ends inside its first block";
        case QRV_ERROR_TRAILING_BYTES:
            return "bytes after the last block do not form a whole block";
        case QRV_ERROR_INVALID_ARGUMENT:
            return "invalid argument";
        case QRV_ERROR_WORK_AREA_TOO_SMALL:
            return "the work area is smaller than qrv_work_area_size() bytes";
        case QRV_ERROR_NOT_CONTAINER:
            return "the data does not begin with the container magic";
        case QRV_NEED_INPUT:
            return "more input is needed";
        case QRV_NEED_OUTPUT:
            return "more room for the output is needed";
        case QRV_ERROR_DAMAGED:
            return "damaged container: a magic after a magic, or a copy from before a member";
        default:
            return "unknown result code";
    }
}

unsigned qrv_version_number(void) {
    return QRVLIB_VERSION_NUMBER;
}

const char *qrv_version_string(void) {
    return QRVLIB_VERSION_STRING;
}
