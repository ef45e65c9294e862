// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrvlib.hpp - QRVLIB for C++17 and later: a work area type, streaming
// classes with a typed status, and one-call compress / decompress and
// container functions.
//
// Every function takes its bytes as qrv::ConstBytes / qrv::MutableBytes, a
// pointer and a size made from anything that holds bytes contiguously:
// std::span (of char, unsigned char, signed char or std::byte), std::string,
// std::string_view, std::vector<char> or <std::uint8_t>, std::array and
// plain arrays (all their elements: a string literal's terminator too; pass
// std::string_view for text).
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

// The language version (MSVC reports it in _MSVC_LANG unless /Zc:__cplusplus).
#if defined(_MSVC_LANG)
#define QRVLIB_HPP_CPLUSPLUS_ _MSVC_LANG
#else
#define QRVLIB_HPP_CPLUSPLUS_ __cplusplus
#endif
#if QRVLIB_HPP_CPLUSPLUS_ >= 201703L

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>
#if QRVLIB_HPP_CPLUSPLUS_ >= 202002L
#include <span>  // as before C++17 support: callers of C++20 pass std::span without including it
#endif

#include "qrvlib.h"

namespace qrv {

// The helpers' results as a type (QRV_OK and QRV_ERROR_* of qrvlib.h).
enum class Error : int {
    ok = QRV_OK,
    output_too_small = QRV_ERROR_OUTPUT_TOO_SMALL,
    truncated = QRV_ERROR_TRUNCATED,
    trailing_bytes = QRV_ERROR_TRAILING_BYTES,
    invalid_argument = QRV_ERROR_INVALID_ARGUMENT,
    work_area_too_small = QRV_ERROR_WORK_AREA_TOO_SMALL,
    not_container = QRV_ERROR_NOT_CONTAINER,
    damaged = QRV_ERROR_DAMAGED,
};

inline const char *error_text(Error error) noexcept {
    return qrv_error_text(static_cast<int>(error));
}

// A value or the error that prevented it.  value() of an error is the value
// type's default (an empty vector), never undefined.  With
// Error::output_too_small, needed_size() is the room that would have been
// enough (0 otherwise).
template <class T>
class Result {
  public:
    Result(T v) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(v)) {}
    Result(Error e, std::size_t needed = 0) noexcept(std::is_nothrow_default_constructible_v<T>)
        : error_(e), needed_(e == Error::output_too_small ? needed : 0) {}

    bool ok() const noexcept { return error_ == Error::ok; }
    explicit operator bool() const noexcept { return ok(); }
    Error error() const noexcept { return error_; }
    std::size_t needed_size() const noexcept { return needed_; }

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
    std::size_t needed_ = 0;
};

namespace detail {

template <class T>
struct is_byte : std::false_type {};
template <>
struct is_byte<char> : std::true_type {};
template <>
struct is_byte<signed char> : std::true_type {};
template <>
struct is_byte<unsigned char> : std::true_type {};
template <>
struct is_byte<std::byte> : std::true_type {};

// The element type of a contiguous container c: *c.data(), with c.size().
template <class C>
using element_of =
    std::remove_pointer_t<decltype(std::declval<C &>().data() + std::declval<C &>().size())>;
template <class C, class = void>
struct contiguous : std::false_type {};
template <class C>
struct contiguous<C, std::void_t<element_of<C>>> : std::true_type {};

template <class C>
constexpr bool const_bytes_v = [] {
    if constexpr (contiguous<const C>::value)
        return is_byte<std::remove_cv_t<element_of<const C>>>::value;
    else
        return false;
}();
template <class C>
constexpr bool mutable_bytes_v = [] {
    if constexpr (contiguous<C>::value)
        return !std::is_const_v<element_of<C>> && is_byte<std::remove_cv_t<element_of<C>>>::value;
    else
        return false;
}();

}  // namespace detail

// Bytes to read: a pointer and a size.
class ConstBytes {
  public:
    constexpr ConstBytes() noexcept = default;
    template <class T, std::enable_if_t<detail::is_byte<T>::value, int> = 0>
    ConstBytes(const T *data, std::size_t size) noexcept
        : data_(reinterpret_cast<const std::uint8_t *>(data)), size_(size) {}
    template <class T, std::size_t N, std::enable_if_t<detail::is_byte<T>::value, int> = 0>
    ConstBytes(const T (&array)[N]) noexcept : ConstBytes(array, N) {}
    template <class C, std::enable_if_t<!std::is_array_v<C> && detail::const_bytes_v<C>, int> = 0>
    ConstBytes(const C &bytes) noexcept : ConstBytes(bytes.data(), bytes.size()) {}

    constexpr const std::uint8_t *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr const std::uint8_t &operator[](std::size_t i) const noexcept { return data_[i]; }
    // The bytes from `offset` on (offset at most size()).
    constexpr ConstBytes subspan(std::size_t offset) const noexcept {
        ConstBytes rest;
        rest.data_ = data_ + offset;
        rest.size_ = size_ - offset;
        return rest;
    }

  private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

// Room to write: a pointer and a size.
class MutableBytes {
  public:
    constexpr MutableBytes() noexcept = default;
    template <class T, std::enable_if_t<detail::is_byte<T>::value, int> = 0>
    MutableBytes(T *data, std::size_t size) noexcept
        : data_(reinterpret_cast<std::uint8_t *>(data)), size_(size) {}
    template <class T, std::size_t N, std::enable_if_t<detail::is_byte<T>::value, int> = 0>
    MutableBytes(T (&array)[N]) noexcept : MutableBytes(array, N) {}
    template <class C, std::enable_if_t<!std::is_array_v<C> && detail::mutable_bytes_v<C>, int> = 0>
    MutableBytes(C &bytes) noexcept : MutableBytes(bytes.data(), bytes.size()) {}
    // A view such as MutableBytes, passed as a temporary.
    template <class C, std::enable_if_t<!std::is_array_v<C> && !std::is_lvalue_reference_v<C> &&
                                            detail::mutable_bytes_v<C>,
                                        int> = 0>
    MutableBytes(C &&bytes) noexcept : MutableBytes(bytes.data(), bytes.size()) {}

    constexpr std::uint8_t *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr std::uint8_t &operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr MutableBytes subspan(std::size_t offset) const noexcept {
        MutableBytes rest;
        rest.data_ = data_ + offset;
        rest.size_ = size_ - offset;
        return rest;
    }

  private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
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
    std::uint8_t level = QRV_LEVEL_DEFAULT;  // each copy search tests up to level + 1 candidates
    Mode mode = Mode::mode2;                 // qrvdemo's defaults: -p7, mode 2
    bool keep_history = false;               // let a block copy from the blocks before it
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
    void give(MutableBytes destination, std::size_t *produced) noexcept {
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
    Step compress(ConstBytes source, MutableBytes destination) noexcept {
        return run(source, destination, false);
    }

    // Codes source as the last of the block and ends it: block_end when the
    // end marker is out and every byte delivered, need_output otherwise (call
    // again with the rest of the source and more room).  A call at a block
    // start with no source writes an empty block.
    Step end_block(ConstBytes source, MutableBytes destination) noexcept {
        return run(source, destination, true);
    }

  private:
    static constexpr std::size_t kHeldSize = 128;  // over the codec's 16 bytes of reserve

    Step run(ConstBytes source, MutableBytes destination, bool end) noexcept {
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

    Step decompress(ConstBytes source, MutableBytes destination) noexcept {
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

namespace detail {

inline qrv_parameters parameters_of(const Settings &settings, std::size_t block_size) noexcept {
    qrv_parameters p = QRV_PARAMETERS_DEFAULT;
    p.level = settings.level;
    p.mode = static_cast<int>(settings.mode);
    p.block_size = block_size;
    p.keep_history = settings.keep_history ? 1 : 0;
    return p;
}

inline Result<std::size_t> size_result(int result, std::size_t size) noexcept {
    if (result == QRV_OK) return size;
    return Result<std::size_t>(static_cast<Error>(result), size);
}

}  // namespace detail

// One call: the whole of data as a stream in blocks of block_size bytes (0:
// one block), byte for byte qrv_compress_buffer's (and qrvdemo's).
inline Result<std::vector<std::uint8_t>> compress(ConstBytes data, const Settings &settings = {},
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

// One call into the caller's room: the stream's length, or
// Error::output_too_small with the room needed in needed_size().
inline Result<std::size_t> compress_to(ConstBytes data, MutableBytes destination,
                                       const Settings &settings = {},
                                       std::size_t block_size = 0) noexcept {
    WorkArea work;
    const qrv_parameters p = detail::parameters_of(settings, block_size);
    std::size_t size = 0;
    const int result =
        qrv_compress_with_parameters(data.data(), data.size(), destination.data(),
                                     destination.size(), &size, &p, work.get(), sizeof work);
    return detail::size_result(result, size);
}

// One call: a whole stream decoded, with the results of qrv_decompress_buffer;
// an output longer than max_size is Error::output_too_small, with the length
// of the whole blocks' output in needed_size().  The stream is decoded once,
// into a vector that grows as the output comes (doubling, up to max_size);
// output past max_size is only counted.
inline Result<std::vector<std::uint8_t>> decompress(ConstBytes stream,
                                                    std::size_t max_size = SIZE_MAX) {
    WorkArea work;
    codec_init(work.get());
    std::vector<std::uint8_t> output(detail::smaller(
        max_size, stream.size() < SIZE_MAX / 4 ? 4 * stream.size() + 64 : SIZE_MAX));
    std::size_t size = 0;     // output stored
    std::size_t counted = 0;  // output past max_size, only counted
    std::uint8_t spare[256];  // where it goes
    std::size_t read = 0;
    bool ended = false;  // an end marker was read
    std::size_t ended_read = 0;
    std::size_t ended_size = 0;  // output up to the last end marker (stored and counted)
    for (;;) {
        if (size == output.size() && size < max_size)
            output.resize(size < max_size / 2 ? detail::smaller(max_size, 2 * size + 256)
                                              : max_size);
        const std::size_t room = output.size() - size;
        const std::uint8_t *sp = stream.data() + read;
        auto sc =
            static_cast<std::uint16_t>(detail::smaller(stream.size() - read, detail::kMaxCount));
        std::uint8_t *const d0 = room != 0 ? output.data() + size : spare;
        std::uint8_t *dp = d0;
        auto dc = static_cast<std::uint16_t>(room != 0 ? detail::smaller(room, detail::kMaxCount)
                                                       : sizeof spare);
        const std::uint16_t status = codec_decompress(&sp, &dp, &sc, &dc, work.get(), 0);
        const auto produced = static_cast<std::size_t>(dp - d0);
        if (room != 0)
            size += produced;
        else
            counted = produced > SIZE_MAX - counted ? SIZE_MAX : counted + produced;
        read = static_cast<std::size_t>(sp - stream.data());
        if (status == CODEC_BLOCK_END) {
            ended = true;
            ended_read = read;
            ended_size = counted > SIZE_MAX - size ? SIZE_MAX : size + counted;
        }
        if (read == stream.size() && status != CODEC_DEST_FULL) break;
    }
    if (!ended) return Error::truncated;
    if (ended_size > max_size)
        return Result<std::vector<std::uint8_t>>(Error::output_too_small, ended_size);
    if (ended_read != stream.size()) return Error::trailing_bytes;
    output.resize(ended_size);
    return output;
}

// One call into the caller's room, with the results of qrv_decompress_buffer:
// the output's length, or Error::output_too_small with the room needed.
inline Result<std::size_t> decompress_to(ConstBytes stream, MutableBytes destination) noexcept {
    WorkArea work;
    std::size_t size = 0;
    const int result = qrv_decompress(stream.data(), stream.size(), destination.data(),
                                      destination.size(), &size, work.get(), sizeof work);
    return detail::size_result(result, size);
}

// The container (qrvdemo's file: the magic, then a stream).
inline bool is_container(ConstBytes data) noexcept {
    return qrv_is_container(data.data(), data.size()) != 0;
}

// One call: the container of data, byte for byte the file qrvdemo writes
// with the same level, mode and block size (keep_history is
// Error::invalid_argument).
inline Result<std::vector<std::uint8_t>> write_container(ConstBytes data,
                                                         const Settings &settings = {},
                                                         std::size_t block_size = 0) {
    const std::size_t bound = qrv_compress_bound(data.size(), block_size);
    if (bound == 0 || bound > SIZE_MAX - QRV_CONTAINER_MAGIC_SIZE) return Error::invalid_argument;
    std::vector<std::uint8_t> file(bound + QRV_CONTAINER_MAGIC_SIZE);
    WorkArea work;
    const qrv_parameters p = detail::parameters_of(settings, block_size);
    std::size_t size = 0;
    const int result = qrv_write_container(data.data(), data.size(), file.data(), file.size(),
                                           &size, &p, work.get(), sizeof work);
    if (result != QRV_OK) return static_cast<Error>(result);
    file.resize(size);
    return file;
}

// One call: a container (one member or several joined) restored with the
// verdicts of qrv_read_container, in one pass into a growing vector; an
// output longer than max_size is Error::output_too_small.
inline Result<std::vector<std::uint8_t>> read_container(ConstBytes data,
                                                        std::size_t max_size = SIZE_MAX) {
    WorkArea work;
    qrv_reader reader;
    const int init = qrv_reader_init(&reader, QRV_READ_CONTAINER, work.get(), sizeof work);
    if (init != QRV_OK) return static_cast<Error>(init);
    std::vector<std::uint8_t> output(
        detail::smaller(max_size, data.size() < SIZE_MAX / 4 ? 4 * data.size() + 64 : SIZE_MAX));
    std::size_t size = 0;
    std::size_t read = 0;
    for (;;) {
        if (size == output.size()) {
            if (size == max_size) return Error::output_too_small;
            output.resize(size < max_size / 2 ? detail::smaller(max_size, 2 * size + 256)
                                              : max_size);
        }
        std::size_t used = 0;
        std::size_t made = 0;
        const int result = qrv_read(&reader, data.data() + read, data.size() - read, &used,
                                    output.data() + size, output.size() - size, &made, 1);
        read += used;
        size += made;
        if (result == QRV_NEED_OUTPUT) continue;
        if (result != QRV_OK) return static_cast<Error>(result);
        output.resize(size);
        return output;
    }
}

}  // namespace qrv

#else
#error "qrvlib.hpp needs C++17 or later; C callers include qrvlib.h"
#endif  // C++17
#endif  // QRVLIB_HPP
