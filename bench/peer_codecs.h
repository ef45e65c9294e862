// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// peer_codecs.h - the codecs QRVLIB is compared with, behind one small interface:
// zlib's raw deflate, libdeflate's raw deflate and lz4's block format, each on whole buffers.
#ifndef QRV_BENCH_PEER_CODECS_H
#define QRV_BENCH_PEER_CODECS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PeerCodec {
  public:
    virtual ~PeerCodec() = default;
    // Short name for the tables, e.g. "libdeflate-6".
    virtual std::string name() const = 0;
    // The library's version text.
    virtual std::string version() const = 0;
    // Stream bytes that compress needs at most for an input of this size.
    virtual size_t bound(size_t input_size) = 0;
    // One whole-buffer compression; false on any error reported by the library.
    virtual bool compress(const uint8_t *input, size_t input_size, uint8_t *stream, size_t capacity,
                          size_t *stream_size) = 0;
    // One whole-buffer decompression into exactly output_size bytes of room; false on any
    // error or a different size.
    virtual bool decompress(const uint8_t *stream, size_t stream_size, uint8_t *output,
                            size_t output_size) = 0;
};

// zlib level 1, libdeflate levels 1 and 6, lz4 default, in this order.  Their state is
// allocated here, once, so that no measured run allocates.
std::vector<std::unique_ptr<PeerCodec>> make_peer_codecs();

#endif
