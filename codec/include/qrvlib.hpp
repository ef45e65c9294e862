// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrvlib.hpp - QRVLIB for C++20: a work area type, streaming classes over
// std::span with a typed status, and one-call compress / decompress.
//
// Header only, over the C interface of qrvlib.h (link the library as for C).
// Nothing here throws except the allocation of a std::vector, in the one-call
// functions that return one (std::bad_alloc); the streaming classes allocate
// nothing and are noexcept.
//
// The streaming classes take spans of any size and hide the entry points'
// traps: they loop over the 16-bit calls, and keep a little of the output in
// themselves when the caller's room is too small for the codec (the
// compressor needs more than 16 bytes of room per call, the decoder room
// above 0 to read an end marker after the last output byte), so that every
// call with room of at least 1 byte makes progress and every status is final.
#ifndef QRVLIB_HPP
#define QRVLIB_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "qrvlib.h"

namespace qrv {

// The helpers' results as a type (QRV_OK and QRV_ERROR_* of qrvlib.h).
enum class Error : int {
    ok = QRV_OK,
    output_too_small = QRV_ERROR_OUTPUT_TOO_SMALL,
    truncated = QRV_ERROR_TRUNCATED,
    trailing_bytes = QRV_ERROR_TRAILING_BYTES,
    invalid_argument = QRV_ERROR_INVALID_ARGUMENT,
};

inline const char *error_text(Error error) noexcept {
    return qrv_error_text(static_cast<int>(error));
}

// A value or the error that prevented it.  value() of an error is the value
// type's default (an empty vector), never undefined.
template <class T>
class Result {
  public:
    Result(T v) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(v)) {}
    Result(Error e) noexcept(std::is_nothrow_default_constructible_v<T>) : error_(e) {}

    bool ok() const noexcept { return error_ == Error::ok; }
    explicit operator bool() const noexcept { return ok(); }
    Error error() const noexcept { return error_; }

    T &value() &noexcept { return value_; }
    const T &value() const &noexcept { return value_; }
    T &&value() &&noexcept { return std::move(value_); }
    T &operator*() &noexcept { return value_; }
    const T &operator*() const &noexcept { return value_; }
    T *operator->() noexcept { return &value_; }
    const T *operator->() const noexcept { return &value_; }

  private:
    T value_{};
    Error error_ = Error::ok;
};

// A work area: CODEC_WORK_AREA_SIZE bytes.  The codec takes any alignment;
// cache-line alignment keeps its tables on as few lines as possible.  Not
// prepared by its constructor: the classes and functions below that take one
// call codec_init on it themselves.
struct alignas(64) WorkArea {
    unsigned char bytes[CODEC_WORK_AREA_SIZE];

    void *get() noexcept { return bytes; }
};
static_assert(sizeof(WorkArea) >= CODEC_WORK_AREA_SIZE);

// The compressor's performance mode (0 to 2; qrvdemo -m).
enum class Mode : std::uint8_t { mode0 = 0, mode1 = 1, mode2 = 2 };

struct Settings {
    std::uint8_t level = 7;     // each copy search tests up to level + 1 candidates
    Mode mode = Mode::mode2;    // qrvdemo's defaults: -p7, mode 2
    bool keep_history = false;  // let a block copy from the blocks before it
};

// The codec flags for settings.
constexpr std::uint16_t codec_flags(const Settings &settings) noexcept {
    unsigned flags = 0;
    if (settings.mode == Mode::mode1) flags = CODEC_MODE_1;
    if (settings.mode == Mode::mode2) flags = CODEC_MODE_2;
    if (settings.keep_history) flags |= CODEC_KEEP_HISTORY;
    return static_cast<std::uint16_t>(flags);
}

// How a streaming call ended.
enum class Status : std::uint8_t {
    need_input,   // the source is used up; pass more (the block goes on)
    need_output,  // output is waiting for room; call again with more room
    block_end,    // a block has ended: its end marker is out (compressor) or
                  // was read (decompressor) and all its output delivered
};

// What a streaming call did.
struct Step {
    Status status;
    std::size_t consumed;  // source bytes taken (never to be passed again)
    std::size_t produced;  // bytes stored at the start of the destination
};

namespace detail {

inline constexpr std::size_t kMaxCount = 0xFFFF;

constexpr std::size_t smaller(std::size_t a, std::size_t b) noexcept {
    return a < b ? a : b;
}

// Output the codec wrote into the object because the caller's room was too
// small, handed out over later calls.
template <std::size_t N>
struct Held {
    std::uint8_t bytes[N];
    std::uint16_t at = 0;
    std::uint16_t end = 0;

    bool empty() const noexcept { return at == end; }
    // Moves what fits into destination[*produced ...] on.
    void give(std::span<std::uint8_t> destination, std::size_t *produced) noexcept {
        while (at != end && *produced < destination.size())
            destination[(*produced)++] = bytes[at++];
    }
};

}  // namespace detail

// Streaming compression: a sequence of blocks, each fed by any number of
// compress() calls and closed by end_block() calls.
//
//   qrv::Compressor c;              // level 7, mode 2
//   for each piece: do step = c.compress(piece, room) ... while need_output
//   then:           do step = c.end_block({}, room) ... until block_end
//
// The stream is the same however the input is cut and whatever the rooms.
class Compressor {
  public:
    explicit Compressor(const Settings &settings = {}) noexcept : settings_(settings) { reset(); }

    // Starts a new stream: an empty history, at a block start; drops any
    // output still held.
    void reset() noexcept {
        codec_init(work_.get());
        held_.at = held_.end = 0;
        ended_ = false;
    }

    // Takes effect from the next call on (qrv's engines read them afresh at
    // every call); change them only between blocks to keep streams
    // reproducible.
    void set_settings(const Settings &settings) noexcept { settings_ = settings; }
    const Settings &settings() const noexcept { return settings_; }

    // Codes source into destination inside the current block.  need_input:
    // all of the source was taken; need_output: room ran out with source or
    // output left: call again with the rest of the source (source.subspan(
    // consumed)) and more room.
    Step compress(std::span<const std::uint8_t> source,
                  std::span<std::uint8_t> destination) noexcept {
        return run(source, destination, false);
    }

    // Codes source as the last of the block and ends it: block_end when the
    // end marker is out and every byte delivered, need_output otherwise (call
    // again with the rest of the source and more room).  A call at a block
    // start with no source writes an empty block.
    Step end_block(std::span<const std::uint8_t> source,
                   std::span<std::uint8_t> destination) noexcept {
        return run(source, destination, true);
    }

  private:
    static constexpr std::size_t kHeldSize = 128;  // over the codec's 16 bytes of reserve

    Step run(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
             bool end) noexcept {
        Step step{Status::need_output, 0, 0};
        held_.give(destination, &step.produced);
        if (!held_.empty()) return step;
        if (ended_) {  // the end marker went out in an earlier call
            ended_ = false;
            step.status = Status::block_end;
            return step;
        }
        for (;;) {
            const std::size_t left = source.size() - step.consumed;
            if (!end && left == 0) {
                step.status = Status::need_input;
                return step;
            }
            const std::size_t room = destination.size() - step.produced;
            if (room == 0) return step;
            const bool last = end && left <= detail::kMaxCount;
            const std::uint8_t *sp = source.data() + step.consumed;
            auto sc = static_cast<std::uint16_t>(detail::smaller(left, detail::kMaxCount));
            const bool direct = room >= kHeldSize;
            std::uint8_t *const d0 = direct ? destination.data() + step.produced : held_.bytes;
            std::uint8_t *dp = d0;
            auto dc = static_cast<std::uint16_t>(direct ? detail::smaller(room, detail::kMaxCount)
                                                        : kHeldSize);
            const auto flags = static_cast<std::uint16_t>(codec_flags(settings_) |
                                                          (last ? unsigned{CODEC_END_BLOCK} : 0u));
            const std::uint16_t status =
                codec_compress(&sp, &dp, &sc, &dc, work_.get(), flags, settings_.level);
            step.consumed = static_cast<std::size_t>(sp - source.data());
            const auto written = static_cast<std::size_t>(dp - d0);
            if (direct) {
                step.produced += written;
            } else {
                held_.at = 0;
                held_.end = static_cast<std::uint16_t>(written);
                held_.give(destination, &step.produced);
            }
            if (status & CODEC_BLOCK_END) {
                if (!held_.empty()) {
                    ended_ = true;
                    return step;
                }
                step.status = Status::block_end;
                return step;
            }
            if (!held_.empty()) return step;
        }
    }

    WorkArea work_;
    Settings settings_;
    detail::Held<kHeldSize> held_;
    bool ended_ = false;  // the block ended while output was still held
};

// Streaming decompression of a sequence of blocks.  decompress() returns at
// every end marker (block_end, with the bytes after it not consumed: they are
// the next block's), when the source is used up inside a block (need_input),
// or when output is waiting for room (need_output).  A stream is complete
// when its last byte was consumed by a call that returned block_end.
//
// The room past the bytes reported produced may have been overwritten.
class Decompressor {
  public:
    Decompressor() noexcept { reset(); }

    // Starts a new stream: an empty history, at a token boundary; drops any
    // output still held.
    void reset() noexcept {
        codec_init(work_.get());
        held_.at = held_.end = 0;
        ended_ = false;
    }

    Step decompress(std::span<const std::uint8_t> source,
                    std::span<std::uint8_t> destination) noexcept {
        Step step{Status::need_output, 0, 0};
        held_.give(destination, &step.produced);
        if (!held_.empty()) return step;
        if (ended_) {
            ended_ = false;
            step.status = Status::block_end;
            return step;
        }
        for (;;) {
            const std::size_t left = source.size() - step.consumed;
            const std::size_t room = destination.size() - step.produced;
            const std::uint8_t *sp = source.data() + step.consumed;
            auto sc = static_cast<std::uint16_t>(detail::smaller(left, detail::kMaxCount));
            // With no room the decoder still gets some: an end marker may come
            // next, which it reads without output.
            const bool direct = room != 0;
            std::uint8_t *const d0 = direct ? destination.data() + step.produced : held_.bytes;
            std::uint8_t *dp = d0;
            auto dc = static_cast<std::uint16_t>(direct ? detail::smaller(room, detail::kMaxCount)
                                                        : kHeldSize);
            const std::uint16_t status = codec_decompress(&sp, &dp, &sc, &dc, work_.get(), 0);
            step.consumed = static_cast<std::size_t>(sp - source.data());
            const auto written = static_cast<std::size_t>(dp - d0);
            if (direct) {
                step.produced += written;
            } else {
                held_.at = 0;
                held_.end = static_cast<std::uint16_t>(written);
            }
            if (status == CODEC_BLOCK_END) {
                if (!held_.empty()) {
                    ended_ = true;
                    return step;
                }
                step.status = Status::block_end;
                return step;
            }
            if (!held_.empty()) return step;  // need_output
            if (status == CODEC_SOURCE_EMPTY && step.consumed == source.size()) {
                step.status = Status::need_input;
                return step;
            }
            // CODEC_DEST_FULL (room used up: the next round lends some), or a
            // 65,535-byte piece used up.
        }
    }

  private:
    static constexpr std::size_t kHeldSize = 64;

    WorkArea work_;
    detail::Held<kHeldSize> held_;
    bool ended_ = false;  // an end marker was read while output was still held
};

// One call: the whole of data as a stream in blocks of block_size bytes (0:
// one block), byte for byte qrv_compress_buffer's (and qrvdemo's).
inline Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> data,
                                                  const Settings &settings = {},
                                                  std::size_t block_size = 0) {
    const std::size_t bound = qrv_compress_bound(data.size(), block_size);
    if (bound == 0) return Error::invalid_argument;
    std::vector<std::uint8_t> stream(bound);
    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    std::size_t size = 0;
    const int result =
        qrv_compress_buffer(data.data(), data.size(), stream.data(), stream.size(), &size,
                            block_size, settings.level, codec_flags(settings), work.data());
    if (result != QRV_OK) return static_cast<Error>(result);
    stream.resize(size);
    return stream;
}

// One call: a whole stream decoded, with the results of qrv_decompress_buffer;
// an output longer than max_size is Error::output_too_small.  Outputs longer
// than four times the stream (or 64 MiB) are decoded twice, the first time
// only to learn their length.
inline Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream,
                                                    std::size_t max_size = SIZE_MAX) {
    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    // A first guess, at most 64 MiB; a stream whose output is longer says how
    // long it is, and a second pass gets exactly that room.
    constexpr std::size_t kGuessMax = std::size_t{1} << 26;
    const std::size_t guess =
        stream.size() < (kGuessMax - 256) / 4 ? 4 * stream.size() + 256 : kGuessMax;
    std::vector<std::uint8_t> output(detail::smaller(guess, max_size));
    std::size_t size = 0;
    int result = qrv_decompress_buffer(stream.data(), stream.size(), output.data(), output.size(),
                                       &size, work.data());
    if (result == QRV_ERROR_OUTPUT_TOO_SMALL && size <= max_size) {
        output.resize(size);
        result = qrv_decompress_buffer(stream.data(), stream.size(), output.data(), output.size(),
                                       &size, work.data());
    }
    if (result != QRV_OK) return static_cast<Error>(result);
    output.resize(size);
    return output;
}

}  // namespace qrv

#endif  // QRVLIB_HPP
