// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// piece_stream.h - the tool's compression loop, for every program of the
// project that compresses as qrvdemo does: the tool itself, the parallel
// compressor, the benchmark and the fuzzers' seeds.
//
// A block is fed in pieces of at most kPieceSize bytes, each handed to one
// codec_compress call with kPieceRoom bytes of room, which always takes the
// whole piece; the block is closed by one more call with no source and
// CODEC_END_BLOCK.  Header only, outside the library: the codec itself never
// calls these.
#ifndef QRV_CODEC_PIECE_STREAM_H
#define QRV_CODEC_PIECE_STREAM_H

#include <cstddef>
#include <cstdint>

#include "format.h"
#include "qrvlib.h"

namespace qrv {

inline constexpr std::size_t kPieceSize = 8192;
// 1,640 bytes more than a piece.
inline constexpr std::uint16_t kPieceRoom = 9832;
// The tool's defaults: mode 2 (every pair of a copy of up to 8 bytes enters
// the chains) at level 7.
inline constexpr std::uint16_t kDefaultMode = CODEC_MODE_2;
inline constexpr std::uint16_t kDefaultLevel = 7;

// Why one call takes a whole piece: from the call's first room test on, n
// bytes taken store at most ceil((9n + 33) / 8) bytes (the pending token, the
// end marker and its padding included), so every room test of the call finds
// the cursor below the output limit, 16 bytes short of the room's end.
static_assert((fmt::kLiteralBits * kPieceSize + 33 + 7) / 8 < kPieceRoom - 16u,
              "every room test inside a piece passes");

// One piece, at most kPieceSize bytes, in one call into `out`, which has
// kPieceRoom bytes; answers the bytes written.
inline std::uint16_t compress_piece(void *work_area, const std::uint8_t *piece, std::size_t size,
                                    std::uint8_t *out, std::uint16_t flags, std::uint16_t level) {
    const std::uint8_t *source = piece;
    std::uint8_t *destination = out;
    auto source_count = static_cast<std::uint16_t>(size);
    std::uint16_t room = kPieceRoom;
    codec_compress(&source, &destination, &source_count, &room, work_area, flags, level);
    return static_cast<std::uint16_t>(kPieceRoom - room);
}

// Closes the block: one call with no source and CODEC_END_BLOCK into `out`
// (kPieceRoom bytes); answers the bytes written.
inline std::uint16_t close_block(void *work_area, std::uint8_t *out, std::uint16_t flags,
                                 std::uint16_t level) {
    const std::uint8_t *source = nullptr;
    std::uint8_t *destination = out;
    std::uint16_t source_count = 0;
    std::uint16_t room = kPieceRoom;
    codec_compress(&source, &destination, &source_count, &room, work_area,
                   static_cast<std::uint16_t>(flags | CODEC_END_BLOCK), level);
    return static_cast<std::uint16_t>(kPieceRoom - room);
}

}  // namespace qrv

#endif  // QRV_CODEC_PIECE_STREAM_H
