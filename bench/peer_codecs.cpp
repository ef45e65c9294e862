// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// peer_codecs.cpp - zlib, libdeflate and lz4 behind PeerCodec.
#include "peer_codecs.h"

#include <libdeflate.h>
#include <lz4.h>
#include <zlib.h>

#include <climits>
#include <stdexcept>

namespace {

// Raw deflate (no zlib header or checksum), the same format libdeflate writes below.
class ZlibRawDeflate final : public PeerCodec {
  public:
    // The one deflate and one inflate state made here serve every later call; compress and
    // decompress only reset them. Window bits of -15 ask zlib for a 32 KiB window with no header
    // or trailer, and the sign must match on both sides.
    explicit ZlibRawDeflate(int level) : level_(level) {
        if (deflateInit2(&deflater_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
        if (inflateInit2(&inflater_, -15) != Z_OK) {
            // A constructor that throws gets no destructor call, so the deflate state already set
            // up has to be ended here.
            deflateEnd(&deflater_);
            throw std::runtime_error("inflateInit2 failed");
        }
    }
    ~ZlibRawDeflate() override {
        deflateEnd(&deflater_);
        inflateEnd(&inflater_);
    }
    // zlib's internal state points back to its z_stream, and two copies would end the same state
    // twice, so copying is ruled out.
    ZlibRawDeflate(const ZlibRawDeflate &) = delete;
    ZlibRawDeflate &operator=(const ZlibRawDeflate &) = delete;

    std::string name() const override { return "zlib-" + std::to_string(level_); }
    std::string version() const override { return std::string("zlib ") + zlibVersion(); }
    size_t bound(size_t input_size) override {
        return deflateBound(&deflater_, static_cast<uLong>(input_size));
    }
    bool compress(const uint8_t *input, size_t input_size, uint8_t *stream, size_t capacity,
                  size_t *stream_size) override {
        // zlib counts a call's bytes in uInt: unchecked, a size of 4294967296 would be cut to 0.
        // The reset drops the previous run's progress or error but keeps the memory and the level.
        if (input_size > UINT_MAX || capacity > UINT_MAX || deflateReset(&deflater_) != Z_OK)
            return false;
        deflater_.next_in = const_cast<Bytef *>(input);
        deflater_.avail_in = static_cast<uInt>(input_size);
        deflater_.next_out = stream;
        deflater_.avail_out = static_cast<uInt>(capacity);
        // All input and room are offered in one call, so anything but Z_STREAM_END means the
        // stream is incomplete, for instance because the room ran out; *stream_size is then left
        // untouched. On success the size is the room used: capacity 100 with 40 left gives 60.
        if (deflate(&deflater_, Z_FINISH) != Z_STREAM_END) return false;
        *stream_size = capacity - deflater_.avail_out;
        return true;
    }
    bool decompress(const uint8_t *stream, size_t stream_size, uint8_t *output,
                    size_t output_size) override {
        if (stream_size > UINT_MAX || output_size > UINT_MAX || inflateReset(&inflater_) != Z_OK)
            return false;
        inflater_.next_in = const_cast<Bytef *>(stream);
        inflater_.avail_in = static_cast<uInt>(stream_size);
        inflater_.next_out = output;
        inflater_.avail_out = static_cast<uInt>(output_size);
        // Data that decodes to more than output_size never reaches Z_STREAM_END, and data that
        // decodes to less leaves avail_out above 0, so only the exact size passes.
        return inflate(&inflater_, Z_FINISH) == Z_STREAM_END && inflater_.avail_out == 0;
    }

  private:
    int level_;
    z_stream deflater_{};
    z_stream inflater_{};
};

class LibdeflateRaw final : public PeerCodec {
  public:
    explicit LibdeflateRaw(int level)
        : level_(level),
          compressor_(libdeflate_alloc_compressor(level)),
          decompressor_(libdeflate_alloc_decompressor()) {
        if (compressor_ == nullptr || decompressor_ == nullptr) {
            // Either allocation may have succeeded alone, and the destructor won't run after the
            // throw.
            release();
            throw std::runtime_error("libdeflate allocation failed");
        }
    }
    ~LibdeflateRaw() override { release(); }
    LibdeflateRaw(const LibdeflateRaw &) = delete;
    LibdeflateRaw &operator=(const LibdeflateRaw &) = delete;

    std::string name() const override { return "libdeflate-" + std::to_string(level_); }
    std::string version() const override {
        // This text is fixed by the header at compile time, while zlibVersion and
        // LZ4_versionString ask the linked library.
        return std::string("libdeflate ") + LIBDEFLATE_VERSION_STRING;
    }
    size_t bound(size_t input_size) override {
        return libdeflate_deflate_compress_bound(compressor_, input_size);
    }
    bool compress(const uint8_t *input, size_t input_size, uint8_t *stream, size_t capacity,
                  size_t *stream_size) override {
        *stream_size =
            libdeflate_deflate_compress(compressor_, input, input_size, stream, capacity);
        // libdeflate returns 0 when the stream does not fit in capacity, so *stream_size is
        // written on failure too.
        return *stream_size != 0;
    }
    bool decompress(const uint8_t *stream, size_t stream_size, uint8_t *output,
                    size_t output_size) override {
        // With nullptr for the actual size, libdeflate itself reports an error when the output is
        // shorter than output_size.
        return libdeflate_deflate_decompress(decompressor_, stream, stream_size, output,
                                             output_size, nullptr) == LIBDEFLATE_SUCCESS;
    }

  private:
    // Leaves the pointers as they are, so it may run only once per object: from the failing
    // constructor or from the destructor.
    void release() {
        if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
        if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
    }
    int level_;
    libdeflate_compressor *compressor_;
    libdeflate_decompressor *decompressor_;
};

class Lz4Default final : public PeerCodec {
  public:
    std::string name() const override { return "lz4"; }
    std::string version() const override { return std::string("lz4 ") + LZ4_versionString(); }
    size_t bound(size_t input_size) override {
        // The size is tested before the cast to int, which could not hold every size_t. An input
        // of 1000 bytes gives 1000 + 1000/255 + 16 = 1019; one over the limit gives 0, and
        // compress refuses it as well.
        return input_size > LZ4_MAX_INPUT_SIZE
                   ? 0
                   : static_cast<size_t>(LZ4_compressBound(static_cast<int>(input_size)));
    }
    bool compress(const uint8_t *input, size_t input_size, uint8_t *stream, size_t capacity,
                  size_t *stream_size) override {
        if (input_size > LZ4_MAX_INPUT_SIZE || capacity > INT_MAX) return false;
        const int size = LZ4_compress_default(
            reinterpret_cast<const char *>(input), reinterpret_cast<char *>(stream),
            static_cast<int>(input_size), static_cast<int>(capacity));
        *stream_size = static_cast<size_t>(size);
        // Failure is 0. An empty input still makes a one-byte stream, so it counts as a success.
        return size > 0;
    }
    bool decompress(const uint8_t *stream, size_t stream_size, uint8_t *output,
                    size_t output_size) override {
        if (stream_size > INT_MAX || output_size > INT_MAX) return false;
        const int size = LZ4_decompress_safe(
            reinterpret_cast<const char *>(stream), reinterpret_cast<char *>(output),
            static_cast<int>(stream_size), static_cast<int>(output_size));
        // Malformed data gives a negative result, which must be ruled out before the cast turns it
        // into a huge size. Zero is valid here, for an empty output.
        return size >= 0 && static_cast<size_t>(size) == output_size;
    }
};

}  // namespace

// qrvbench.cpp finds peers by position: LIBDEFLATE_1 is 1, LIBDEFLATE_6 is 2, and Bench throws
// unless there are PEER_COUNT (4) of them. Reordering would go unnoticed there: row labels follow
// name(), but the libdeflate comparisons would read another peer's figures.
std::vector<std::unique_ptr<PeerCodec>> make_peer_codecs() {
    std::vector<std::unique_ptr<PeerCodec>> peers;
    peers.push_back(std::make_unique<ZlibRawDeflate>(1));
    peers.push_back(std::make_unique<LibdeflateRaw>(1));
    peers.push_back(std::make_unique<LibdeflateRaw>(6));
    peers.push_back(std::make_unique<Lz4Default>());
    return peers;
}
