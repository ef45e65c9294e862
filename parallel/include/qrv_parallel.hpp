// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv_parallel.hpp - libqrv_parallel for C++20: an owning pool, one-call
// compression into a std::vector (a stream, or a container), a streaming
// compressor over std::span with a typed status, and compression from any
// reader to any writer.
//
// Header only, over the C interface of qrv_parallel.h (link libqrv_parallel
// as for C).  The streams are those of qrv::compress (qrvlib.hpp) for the
// same settings and block size, byte for byte, on any number of threads.
// Nothing here throws except the allocation of a std::vector in compress()
// (std::bad_alloc); an exception thrown by a reader or writer given to
// compress_with() is caught at the C interface and ends the compression
// with Error::read_failed or Error::write_refused.
#ifndef QRV_PARALLEL_HPP
#define QRV_PARALLEL_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "qrv_parallel.h"
#include "qrvlib.hpp"

namespace qrv::parallel {

// Every result of qrv_parallel.h as a type.
enum class Error : int {
    ok = QRV_OK,
    output_too_small = QRV_ERROR_OUTPUT_TOO_SMALL,
    invalid_argument = QRV_ERROR_INVALID_ARGUMENT,
    read_failed = QRV_PARALLEL_ERROR_READ,
    write_refused = QRV_PARALLEL_ERROR_WRITE,
    out_of_memory = QRV_PARALLEL_ERROR_OUT_OF_MEMORY,
    no_threads = QRV_PARALLEL_ERROR_THREADS,
    read_overrun = QRV_PARALLEL_ERROR_READ_OVERRUN,
    // Restoring: the stream is not accepted (qrv_decompress_buffer's reasons).
    truncated = QRV_ERROR_TRUNCATED,
    trailing_bytes = QRV_ERROR_TRAILING_BYTES,
};

inline const char *error_text(Error error) noexcept {
    return qrv_parallel_error_text(static_cast<int>(error));
}

// A value or the error that prevented it, as qrv::Result.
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

// The worker threads (qrv_parallel_pool), freed with the object.  A default
// pool holds none; create() starts them.
class Pool {
  public:
    Pool() noexcept = default;
    Pool(Pool &&other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    Pool &operator=(Pool &&other) noexcept {
        std::swap(pool_, other.pool_);
        return *this;
    }
    ~Pool() { qrv_parallel_pool_free(pool_); }

    // threads 0: the processors the process may run on; memory_limit 0: the
    // default (qrv_parallel_options).
    static Result<Pool> create(unsigned threads = 0, std::size_t memory_limit = 0) noexcept {
        qrv_parallel_options options{sizeof options, threads, memory_limit};
        Pool pool;
        const int result = qrv_parallel_pool_create(&options, &pool.pool_);
        if (result != QRV_OK) return static_cast<Error>(result);
        return pool;
    }

    unsigned threads() const noexcept { return qrv_parallel_pool_threads(pool_); }
    qrv_parallel_pool *get() const noexcept { return pool_; }

  private:
    qrv_parallel_pool *pool_ = nullptr;
};

// One call: the whole of data as a stream in blocks of block_size bytes (0:
// one block), byte for byte qrv::compress's.
inline Result<std::vector<std::uint8_t>> compress(const Pool &pool,
                                                  std::span<const std::uint8_t> data,
                                                  const Settings &settings = {},
                                                  std::size_t block_size = 0) {
    const std::size_t bound = qrv_compress_bound(data.size(), block_size);
    if (bound == 0) return Error::invalid_argument;
    std::vector<std::uint8_t> stream(bound);
    std::size_t size = 0;
    const int result = qrv_parallel_compress_buffer(pool.get(), data.data(), data.size(),
                                                    stream.data(), stream.size(), &size, block_size,
                                                    settings.level, codec_flags(settings));
    if (result != QRV_OK) return static_cast<Error>(result);
    stream.resize(size);
    return stream;
}

// One call: the container of data (the magic, then the stream), byte for
// byte qrv::write_container's, the file qrvdemo writes with the same level,
// mode and block size (keep_history is Error::invalid_argument).  Read it
// with qrv::read_container or qrv_reader (qrvlib.hpp, qrvlib.h).
inline Result<std::vector<std::uint8_t>> write_container(const Pool &pool,
                                                         std::span<const std::uint8_t> data,
                                                         const Settings &settings = {},
                                                         std::size_t block_size = 0) {
    const std::size_t bound = qrv_compress_bound(data.size(), block_size);
    if (bound == 0 || bound > SIZE_MAX - QRV_CONTAINER_MAGIC_SIZE) return Error::invalid_argument;
    std::vector<std::uint8_t> file(bound + QRV_CONTAINER_MAGIC_SIZE);
    const qrv_parameters p = qrv::detail::parameters_of(settings, block_size);
    std::size_t size = 0;
    const int result = qrv_parallel_write_container(pool.get(), data.data(), data.size(),
                                                    file.data(), file.size(), &size, &p);
    if (result != QRV_OK) return static_cast<Error>(result);
    file.resize(size);
    return file;
}

// What a StreamCompressor call did.
struct StreamStep {
    Error error;           // ok, or the error that ended the stream
    bool need_room;        // output waits: call again with more room
    std::size_t consumed;  // source bytes taken
    std::size_t produced;  // bytes stored at the start of the destination
};

// Streaming compression (qrv_parallel_cstream): compress() with the input in
// any pieces, the last with end = true; each call takes all of its source
// unless the room runs out (need_room).  A stream ended by a call with end
// that returned neither need_room nor an error is complete; the next call
// starts another.
class StreamCompressor {
  public:
    StreamCompressor() noexcept = default;
    StreamCompressor(StreamCompressor &&other) noexcept
        : stream_(std::exchange(other.stream_, nullptr)) {}
    StreamCompressor &operator=(StreamCompressor &&other) noexcept {
        std::swap(stream_, other.stream_);
        return *this;
    }
    ~StreamCompressor() { qrv_parallel_cstream_free(stream_); }

    // The pool must outlive the compressor.  expected_size: the input's
    // length when known, 0 when not.
    static Result<StreamCompressor> create(const Pool &pool, const Settings &settings = {},
                                           std::size_t block_size = 0,
                                           std::uint64_t expected_size = 0) noexcept {
        StreamCompressor c;
        const int result =
            qrv_parallel_cstream_create(pool.get(), block_size, settings.level,
                                        codec_flags(settings), expected_size, &c.stream_);
        if (result != QRV_OK) return static_cast<Error>(result);
        return c;
    }

    // The same, writing every stream as a container, as write_container()
    // (QRV_PARALLEL_CONTAINER; keep_history is Error::invalid_argument).
    static Result<StreamCompressor> create_container(const Pool &pool,
                                                     const Settings &settings = {},
                                                     std::size_t block_size = 0,
                                                     std::uint64_t expected_size = 0) noexcept {
        StreamCompressor c;
        const int result = qrv_parallel_cstream_create(
            pool.get(), block_size, settings.level,
            unsigned{codec_flags(settings)} | QRV_PARALLEL_CONTAINER, expected_size, &c.stream_);
        if (result != QRV_OK) return static_cast<Error>(result);
        return c;
    }

    StreamStep compress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                        bool end) noexcept {
        const std::uint8_t *sp = source.data();
        std::size_t sc = source.size();
        std::uint8_t *dp = destination.data();
        std::size_t dc = destination.size();
        const int result = qrv_parallel_compress_stream(stream_, &sp, &sc, &dp, &dc, end ? 1 : 0);
        return {result < 0 ? static_cast<Error>(result) : Error::ok,
                result == QRV_PARALLEL_NEED_ROOM, source.size() - sc, destination.size() - dc};
    }

    // A whole stream from read(std::span<std::uint8_t>) -> bytes stored (0:
    // the end of the input; no more than the span's size) to
    // write(std::span<const std::uint8_t>) -> bool (false refuses).  An
    // exception from either ends the stream as a read or write failure.
    template <class Read, class Write>
    Error compress_with(Read &&read, Write &&write) noexcept {
        struct Context {
            Read &read;
            Write &write;
        } context{read, write};
        const auto read_fn = [](void *c, std::uint8_t *buffer, std::size_t capacity,
                                std::size_t *size) noexcept -> int {
            try {
                *size = static_cast<Context *>(c)->read(std::span<std::uint8_t>(buffer, capacity));
                return 0;
            } catch (...) {
                return 1;
            }
        };
        const auto write_fn = [](void *c, const std::uint8_t *data,
                                 std::size_t size) noexcept -> int {
            try {
                return static_cast<Context *>(c)->write(std::span<const std::uint8_t>(data, size))
                           ? 0
                           : 1;
            } catch (...) {
                return 1;
            }
        };
        return static_cast<Error>(
            qrv_parallel_compress_callbacks(stream_, read_fn, write_fn, &context));
    }

    qrv_parallel_cstream *get() const noexcept { return stream_; }

  private:
    qrv_parallel_cstream *stream_ = nullptr;
};

// A whole stream restored on the pool's threads, with the results of
// qrv_parallel_decompress_buffer (which are qrv_decompress_buffer's): the
// output, or Error::truncated, Error::trailing_bytes, Error::output_too_small
// (an output longer than max_size), Error::out_of_memory.  The output is
// decoded into a first guess of 4 times the stream's size, and once more
// into the length the library reports when that was too small.
inline Result<std::vector<std::uint8_t>> decompress(const Pool &pool,
                                                    std::span<const std::uint8_t> stream,
                                                    std::size_t max_size = SIZE_MAX) {
    std::size_t guess = stream.size() < SIZE_MAX / 4 - 64 ? 4 * stream.size() + 64 : SIZE_MAX;
    std::vector<std::uint8_t> output(guess < max_size ? guess : max_size);
    for (;;) {
        std::size_t size = 0;
        const int result = qrv_parallel_decompress_buffer(pool.get(), stream.data(), stream.size(),
                                                          output.data(), output.size(), &size);
        if (result == QRV_ERROR_OUTPUT_TOO_SMALL && size <= max_size && size > output.size()) {
            output.resize(size);
            continue;
        }
        if (result != QRV_OK) return static_cast<Error>(result);
        output.resize(size);
        return output;
    }
}

// Streaming restore (qrv_parallel_dstream): decompress() with the stream in
// any pieces, the last with end = true; the steps are those of
// StreamCompressor.  A stream ended by a call with end that returned neither
// need_room nor an error was accepted; the next call starts another.
// Error::truncated and Error::trailing_bytes end a stream that is not
// accepted, after all its output.
class StreamDecompressor {
  public:
    StreamDecompressor() noexcept = default;
    StreamDecompressor(StreamDecompressor &&other) noexcept
        : stream_(std::exchange(other.stream_, nullptr)) {}
    StreamDecompressor &operator=(StreamDecompressor &&other) noexcept {
        std::swap(stream_, other.stream_);
        return *this;
    }
    ~StreamDecompressor() { qrv_parallel_dstream_free(stream_); }

    // The pool must outlive the decompressor.
    static Result<StreamDecompressor> create(const Pool &pool) noexcept {
        StreamDecompressor d;
        const int result = qrv_parallel_dstream_create(pool.get(), &d.stream_);
        if (result != QRV_OK) return static_cast<Error>(result);
        return d;
    }

    StreamStep decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                          bool end) noexcept {
        const std::uint8_t *sp = source.data();
        std::size_t sc = source.size();
        std::uint8_t *dp = destination.data();
        std::size_t dc = destination.size();
        const int result = qrv_parallel_decompress_stream(stream_, &sp, &sc, &dp, &dc, end ? 1 : 0);
        return {result < 0 ? static_cast<Error>(result) : Error::ok,
                result == QRV_PARALLEL_NEED_ROOM, source.size() - sc, destination.size() - dc};
    }

    qrv_parallel_dstream *get() const noexcept { return stream_; }

  private:
    qrv_parallel_dstream *stream_ = nullptr;
};

}  // namespace qrv::parallel

#endif  // QRV_PARALLEL_HPP
