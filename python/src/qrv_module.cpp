// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv_module.cpp - the compiled half of the qrv Python package: the one-call
// functions, the incremental Compressor and Decompressor, and QrvError.
//
// The container is qrvdemo's: the magic "qOrV" followed by a compressed
// stream, with containers joined end to end restored one after the other.
// The one-call functions are the library's (qrv_write_container,
// qrv_read_container, qrv_compress_buffer, qrv_decompress_buffer, and
// libqrv_parallel's qrv_parallel_compress_buffer for threads above 1); the
// objects stream over the resumable engines, and the raw stream (no magic)
// goes through them with raw=True.
//
// The interpreter lock is released around every codec call.  Each object
// guards its work area with a lock of its own, taken without the interpreter
// lock held, so that two threads sharing an object wait for each other
// instead of corrupting the stream or deadlocking.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "qrv_parallel.h"
#include "qrvlib.h"

namespace py = pybind11;

namespace {

constexpr char kMagic[4] = {'q', 'O', 'r', 'V'};
constexpr std::size_t kMagicSize = sizeof kMagic;
// qrvdemo's default block size: one block for any file shorter than this.
constexpr std::uint64_t kDefaultBlockSize = 2147483647;
constexpr std::size_t kMaxCount = 0xFFFF;
// The largest piece a compressor call takes whole: a room of
// qrv_compress_bound(n, 0) + 20 bytes always takes n bytes in one call, and
// for this n that room still fits a 16-bit count.
constexpr std::size_t kCompressPiece = 57344;
// A copy reaches at most 2,047 bytes back: once a container has produced
// this many bytes, none of its copies can reach before its start.
constexpr std::uint64_t kHistorySize = 2048;
// Where the decompressor's output history lies in the work area (its
// published layout), so that a second work area can be given a history that
// no stream produced.
constexpr std::size_t kDecompRingOffset = 0x0820;

// Raised for data that is not a whole, sound container or stream.
struct DataError {
    std::string text;
};

// Raised when an object is used after flush().
struct FinishedError {
    std::string text;
};

struct alignas(64) WorkArea {
    unsigned char bytes[CODEC_WORK_AREA_SIZE];
};

// A growing byte buffer that, unlike std::string, does not zero the room it
// hands to the codec.
class ByteBuffer {
  public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;
    ~ByteBuffer() { std::free(data_); }

    std::uint8_t *data() noexcept { return data_; }
    const std::uint8_t *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    // Room for `more` bytes after the current end.
    std::uint8_t *reserve_more(std::size_t more) {
        if (capacity_ - size_ < more) {
            std::size_t wanted = std::max(size_ + more, capacity_ + capacity_ / 2);
            auto *grown = static_cast<std::uint8_t *>(std::realloc(data_, wanted));
            if (grown == nullptr) throw std::bad_alloc();
            data_ = grown;
            capacity_ = wanted;
        }
        return data_ + size_;
    }
    void grow(std::size_t added) noexcept { size_ += added; }
    void append(const void *bytes, std::size_t n) {
        std::memcpy(reserve_more(n), bytes, n);
        size_ += n;
    }
    void erase_front(std::size_t n) noexcept {
        std::memmove(data_, data_ + n, size_ - n);
        size_ -= n;
    }
    void clear() noexcept { size_ = 0; }

  private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A contiguous read-only view of any object with the buffer protocol.
class InputView {
  public:
    explicit InputView(const py::handle &object) {
        if (PyUnicode_Check(object.ptr()))
            throw py::type_error("a bytes-like object is required, not 'str'");
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    InputView(const InputView &) = delete;
    InputView &operator=(const InputView &) = delete;
    ~InputView() { PyBuffer_Release(&view_); }

    const std::uint8_t *data() const noexcept {
        return static_cast<const std::uint8_t *>(view_.buf);
    }
    std::size_t size() const noexcept { return static_cast<std::size_t>(view_.len); }

  private:
    Py_buffer view_{};
};

// Output built straight into a bytes object, so that handing it to Python
// copies nothing.  It grows, rarely, with the interpreter lock taken for the
// moment; it is made and released with the lock held.
class OutputBuffer {
  public:
    OutputBuffer() = default;
    explicit OutputBuffer(std::size_t expected) { reserve_more(expected); }
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;
    ~OutputBuffer() { Py_XDECREF(object_); }

    std::size_t size() const noexcept { return size_; }
    std::uint8_t *reserve_more(std::size_t more) {
        if (capacity_ - size_ >= more) return data() + size_;
        const std::size_t wanted =
            std::max({size_ + more, capacity_ + capacity_ / 2, std::size_t{256}});
        py::gil_scoped_acquire hold;
        if (object_ == nullptr) {
            object_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(wanted));
        } else if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(wanted)) != 0) {
            object_ = nullptr;
        }
        if (object_ == nullptr) {
            PyErr_Clear();
            size_ = capacity_ = 0;
            throw std::bad_alloc();
        }
        capacity_ = wanted;
        return data() + size_;
    }
    void grow(std::size_t added) noexcept { size_ += added; }
    void append(const void *bytes, std::size_t n) {
        std::memcpy(reserve_more(n), bytes, n);
        size_ += n;
    }
    // The bytes object, cut to the output's size (with the lock held).
    py::bytes finish() {
        if (object_ == nullptr) return py::bytes();
        if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(size_)) != 0) {
            object_ = nullptr;
            throw py::error_already_set();
        }
        PyObject *result = object_;
        object_ = nullptr;
        return py::reinterpret_steal<py::bytes>(result);
    }

  private:
    std::uint8_t *data() noexcept {
        return reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(object_));
    }

    PyObject *object_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

py::bytes to_bytes(OutputBuffer &buffer) {
    return buffer.finish();
}

// A bytes object of `capacity` bytes to be filled without the interpreter
// lock, then cut to its final size.
class OutputBytes {
  public:
    explicit OutputBytes(std::size_t capacity)
        : object_(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity))) {
        if (object_ == nullptr) throw py::error_already_set();
    }
    OutputBytes(const OutputBytes &) = delete;
    OutputBytes &operator=(const OutputBytes &) = delete;
    ~OutputBytes() { Py_XDECREF(object_); }

    std::uint8_t *data() noexcept {
        return reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(object_));
    }
    py::bytes finish(std::size_t size) {
        if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(size)) != 0) {
            object_ = nullptr;
            throw py::error_already_set();
        }
        PyObject *result = object_;
        object_ = nullptr;
        return py::reinterpret_steal<py::bytes>(result);
    }

  private:
    PyObject *object_;
};

// Takes an object's lock; when another thread holds it, waits for it with
// the interpreter lock released.
class ObjectLock {
  public:
    explicit ObjectLock(std::mutex &mutex) : lock_(mutex, std::try_to_lock) {
        if (!lock_.owns_lock()) {
            py::gil_scoped_release release;
            lock_.lock();
        }
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

// An integer argument: TypeError for anything that is not one, and
// ValueError for one beyond 64 bits (every such value is out of range).
long long int_argument(const py::handle &value, const char *name) {
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an int, not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    int overflow = 0;
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0) throw py::value_error(std::string(name) + " is out of range");
    return result;
}

std::optional<long long> optional_int_argument(const py::handle &value, const char *name) {
    if (value.is_none()) return std::nullopt;
    return int_argument(value, name);
}

// The compressor's settings, checked.
struct CompressSettings {
    unsigned level = 7;
    unsigned flags = CODEC_MODE_2;
    std::uint64_t block_size = kDefaultBlockSize;
    unsigned threads = 1;
};

// qrvdemo's limit for -j.
constexpr long long kMaxThreads = 256;

CompressSettings make_settings(const py::handle &level_arg, const py::handle &mode_arg,
                               const py::handle &block_size_arg, const py::handle &threads_arg) {
    const long long level = int_argument(level_arg, "level");
    const std::optional<long long> mode = optional_int_argument(mode_arg, "mode");
    const std::optional<long long> block_size = optional_int_argument(block_size_arg, "block_size");
    const long long threads = int_argument(threads_arg, "threads");
    CompressSettings s;
    if (level < 0 || level > 255)
        throw py::value_error("level must be 0 to 255, not " + std::to_string(level));
    s.level = static_cast<unsigned>(level);
    // As qrvdemo -p does without -m (0 for levels 0 to 2, 1 for 3 to 5, 2
    // from 6 on).
    long long m = qrv_mode_for_level(static_cast<unsigned>(level));
    if (mode) {
        if (*mode < 0 || *mode > 2)
            throw py::value_error("mode must be 0, 1, 2 or None, not " + std::to_string(*mode));
        m = *mode;
    }
    s.flags = m == 0 ? 0u : m == 1 ? unsigned{CODEC_MODE_1} : unsigned{CODEC_MODE_2};
    if (block_size) {
        if (*block_size < 1 || static_cast<unsigned long long>(*block_size) > kDefaultBlockSize)
            throw py::value_error("block_size must be 1 to 2147483647 or None, not " +
                                  std::to_string(*block_size));
        s.block_size = static_cast<std::uint64_t>(*block_size);
    }
    if (threads < 1 || threads > kMaxThreads)
        throw py::value_error("threads must be 1 to 256, not " + std::to_string(threads));
    s.threads = static_cast<unsigned>(threads);
    return s;
}

// A failure of the parallel library: memory, or threads that could not start.
[[noreturn]] void parallel_failed(int result) {
    if (result == QRV_PARALLEL_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(qrv_parallel_error_text(result));
}

// A pool of worker threads, ended with the object that owns it.
class ParallelPool {
  public:
    explicit ParallelPool(unsigned threads) {
        qrv_parallel_options options{};
        options.size = sizeof options;
        options.threads = threads;
        const int result = qrv_parallel_pool_create(&options, &pool_);
        if (result != QRV_OK) parallel_failed(result);
    }
    ParallelPool(const ParallelPool &) = delete;
    ParallelPool &operator=(const ParallelPool &) = delete;
    ~ParallelPool() { qrv_parallel_pool_free(pool_); }
    qrv_parallel_pool *get() const noexcept { return pool_; }

  private:
    qrv_parallel_pool *pool_ = nullptr;
};

// The parallel compressor's stream: the same bytes as the one-thread one.
class ParallelStream {
  public:
    ParallelStream(const CompressSettings &s) : pool_(s.threads) {
        const int result = qrv_parallel_cstream_create(
            pool_.get(), static_cast<std::size_t>(s.block_size), s.level, s.flags, 0, &stream_);
        if (result != QRV_OK) parallel_failed(result);
    }
    ParallelStream(const ParallelStream &) = delete;
    ParallelStream &operator=(const ParallelStream &) = delete;
    ~ParallelStream() { qrv_parallel_cstream_free(stream_); }

    // Passes data (end: the last of it) and stores what comes out.
    template <class Output>
    void push(const std::uint8_t *data, std::size_t size, bool end, Output &out) {
        for (;;) {
            std::size_t room_size = std::max<std::size_t>(size / 2, 65536);
            std::uint8_t *destination = out.reserve_more(room_size);
            std::size_t room = room_size;
            const int result = qrv_parallel_compress_stream(stream_, &data, &size, &destination,
                                                            &room, end ? 1 : 0);
            out.grow(room_size - room);
            if (result == QRV_OK) return;
            if (result != QRV_PARALLEL_NEED_ROOM) parallel_failed(result);
        }
    }

  private:
    ParallelPool pool_;
    qrv_parallel_cstream *stream_ = nullptr;
};

// The streaming compressor: blocks of block_size bytes cut exactly where
// qrvdemo cuts them, each closed by an end-of-block call, so that the bytes
// never depend on how the input is split across calls.
class CompressorCore {
  public:
    CompressorCore(const CompressSettings &settings, bool raw) : settings_(settings), raw_(raw) {
        codec_init(work_area_->bytes);
        block_left_ = settings_.block_size;
    }

    void compress(const std::uint8_t *data, std::size_t size, OutputBuffer &out) {
        start(out);
        if (settings_.threads > 1) return parallel().push(data, size, false, out);
        while (size > 0) {
            std::size_t piece = std::min<std::size_t>(size, kCompressPiece);
            if (piece > block_left_) piece = static_cast<std::size_t>(block_left_);
            feed(data, piece, out);
            data += piece;
            size -= piece;
            block_left_ -= piece;
            // A block that has all its bytes is ended at once, as qrvdemo
            // does: a length that block_size divides ends with an empty block.
            if (block_left_ == 0) {
                end_block(out);
                block_left_ = settings_.block_size;
            }
        }
    }

    void flush(OutputBuffer &out) {
        start(out);
        if (settings_.threads > 1) return parallel().push(nullptr, 0, true, out);
        end_block(out);
    }

  private:
    // Started with the first input, on the calling thread without the
    // interpreter lock.
    ParallelStream &parallel() {
        if (!parallel_) parallel_ = std::make_unique<ParallelStream>(settings_);
        return *parallel_;
    }
    std::unique_ptr<ParallelStream> parallel_;

    void start(OutputBuffer &out) {
        if (!raw_ && !magic_written_) out.append(kMagic, kMagicSize);
        magic_written_ = true;
    }

    void feed(const std::uint8_t *data, std::size_t size, OutputBuffer &out) {
        while (size > 0) {
            auto count = static_cast<std::uint16_t>(size);
            const std::size_t room_size = qrv_compress_bound(count, 0) + 20;
            auto room = static_cast<std::uint16_t>(room_size);
            std::uint8_t *destination = out.reserve_more(room_size);
            const std::uint8_t *source = data;
            codec_compress(&source, &destination, &count, &room, work_area_->bytes,
                           static_cast<std::uint16_t>(settings_.flags),
                           static_cast<std::uint16_t>(settings_.level));
            out.grow(room_size - room);
            size -= static_cast<std::size_t>(source - data);
            data = source;
        }
    }

    void end_block(OutputBuffer &out) {
        for (;;) {
            constexpr std::uint16_t kRoom = 256;
            const std::uint8_t *source = nullptr;
            std::uint16_t count = 0;
            std::uint16_t room = kRoom;
            std::uint8_t *destination = out.reserve_more(kRoom);
            const std::uint16_t status =
                codec_compress(&source, &destination, &count, &room, work_area_->bytes,
                               static_cast<std::uint16_t>(settings_.flags | CODEC_END_BLOCK),
                               static_cast<std::uint16_t>(settings_.level));
            out.grow(kRoom - room);
            if (status & CODEC_BLOCK_END) return;
        }
    }

    CompressSettings settings_;
    bool raw_;
    bool magic_written_ = false;
    std::uint64_t block_left_;
    std::unique_ptr<WorkArea> work_area_ = std::make_unique<WorkArea>();
};

// The streaming decompressor of containers (or, with raw, of a bare stream).
//
// A container is the magic and one or more whole blocks; after a block's end
// the magic starts the next container, and the decoder goes on with the same
// history, as qrvdemo's does.  Two faults are damage rather than data, as for
// qrvdemo: a magic right after a magic (a container holds at least one
// block), and a first block that copies from before its own start, which no
// writer produces (it is what a stray magic reads as).  The second is found
// by decoding each container's first block, up to its first 2,048 output
// bytes (no copy reaches further back), a second time in a copy of the work
// area whose history holds other bytes in every slot: the decoder's steps
// depend only on the bits, so the two agree byte for byte unless a copy read
// from before the block's start.
class DecompressorCore {
  public:
    explicit DecompressorCore(bool raw) : raw_(raw) {
        state_ = raw ? State::decoding : State::expect_magic;
        codec_init(work_area_->bytes);
        begin_stream();
    }

    // Decodes what it can of `held` and then `data`; stops when `max_out`
    // bytes are in `out` (SIZE_MAX: no limit) or nothing more can be done
    // without more input.  What is left of the input is kept for the next call.
    void decompress(const std::uint8_t *data, std::size_t size, std::size_t max_out,
                    OutputBuffer &out) {
        check_usable();
        const std::uint8_t *p = data;
        std::size_t avail = size;
        bool from_held = false;
        if (held_.size() != 0) {
            held_.append(data, size);
            p = held_.data();
            avail = held_.size();
            from_held = true;
        }
        const std::uint8_t *const begin = p;
        try {
            while (can_progress(p, avail) && out.size() < max_out) step(p, avail, max_out, out);
        } catch (const DataError &e) {
            failure_ = e.text;
            throw;
        }
        const auto consumed = static_cast<std::size_t>(p - begin);
        if (from_held) {
            held_.erase_front(consumed);
        } else {
            held_.append(p, avail);
        }
    }

    // The end of the input: decodes what was held back and checks that the
    // input was whole containers (or whole blocks).
    void finish(OutputBuffer &out) {
        check_usable();
        try {
            if (state_ == State::expect_magic && held_.size() != 0)
                throw DataError{qrv_error_text(QRV_ERROR_NOT_CONTAINER)};
            // Bytes held back because they might begin a magic are stream bytes after all.
            if (state_ == State::after_magic || state_ == State::after_block) {
                if (held_.size() != 0) state_ = State::decoding;
            }
            const std::uint8_t *p = held_.data();
            std::size_t avail = held_.size();
            while (can_progress(p, avail)) step(p, avail, SIZE_MAX, out);
            held_.clear();
            if (!raw_ && state_ == State::expect_magic) {
                // No input at all: no container, like gzip's empty input.
            } else if (raw_ ? (last_status_ & CODEC_BLOCK_END) == 0
                            : state_ != State::after_block) {
                throw DataError{
                    qrv_error_text(blocks_ended_ ? QRV_ERROR_TRAILING_BYTES : QRV_ERROR_TRUNCATED)};
            }
        } catch (const DataError &e) {
            failure_ = e.text;
            throw;
        }
        finished_ = true;
    }

    // The input so far is whole containers (none at all included) or whole
    // blocks: it may end here.
    bool eof() const noexcept {
        if (!failure_.empty() || held_.size() != 0) return false;
        if (raw_) return (last_status_ & CODEC_BLOCK_END) != 0;
        return state_ == State::after_block || state_ == State::expect_magic;
    }

    bool needs_input() const noexcept {
        if (!failure_.empty() || finished_) return false;
        return !can_progress(held_.data(), held_.size());
    }

    bool finished() const noexcept { return finished_; }

  private:
    enum class State {
        expect_magic,  // the first container's magic
        after_magic,   // a container has begun: no second magic may follow
        after_block,   // a block has ended: a magic here begins the next container
        decoding,      // inside the stream
    };

    void check_usable() const {
        if (!failure_.empty()) throw DataError{failure_};
        if (finished_) throw FinishedError{"the decompressor has been flushed already"};
    }

    static bool starts_magic(const std::uint8_t *p, std::size_t avail) noexcept {
        return std::memcmp(p, kMagic, std::min(avail, kMagicSize)) == 0;
    }

    // Whether a step can do something with the input at hand.
    bool can_progress(const std::uint8_t *p, std::size_t avail) const noexcept {
        switch (state_) {
            case State::expect_magic:
            case State::after_magic:
            case State::after_block:
                // Wait while the bytes could still be the start of a magic.
                return avail >= kMagicSize || (avail > 0 && !starts_magic(p, avail));
            case State::decoding:
                return avail > 0 || (last_status_ & CODEC_DEST_FULL) != 0;
        }
        return false;
    }

    // A container begins: the decoder stands at a token boundary after the
    // magic (or after the end marker before it).
    void begin_stream() {
        produced_in_stream_ = 0;
        blocks_ended_ = false;
        last_status_ = 0;
        if (!raw_) {
            if (!shadow_) shadow_ = std::make_unique<WorkArea>();
            std::memcpy(shadow_->bytes, work_area_->bytes, sizeof(WorkArea));
            for (std::size_t i = 0; i < kHistorySize; ++i)
                shadow_->bytes[kDecompRingOffset + i] =
                    static_cast<std::uint8_t>(~shadow_->bytes[kDecompRingOffset + i]);
        }
    }

    void step(const std::uint8_t *&p, std::size_t &avail, std::size_t max_out, OutputBuffer &out) {
        switch (state_) {
            case State::expect_magic:
                if (avail < kMagicSize || std::memcmp(p, kMagic, kMagicSize) != 0)
                    throw DataError{qrv_error_text(QRV_ERROR_NOT_CONTAINER)};
                p += kMagicSize;
                avail -= kMagicSize;
                state_ = State::after_magic;
                return;
            case State::after_magic:
                if (avail >= kMagicSize && std::memcmp(p, kMagic, kMagicSize) == 0)
                    throw DataError{qrv_error_text(QRV_ERROR_DAMAGED)};
                state_ = State::decoding;
                return;
            case State::after_block:
                if (avail >= kMagicSize && std::memcmp(p, kMagic, kMagicSize) == 0) {
                    p += kMagicSize;
                    avail -= kMagicSize;
                    begin_stream();
                    state_ = State::after_magic;
                } else {
                    state_ = State::decoding;
                }
                return;
            case State::decoding:
                decode_call(p, avail, max_out, out);
                return;
        }
    }

    void decode_call(const std::uint8_t *&p, std::size_t &avail, std::size_t max_out,
                     OutputBuffer &out) {
        std::size_t room_size = std::min(kMaxCount, max_out - out.size());
        const bool watched = !raw_ && !blocks_ended_ && produced_in_stream_ < kHistorySize;
        if (watched)
            room_size = std::min<std::size_t>(room_size, kHistorySize - produced_in_stream_);
        const auto count = static_cast<std::uint16_t>(std::min(avail, kMaxCount));

        const std::uint8_t *source = p;
        std::uint8_t *const start = out.reserve_more(room_size);
        std::uint8_t *destination = start;
        std::uint16_t source_count = count;
        auto room = static_cast<std::uint16_t>(room_size);
        const std::uint16_t status =
            codec_decompress(&source, &destination, &source_count, &room, work_area_->bytes, 0);
        const std::size_t produced = room_size - room;

        if (watched) {
            std::uint8_t shadow_out[kHistorySize];
            const std::uint8_t *shadow_source = p;
            std::uint8_t *shadow_destination = shadow_out;
            std::uint16_t shadow_count = count;
            auto shadow_room = static_cast<std::uint16_t>(room_size);
            const std::uint16_t shadow_status =
                codec_decompress(&shadow_source, &shadow_destination, &shadow_count, &shadow_room,
                                 shadow_->bytes, 0);
            if (shadow_status != status || shadow_source != source || shadow_room != room ||
                std::memcmp(shadow_out, start, produced) != 0)
                throw DataError{qrv_error_text(QRV_ERROR_DAMAGED)};
        }

        out.grow(produced);
        produced_in_stream_ += produced;
        avail -= static_cast<std::size_t>(source - p);
        p = source;
        last_status_ = status;
        if (status & CODEC_BLOCK_END) {
            blocks_ended_ = true;
            if (!raw_) state_ = State::after_block;
        }
    }

    bool raw_;
    State state_;
    std::unique_ptr<WorkArea> work_area_ = std::make_unique<WorkArea>();
    std::unique_ptr<WorkArea> shadow_;
    ByteBuffer held_;  // input not yet decoded
    std::uint64_t produced_in_stream_ = 0;
    bool blocks_ended_ = false;
    std::uint16_t last_status_ = 0;
    bool finished_ = false;
    std::string failure_;  // set once the data was found damaged
};

class Compressor {
  public:
    Compressor(const py::handle &level, const py::handle &mode, const py::handle &block_size,
               const py::handle &threads, bool raw)
        : core_(make_settings(level, mode, block_size, threads), raw) {}

    py::bytes compress(const py::handle &data) {
        InputView input(data);
        ObjectLock lock(mutex_);
        if (flushed_) throw py::value_error("compress() after flush()");
        OutputBuffer out(input.size() + input.size() / 8 + 512);
        {
            py::gil_scoped_release release;
            core_.compress(input.data(), input.size(), out);
        }
        return to_bytes(out);
    }

    py::bytes flush() {
        ObjectLock lock(mutex_);
        if (flushed_) throw py::value_error("repeated call to flush()");
        OutputBuffer out;
        {
            py::gil_scoped_release release;
            core_.flush(out);
        }
        flushed_ = true;
        return to_bytes(out);
    }

  private:
    std::mutex mutex_;
    CompressorCore core_;
    bool flushed_ = false;
};

class Decompressor {
  public:
    explicit Decompressor(bool raw) : core_(raw) {}

    py::bytes decompress(const py::handle &data, const py::handle &max_length_arg) {
        const long long max_length = int_argument(max_length_arg, "max_length");
        InputView input(data);
        ObjectLock lock(mutex_);
        const std::size_t max_out =
            max_length < 0 ? SIZE_MAX : static_cast<std::size_t>(max_length);
        OutputBuffer out;
        {
            py::gil_scoped_release release;
            core_.decompress(input.data(), input.size(), max_out, out);
        }
        return to_bytes(out);
    }

    py::bytes flush() {
        ObjectLock lock(mutex_);
        OutputBuffer out;
        {
            py::gil_scoped_release release;
            core_.finish(out);
        }
        return to_bytes(out);
    }

    bool eof() {
        ObjectLock lock(mutex_);
        return core_.eof();
    }
    bool needs_input() {
        ObjectLock lock(mutex_);
        return core_.needs_input();
    }

  private:
    std::mutex mutex_;
    DecompressorCore core_;
};

py::bytes compress_impl(const py::handle &data, const py::handle &level, const py::handle &mode,
                        const py::handle &block_size, const py::handle &threads, bool raw) {
    const CompressSettings s = make_settings(level, mode, block_size, threads);
    InputView input(data);
    std::size_t header = raw ? 0 : kMagicSize;
    const std::size_t bound = qrv_compress_bound(input.size(), s.block_size);
    if (bound == 0 || bound > static_cast<std::size_t>(PY_SSIZE_T_MAX) - header)
        throw py::value_error("the input is too large");
    OutputBytes out(header + bound);
    std::memcpy(out.data(), kMagic, header);
    std::size_t size = 0;
    int result;
    {
        py::gil_scoped_release release;
        if (s.threads > 1) {
            ParallelPool pool(s.threads);
            result = qrv_parallel_compress_buffer(
                pool.get(), input.data(), input.size(), out.data() + header, bound, &size,
                static_cast<std::size_t>(s.block_size), s.level, s.flags);
            if (result == QRV_PARALLEL_ERROR_OUT_OF_MEMORY) parallel_failed(result);
        } else if (raw) {
            WorkArea work_area;
            result = qrv_compress_buffer(input.data(), input.size(), out.data(), bound, &size,
                                         static_cast<std::size_t>(s.block_size), s.level, s.flags,
                                         work_area.bytes);
        } else {
            // The library's container: the magic and the stream, as qrvdemo writes them.
            WorkArea work_area;
            struct qrv_parameters parameters = QRV_PARAMETERS_DEFAULT;
            parameters.level = s.level;
            parameters.mode = s.flags == 0 ? 0 : s.flags == CODEC_MODE_1 ? 1 : 2;
            parameters.block_size = static_cast<std::size_t>(s.block_size);
            result = qrv_write_container(input.data(), input.size(), out.data(), header + bound,
                                         &size, &parameters, work_area.bytes, sizeof work_area);
            header = 0;  // counted in size
        }
    }
    if (result != QRV_OK) throw std::runtime_error(qrv_error_text(result));
    return out.finish(header + size);
}

// The library's container reader, with qrvdemo's verdicts.  The data records
// no length: a first guess, then, when that is short, the size the library
// reports as enough.  No input at all is no container, as for gzip.
py::bytes decompress_container(const py::handle &data) {
    InputView input(data);
    if (input.size() == 0) return py::bytes();
    std::size_t capacity = std::max<std::size_t>(input.size() * 4, 4096);
    for (;;) {
        OutputBytes out(capacity);
        std::size_t size = 0;
        int result;
        {
            py::gil_scoped_release release;
            WorkArea work_area;
            result = qrv_read_container(input.data(), input.size(), out.data(), capacity, &size,
                                        work_area.bytes, sizeof work_area);
        }
        if (result == QRV_OK) return out.finish(size);
        if (result != QRV_ERROR_OUTPUT_TOO_SMALL) throw DataError{qrv_error_text(result)};
        capacity = size;
    }
}

// The stream records no length: a first guess, then, when that is short, the
// size the library reports as enough.
py::bytes decompress_raw(const py::handle &data) {
    InputView input(data);
    std::size_t capacity = std::max<std::size_t>(input.size() * 4, 4096);
    for (;;) {
        OutputBytes out(capacity);
        std::size_t size = 0;
        int result;
        {
            py::gil_scoped_release release;
            WorkArea work_area;
            result = qrv_decompress_buffer(input.data(), input.size(), out.data(), capacity, &size,
                                           work_area.bytes);
        }
        if (result == QRV_OK) return out.finish(size);
        if (result != QRV_ERROR_OUTPUT_TOO_SMALL) throw DataError{qrv_error_text(result)};
        capacity = size;
    }
}

}  // namespace

PYBIND11_MODULE(_qrv, m) {
    m.doc() = "The compiled part of qrv: see the qrv package for the documentation.";
    static py::exception<DataError> qrv_error(m, "QrvError");
    qrv_error.doc() = "Damaged, truncated or unrecognised compressed data.";
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const DataError &e) {
            qrv_error(e.text.c_str());
        } catch (const FinishedError &e) {
            PyErr_SetString(PyExc_EOFError, e.text.c_str());
        }
    });

    m.attr("__version__") = qrv_version_string();
    m.attr("WORK_AREA_SIZE") = CODEC_WORK_AREA_SIZE;
    m.attr("DEFAULT_BLOCK_SIZE") = kDefaultBlockSize;
    m.attr("MAX_THREADS") = kMaxThreads;

    const auto level_default = py::arg("level") = py::int_(7);
    m.def(
        "compress",
        [](const py::handle &data, const py::handle &level, const py::handle &mode,
           const py::handle &block_size, const py::handle &threads) {
            return compress_impl(data, level, mode, block_size, threads, false);
        },
        py::arg("data"), level_default, py::arg("mode") = py::none(),
        py::arg("block_size") = py::none(), py::arg("threads") = py::int_(1),
        "compress(data, level=7, mode=None, block_size=None, threads=1) -> bytes\n\n"
        "Compresses data into a container: the magic b\"qOrV\" and the compressed\n"
        "stream, byte for byte what `qrvdemo FILE OUT` writes with -p level, -m mode\n"
        "and -b block_size.  mode None takes the mode from the level as qrvdemo -p\n"
        "does (0 for levels 0-2, 1 for 3-5, 2 from 6 on); block_size None is one\n"
        "block for any input shorter than 2,147,483,647 bytes.  threads (1 to 256)\n"
        "above 1 compresses on that many worker threads: the same bytes, sooner.");
    m.def("decompress", &decompress_container, py::arg("data"),
          "decompress(data) -> bytes\n\n"
          "Restores a container, or containers joined end to end, one after the\n"
          "other.  Raises QrvError unless data is whole containers; b\"\" gives b\"\".");
    m.def(
        "compress_raw",
        [](const py::handle &data, const py::handle &level, const py::handle &mode,
           const py::handle &block_size) {
            return compress_impl(data, level, mode, block_size, py::int_(1), true);
        },
        py::arg("data"), level_default, py::arg("mode") = py::none(),
        py::arg("block_size") = py::none(),
        "compress_raw(data, level=7, mode=None, block_size=None) -> bytes\n\n"
        "Compresses data into a bare stream, without the magic: the container's\n"
        "bytes after its first four, and what the C function qrv_compress_buffer\n"
        "writes.");
    m.def("decompress_raw", &decompress_raw, py::arg("data"),
          "decompress_raw(data) -> bytes\n\n"
          "Restores a bare stream of one or more whole blocks, as the C function\n"
          "qrv_decompress_buffer does.  Raises QrvError otherwise (an empty stream\n"
          "included: it holds no block).");

    py::class_<Compressor>(
        m, "Compressor",
        "Compressor(level=7, mode=None, block_size=None, threads=1, *, raw=False)\n\n"
        "Incremental compression: compress() any number of times, then flush()\n"
        "once.  The output joined is qrv.compress() of the input joined (or\n"
        "compress_raw() with raw=True), however the input is split.")
        .def(py::init<const py::handle &, const py::handle &, const py::handle &,
                      const py::handle &, bool>(),
             py::arg("level") = py::int_(7), py::arg("mode") = py::none(),
             py::arg("block_size") = py::none(), py::arg("threads") = py::int_(1), py::kw_only(),
             py::arg("raw") = false)
        .def("compress", &Compressor::compress, py::arg("data"),
             "compress(data) -> bytes\n\nTakes more input; returns the compressed bytes ready so "
             "far "
             "(often none).")
        .def("flush", &Compressor::flush,
             "flush() -> bytes\n\nEnds the last block and returns the rest of the output.  The "
             "object "
             "cannot be used afterwards.");

    py::class_<Decompressor>(
        m, "Decompressor",
        "Decompressor(*, raw=False)\n\n"
        "Incremental decompression of containers (joined ones one after the\n"
        "other) or, with raw=True, of a bare stream.  The output does not depend on\n"
        "how the input is split across decompress() calls, nor on max_length.\n"
        "The format records no end, so the end of the input is told by flush(),\n"
        "which raises QrvError unless the input was whole containers.")
        .def(py::init<bool>(), py::kw_only(), py::arg("raw") = false)
        .def("decompress", &Decompressor::decompress, py::arg("data"),
             py::arg("max_length") = py::int_(-1),
             "decompress(data, max_length=-1) -> bytes\n\n"
             "Decodes data after the input given before.  With max_length >= 0 at most\n"
             "that many bytes are returned, the rest of the input is kept, and\n"
             "needs_input tells whether a call with b\"\" would give more.")
        .def("flush", &Decompressor::flush,
             "flush() -> bytes\n\n"
             "The end of the input: returns the output still held back and raises\n"
             "QrvError unless the input was whole containers (whole blocks with raw).\n"
             "The object cannot be used afterwards.")
        .def_property_readonly("eof", &Decompressor::eof,
                               "True when the input so far is whole containers (none at all "
                               "included) and all of it is decoded: it may end here.  More input "
                               "can follow (another block or container), so eof can become False "
                               "again.")
        .def_property_readonly("needs_input", &Decompressor::needs_input,
                               "False when a decompress(b\"\", max_length) call would return more "
                               "output without further input.")
        .def_property_readonly(
            "unused_data", [](Decompressor &) { return py::bytes(); },
            "Always b\"\": the format has no end mark, so every byte given is taken as part of the "
            "containers (bytes that are not are reported by flush()).");
}
