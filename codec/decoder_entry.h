// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// decoder_entry.h - the decompressor's internal entry for decoders that cut
// one stream into pieces (the parallel decoder): start decoding at any bit of
// a stream with a given history, and tell where a stopped decoder stands.
//
// Not part of the public interface: the work area keeps its one layout, and
// these functions are the only code outside the engines that touches the
// decompressor's fields.
#ifndef QRV_CODEC_DECODER_ENTRY_H
#define QRV_CODEC_DECODER_ENTRY_H

#include <cstddef>
#include <cstdint>

namespace qrv {

// Sets the decompressor of `work_area` at a token boundary with `history`
// (2,048 bytes, the oldest first) as the bytes output last, and the low
// `unread_bits` (0 to 8) bits of `byte` as the next bits of the stream: the
// next codec_decompress call goes on with them and then the bytes it is
// given.  The compressor's fields are left alone.
void decoder_start_at(void *work_area, const std::uint8_t *history, std::uint8_t byte,
                      unsigned unread_bits);

// Where a decompressor stands between two calls.
struct DecoderPoint {
    unsigned unread_bits;  // bits of the bytes taken that no read has used yet
    bool token_boundary;   // the next bit read starts a token
    bool copy_open;        // inside a copy: its offset is read, more may follow
};
DecoderPoint decoder_point(const void *work_area);

// The last 2,048 bytes output (2,048 bytes, the oldest first).
void decoder_history(const void *work_area, std::uint8_t *history);

}  // namespace qrv

#endif  // QRV_CODEC_DECODER_ENTRY_H
