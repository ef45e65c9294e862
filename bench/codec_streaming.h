// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// codec_streaming.h - QRVLIB driven through its public API as qrvdemo drives it: the input
// cut into source pieces, each call given a fixed destination room, one block per input.
// (The benchmark's other way, the largest calls the 16-bit counts allow, is the library's
// own one-call helpers, qrv_compress_buffer and qrv_decompress_buffer.)
#ifndef QRV_BENCH_CODEC_STREAMING_H
#define QRV_BENCH_CODEC_STREAMING_H

#include <cstddef>
#include <cstdint>

#include "piece_stream.h"

// The entry points of one build of the codec: the library's (qrvlib.h), or the
// size-optimised copy linked beside it (small_codec.h).
struct CodecBuild {
    const char *name;
    void (*init)(void *work_area);
    uint16_t (*compress)(const uint8_t **source, uint8_t **destination, uint16_t *source_count,
                         uint16_t *destination_count, void *work_area, uint16_t flags,
                         uint16_t level);
    uint16_t (*decompress)(const uint8_t **source, uint8_t **destination, uint16_t *source_count,
                           uint16_t *destination_count, void *work_area, uint16_t flags);
    int (*compress_buffer)(const void *source, size_t source_size, void *destination,
                           size_t capacity, size_t *destination_size, size_t block_size,
                           unsigned level, unsigned flags, void *work_area);
    int (*decompress_buffer)(const void *source, size_t source_size, void *destination,
                             size_t capacity, size_t *destination_size, void *work_area);
};

extern const CodecBuild DEFAULT_BUILD;  // "default": qrvlib as configured
extern const CodecBuild SMALL_BUILD;    // "small": the same sources with QRV_SMALL

struct BufferSizes {
    uint16_t piece;  // source bytes handed to one call at most
    uint16_t room;   // destination room of every call
    const char *name;
};

// What qrvdemo uses: its input buffer and output buffer.
inline constexpr BufferSizes TOOL_BUFFERS{qrv::kPieceSize, qrv::kPieceRoom, "tool"};

// Bytes of stream buffer that compress_stream needs for an input: the largest stream of
// one block (qrv_compress_bound) plus a full room, so that every call, the last one
// included, gets its whole room inside the buffer.
size_t stream_capacity(size_t input_size, BufferSizes sizes);

// Compresses the input as one block: pieces of sizes.piece bytes, each call given
// sizes.room bytes of room (called again while a piece is left, which happens only when
// the room ran out), then calls with an empty source and CODEC_END_BLOCK until the end
// marker is written.  The work area must stand at a block start.  Returns false, with
// *stream_size the bytes written so far, when the codec stops making progress or the
// stream would outgrow capacity.
bool compress_stream(const uint8_t *input, size_t input_size, uint8_t *stream, size_t capacity,
                     size_t *stream_size, void *work_area, uint16_t flags, uint16_t level,
                     BufferSizes sizes, const CodecBuild &build = DEFAULT_BUILD);

// Bytes of output buffer that decompress_stream needs for an expected output size: one
// room beyond it, so that every call gets a full room and an overlong output is caught
// without writing outside the buffer.
size_t output_capacity(size_t expected_size, BufferSizes sizes);

// Decodes one block: the stream read in chunks of sizes.piece bytes at fixed offsets (as
// a file is read), each call given sizes.room bytes of room, until the end marker.  The
// work area must stand at a token boundary.  Returns true when the end marker was read,
// the whole stream consumed and exactly expected_size bytes produced; *output_size is
// the count produced either way.
bool decompress_stream(const uint8_t *stream, size_t stream_size, uint8_t *output,
                       size_t expected_size, size_t *output_size, void *work_area,
                       BufferSizes sizes, const CodecBuild &build = DEFAULT_BUILD);

#endif
