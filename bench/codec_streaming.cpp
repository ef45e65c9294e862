// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// codec_streaming.cpp - the benchmark's compression and decompression loops in qrvdemo's way.
#include "codec_streaming.h"

#include <algorithm>

#include "qrvlib.h"
#include "small_codec.h"

const CodecBuild DEFAULT_BUILD{"default",        codec_init,          codec_compress,
                               codec_decompress, qrv_compress_buffer, qrv_decompress_buffer};
const CodecBuild SMALL_BUILD{"small",
                             qrv_small_codec_init,
                             qrv_small_codec_compress,
                             qrv_small_codec_decompress,
                             qrv_small_qrv_compress_buffer,
                             qrv_small_qrv_decompress_buffer};

namespace {

// A call that neither consumes nor produces nor ends the block is tolerated this many
// times in a row: the engines may be finishing pending work in their saved state.
constexpr int STALLED_CALLS_ALLOWED = 3;

}  // namespace

size_t stream_capacity(size_t input_size, BufferSizes sizes) {
    // Every byte written before a call belongs to the finished stream, so at most the
    // bound is written before the last call, which then still has its whole room.
    return qrv_compress_bound(input_size, 0) + sizes.room;
}

bool compress_stream(const uint8_t *input, size_t input_size, uint8_t *stream, size_t capacity,
                     size_t *stream_size, void *work_area, uint16_t flags, uint16_t level,
                     BufferSizes sizes, const CodecBuild &build) {
    size_t written = 0;
    size_t taken = 0;
    int stalled = 0;
    bool ended = false;
    while (!ended) {
        if (capacity - written < sizes.room) {
            *stream_size = written;
            return false;
        }
        const bool last = taken == input_size;
        const uint8_t *source = input + taken;
        uint8_t *destination = stream + written;
        // A piece ends at the next multiple of the piece size, so that the calls see the
        // same cuts whether or not the room ran out inside a piece.
        const size_t piece_end = std::min(input_size, taken - taken % sizes.piece + sizes.piece);
        uint16_t source_count = static_cast<uint16_t>(piece_end - taken);
        uint16_t destination_count = sizes.room;
        const uint16_t status =
            build.compress(&source, &destination, &source_count, &destination_count, work_area,
                           static_cast<uint16_t>(last ? flags | CODEC_END_BLOCK : flags), level);
        const size_t consumed = static_cast<size_t>(source - (input + taken));
        const size_t produced = static_cast<size_t>(destination - (stream + written));
        taken += consumed;
        written += produced;
        ended = last && (status & CODEC_BLOCK_END) != 0;
        stalled = consumed == 0 && produced == 0 && !ended ? stalled + 1 : 0;
        if (stalled > STALLED_CALLS_ALLOWED) {
            *stream_size = written;
            return false;
        }
    }
    *stream_size = written;
    return true;
}

size_t output_capacity(size_t expected_size, BufferSizes sizes) {
    return expected_size + sizes.room;
}

bool decompress_stream(const uint8_t *stream, size_t stream_size, uint8_t *output,
                       size_t expected_size, size_t *output_size, void *work_area,
                       BufferSizes sizes, const CodecBuild &build) {
    size_t read = 0;
    size_t produced_total = 0;
    int stalled = 0;
    for (;;) {
        const size_t chunk_end = std::min(stream_size, read - read % sizes.piece + sizes.piece);
        const uint8_t *source = stream + read;
        uint8_t *destination = output + produced_total;
        uint16_t source_count = static_cast<uint16_t>(chunk_end - read);
        uint16_t destination_count = sizes.room;
        const uint16_t status = build.decompress(&source, &destination, &source_count,
                                                 &destination_count, work_area, 0);
        const size_t consumed = static_cast<size_t>(source - (stream + read));
        const size_t produced = static_cast<size_t>(destination - (output + produced_total));
        read += consumed;
        produced_total += produced;
        *output_size = produced_total;
        // The output buffer holds one room beyond the expected size, so an overlong
        // output is caught here before any call could write past the buffer.
        if (produced_total > expected_size) return false;
        if ((status & CODEC_BLOCK_END) != 0)
            return read == stream_size && produced_total == expected_size;
        // Bits of the last byte may still wait in the decoder, so a call with an empty
        // source is made after the stream is used up; only a stall ends the loop.
        stalled = consumed == 0 && produced == 0 ? stalled + 1 : 0;
        if (stalled > STALLED_CALLS_ALLOWED) return false;
    }
}
