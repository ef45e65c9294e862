// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parallel_api.cpp - the C interface of libqrv_parallel over the engines of
// parallel_compressor.cpp and parallel_decompressor.cpp: arguments checked as
// qrv_compress_buffer, qrv_write_container and qrv_decompress_buffer check
// them, the container's magic put before the stream, every exception turned
// into a result before it reaches the caller.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "parallel_compressor.h"
#include "parallel_decompressor.h"
#include "parallel_internal.h"
#include "qrv_parallel.h"
#include "qrvlib.h"

struct qrv_parallel_pool {
    explicit qrv_parallel_pool(unsigned threads, std::size_t limit)
        : workers(threads), memory_limit(limit) {}
    qrv::parallel::WorkerPool workers;
    std::size_t memory_limit;
};

struct qrv_parallel_cstream {
    qrv_parallel_pool *pool = nullptr;
    qrv::parallel::CompressionSettings settings;
    std::unique_ptr<qrv::parallel::Compression> compression;  // the stream in progress
    qrv::parallel::Statistics last;                           // of the last stream completed
    bool container = false;                                   // each stream begins with the magic
    std::size_t magic_left = 0;  // of the current stream's, not yet stored
    bool end = false;            // the current stream's input is all given
    bool input_ended = false;    // and the run has read to its end
    bool in_callbacks = false;
    int error = 0;
};

struct qrv_parallel_dstream {
    qrv_parallel_pool *pool = nullptr;
    // The part being gathered: the stream from the byte that holds the
    // decoder's next bit on.
    std::vector<std::uint8_t> part;
    std::size_t part_size = 0;  // gathered before the part is decoded
    unsigned bit = 0;           // the decoder's next bit in the part's first byte
    bool ended = false;         // the last token was an end marker
    std::uint8_t window[2048] = {};
    std::uint64_t end_markers = 0;
    std::vector<std::uint8_t> pending;  // output not yet delivered
    std::size_t pending_at = 0;
    bool end = false;      // the stream's last source was given
    bool decoded = false;  // and all of it decoded; the verdict waits
    int verdict = 0;
    int result = 0;  // nonzero: the stream is over with this result
};

namespace {

using qrv::parallel::Compression;
using qrv::parallel::CompressionSettings;
using qrv::parallel::Pull;

constexpr unsigned kMaxLevel = 255;
constexpr unsigned kCompressFlags = CODEC_MODE_1 | CODEC_MODE_2 | CODEC_KEEP_HISTORY;

bool valid_settings(unsigned level, unsigned flags) {
    return level <= kMaxLevel && (flags & ~kCompressFlags) == 0;
}

// A block that copies from an earlier one may begin with the magic's bits
// and would read as a new member, so containers never keep history.
bool valid_stream_settings(unsigned level, unsigned flags) {
    if ((flags & QRV_PARALLEL_CONTAINER) != 0 && (flags & CODEC_KEEP_HISTORY) != 0) return false;
    return valid_settings(level, flags & ~unsigned{QRV_PARALLEL_CONTAINER});
}

// qrv_compress_buffer's blocks: 0 is one block, however long the input.
CompressionSettings make_settings(const qrv_parallel_pool &pool, std::size_t block_size,
                                  unsigned level, unsigned flags, std::uint64_t expected_size) {
    CompressionSettings s;
    s.flags = static_cast<std::uint16_t>(flags & kCompressFlags);
    s.level = static_cast<std::uint16_t>(level);
    s.block_size = block_size == 0 ? UINT64_MAX : block_size;
    s.memory_limit = pool.memory_limit;
    s.size_hint = expected_size;
    return s;
}

// A source over the caller's buffer, taking from it as the run reads.
Pull take_from(const std::uint8_t *&data, std::size_t &count, bool end, std::uint8_t *buffer,
               std::size_t size) {
    if (count == 0) return end ? Pull{Pull::end, 0, 0} : Pull{Pull::wait, 0, 0};
    const std::size_t n = std::min(size, count);
    std::memcpy(buffer, data, n);
    data += n;
    count -= n;
    return Pull{Pull::bytes, n, 0};
}

// The stream of the settings into the caller's buffer, after the magic for
// a container (written only when the capacity holds it, as
// qrv_write_container does), with qrv_compress_buffer's results.  The
// arguments are checked.
int compress_into(qrv_parallel_pool &pool, const void *source, std::size_t source_size,
                  void *destination, std::size_t capacity, std::size_t *destination_size,
                  const CompressionSettings &settings, bool container) {
    auto *const out = static_cast<std::uint8_t *>(destination);
    std::size_t size = 0;
    if (container) {
        if (capacity >= QRV_CONTAINER_MAGIC_SIZE)
            std::memcpy(out, QRV_CONTAINER_MAGIC, QRV_CONTAINER_MAGIC_SIZE);
        size = QRV_CONTAINER_MAGIC_SIZE;
    }
    // Bytes past the capacity are only counted, as qrv_compress_buffer does.
    const qrv::parallel::WriteFunction write = [&](const std::uint8_t *data, std::size_t n) {
        if (size < capacity) std::memcpy(out + size, data, std::min(n, capacity - size));
        size += n;
        return true;
    };
    const auto *data = static_cast<const std::uint8_t *>(source);
    std::size_t left = source_size;
    try {
        Compression compression(pool.workers, settings, write);
        const int result = compression.advance([&](std::uint8_t *buffer, std::size_t n) {
            return take_from(data, left, true, buffer, n);
        });
        if (result < 0) return result;
    } catch (const std::bad_alloc &) {
        return QRV_PARALLEL_ERROR_OUT_OF_MEMORY;
    }
    *destination_size = size;
    return size <= capacity ? QRV_OK : QRV_ERROR_OUTPUT_TOO_SMALL;
}

int stream_finished(qrv_parallel_cstream &s) {
    s.last = s.compression->statistics();
    s.compression.reset();
    s.end = false;
    s.input_ended = false;
    return QRV_OK;
}

qrv::parallel::DecompressSettings decompress_settings(qrv_parallel_pool &pool) {
    qrv::parallel::DecompressSettings settings;
    settings.pool = &pool.workers;
    // A magic in a stream is stream bits, as qrv_decompress_buffer reads it.
    settings.follow_containers = false;
    return settings;
}

void start_restoring(qrv_parallel_dstream &s) {
    s.part.clear();
    s.part_size = std::max<std::size_t>(std::size_t{8} << 20,
                                        (std::size_t{4} << 20) * s.pool->workers.threads());
    s.bit = 0;
    s.ended = false;
    std::memset(s.window, 0, sizeof s.window);
    s.end_markers = 0;
    s.pending.clear();
    s.pending_at = 0;
    s.end = false;
    s.decoded = false;
    s.verdict = 0;
}

// Decodes the part gathered (the stream's last when `last`), its output
// added to the pending bytes.  False when memory could not be had.
bool decode_part(qrv_parallel_dstream &s, bool last) {
    bool out_of_memory = false;
    // Called on the decoder's writer thread: no exception may leave it.
    const qrv::parallel::DecompressWriteFunction keep = [&](const std::uint8_t *data,
                                                            std::size_t n) {
        try {
            s.pending.insert(s.pending.end(), data, data + n);
            return true;
        } catch (const std::bad_alloc &) {
            out_of_memory = true;
            return false;
        }
    };
    const qrv::parallel::PartResult r = qrv::parallel::decompress_part(
        s.part, s.bit, s.ended, last, s.window, decompress_settings(*s.pool), keep);
    if (r.out_of_memory || out_of_memory || !r.written) return false;
    std::memcpy(s.window, r.window, sizeof s.window);
    s.end_markers += r.end_markers;
    if (last) {
        if (r.cut) {
            // The stream's end cuts the last token: what the decoder still
            // gives from it.
            const std::vector<std::uint8_t> rest =
                qrv::parallel::cut_token_output(s.part, r.end_bit, s.window);
            s.pending.insert(s.pending.end(), rest.begin(), rest.end());
        }
        s.decoded = true;
        s.verdict = r.complete           ? QRV_OK
                    : s.end_markers != 0 ? QRV_ERROR_TRAILING_BYTES
                                         : QRV_ERROR_TRUNCATED;
        return true;
    }
    const auto at = static_cast<std::size_t>(r.end_bit >> 3);
    s.bit = static_cast<unsigned>(r.end_bit & 7);
    s.ended = r.ended;
    if (at == 0) {
        // No token boundary in the part (one copy longer than it): a
        // larger part holds one.
        s.part_size *= 2;
    } else {
        s.part.erase(s.part.begin(), s.part.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
}

}  // namespace

extern "C" {

const char *qrv_parallel_error_text(int result) {
    switch (result) {
        case QRV_PARALLEL_NEED_ROOM:
            return "output is waiting for room";
        case QRV_PARALLEL_ERROR_READ:
            return "reading the input failed";
        case QRV_PARALLEL_ERROR_WRITE:
            return "writing the output was refused";
        case QRV_PARALLEL_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case QRV_PARALLEL_ERROR_THREADS:
            return "no thread could be started";
        case QRV_PARALLEL_ERROR_READ_OVERRUN:
            return "the reader returned more bytes than asked for";
        default:
            return qrv_error_text(result);
    }
}

int qrv_parallel_pool_create(const qrv_parallel_options *options, qrv_parallel_pool **pool) {
    if (pool == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *pool = nullptr;
    qrv_parallel_options o{sizeof o, 0, 0};
    if (options != nullptr) {
        const std::size_t size = options->size;
        if (size < sizeof o.size) return QRV_ERROR_INVALID_ARGUMENT;
        // The fields the caller's size covers; past ours, only zeros.
        const auto *bytes = reinterpret_cast<const unsigned char *>(options);
        for (std::size_t i = sizeof o; i < size; ++i)
            if (bytes[i] != 0) return QRV_ERROR_INVALID_ARGUMENT;
        std::memcpy(&o, options, std::min(size, sizeof o));
        o.size = sizeof o;
    }
    const unsigned threads = o.threads != 0 ? o.threads : qrv::parallel::available_processors();
    try {
        *pool = new qrv_parallel_pool(threads, o.memory_limit);
    } catch (const std::system_error &) {
        return QRV_PARALLEL_ERROR_THREADS;
    } catch (const std::bad_alloc &) {
        return QRV_PARALLEL_ERROR_OUT_OF_MEMORY;
    }
    return QRV_OK;
}

void qrv_parallel_pool_free(qrv_parallel_pool *pool) {
    delete pool;
}

unsigned qrv_parallel_pool_threads(const qrv_parallel_pool *pool) {
    return pool != nullptr ? pool->workers.threads() : 0;
}

int qrv_parallel_compress_buffer(qrv_parallel_pool *pool, const void *source, size_t source_size,
                                 void *destination, size_t capacity, size_t *destination_size,
                                 size_t block_size, unsigned level, unsigned flags) {
    if (destination_size == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *destination_size = 0;
    if (pool == nullptr || (source == nullptr && source_size != 0) ||
        (destination == nullptr && capacity != 0) || !valid_settings(level, flags))
        return QRV_ERROR_INVALID_ARGUMENT;
    return compress_into(*pool, source, source_size, destination, capacity, destination_size,
                         make_settings(*pool, block_size, level, flags, source_size), false);
}

int qrv_parallel_write_container(qrv_parallel_pool *pool, const void *source, size_t source_size,
                                 void *destination, size_t capacity, size_t *destination_size,
                                 const struct qrv_parameters *parameters) {
    if (destination_size == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *destination_size = 0;
    const qrv_parameters defaults = QRV_PARAMETERS_DEFAULT;
    const qrv_parameters &p = parameters != nullptr ? *parameters : defaults;
    if (pool == nullptr || (source == nullptr && source_size != 0) ||
        (destination == nullptr && capacity != 0) || p.keep_history != 0 ||
        p.level > QRV_LEVEL_MAX || p.mode < QRV_MODE_OF_LEVEL || p.mode > 2)
        return QRV_ERROR_INVALID_ARGUMENT;
    const unsigned mode =
        p.mode == QRV_MODE_OF_LEVEL ? qrv_mode_for_level(p.level) : static_cast<unsigned>(p.mode);
    return compress_into(
        *pool, source, source_size, destination, capacity, destination_size,
        make_settings(*pool, p.block_size, p.level, mode * unsigned{CODEC_MODE_1}, source_size),
        true);
}

int qrv_parallel_cstream_create(qrv_parallel_pool *pool, size_t block_size, unsigned level,
                                unsigned flags, uint64_t expected_size,
                                qrv_parallel_cstream **stream) {
    if (stream == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *stream = nullptr;
    if (pool == nullptr || !valid_stream_settings(level, flags)) return QRV_ERROR_INVALID_ARGUMENT;
    auto *s = new (std::nothrow) qrv_parallel_cstream;
    if (s == nullptr) return QRV_PARALLEL_ERROR_OUT_OF_MEMORY;
    s->pool = pool;
    s->settings = make_settings(*pool, block_size, level, flags, expected_size);
    s->container = (flags & QRV_PARALLEL_CONTAINER) != 0;
    *stream = s;
    return QRV_OK;
}

namespace {

// The push/pull calls' pointers, both ways: each pair is there, and a null
// buffer comes with a count of 0.
bool stream_arguments_valid(const uint8_t *const *source, const size_t *source_count,
                            uint8_t *const *destination, const size_t *destination_count) {
    return source != nullptr && source_count != nullptr && destination != nullptr &&
           destination_count != nullptr && (*source != nullptr || *source_count == 0) &&
           (*destination != nullptr || *destination_count == 0);
}

}  // namespace

void qrv_parallel_cstream_free(qrv_parallel_cstream *stream) {
    delete stream;
}

int qrv_parallel_compress_stream(qrv_parallel_cstream *stream, const uint8_t **source,
                                 size_t *source_count, uint8_t **destination,
                                 size_t *destination_count, int end) {
    if (stream == nullptr ||
        !stream_arguments_valid(source, source_count, destination, destination_count))
        return QRV_ERROR_INVALID_ARGUMENT;
    qrv_parallel_cstream &s = *stream;
    if (s.error != 0) return s.error;
    // Source after the end: with end taken back, or once the run has read
    // to the end of the input.
    if (s.in_callbacks || (*source_count != 0 && ((s.end && end == 0) || s.input_ended)))
        return QRV_ERROR_INVALID_ARGUMENT;
    try {
        if (!s.compression) {
            s.compression = std::make_unique<Compression>(s.pool->workers, s.settings);
            s.magic_left = s.container ? QRV_CONTAINER_MAGIC_SIZE : 0;
        }
        s.end = s.end || end != 0;
        // The magic goes before any of the stream.
        if (s.magic_left != 0) {
            const std::size_t n = std::min(s.magic_left, *destination_count);
            if (n != 0) {
                const char *const from =
                    &QRV_CONTAINER_MAGIC[QRV_CONTAINER_MAGIC_SIZE - s.magic_left];
                std::memcpy(*destination, from, n);
                *destination += n;
                *destination_count -= n;
                s.magic_left -= n;
            }
            if (s.magic_left != 0) return QRV_PARALLEL_NEED_ROOM;
        }
        for (;;) {
            const std::span<const std::uint8_t> waiting = s.compression->output();
            const std::size_t n = std::min(waiting.size(), *destination_count);
            if (n != 0) {
                std::memcpy(*destination, waiting.data(), n);
                *destination += n;
                *destination_count -= n;
                s.compression->consume(n);
            }
            if (n < waiting.size()) return QRV_PARALLEL_NEED_ROOM;
            const int result = s.compression->advance([&](std::uint8_t *buffer, std::size_t size) {
                const Pull got = take_from(*source, *source_count, s.end, buffer, size);
                if (got.kind == Pull::end) s.input_ended = true;
                return got;
            });
            if (result == Compression::kOutput) continue;
            if (result == Compression::kNeedInput) return QRV_OK;
            if (result == Compression::kDone) return stream_finished(s);
            s.error = result;
            return result;
        }
    } catch (const std::bad_alloc &) {
        s.error = QRV_PARALLEL_ERROR_OUT_OF_MEMORY;
        s.compression.reset();
        return s.error;
    }
}

int qrv_parallel_compress_callbacks(qrv_parallel_cstream *stream, qrv_parallel_read_fn read,
                                    qrv_parallel_write_fn write, void *context) {
    if (stream == nullptr || read == nullptr || write == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    qrv_parallel_cstream &s = *stream;
    if (s.error != 0) return s.error;
    if (s.compression || s.in_callbacks) return QRV_ERROR_INVALID_ARGUMENT;
    s.in_callbacks = true;
    int result = 0;
    try {
        if (s.container &&
            write(context, reinterpret_cast<const std::uint8_t *>(QRV_CONTAINER_MAGIC),
                  QRV_CONTAINER_MAGIC_SIZE) != 0) {
            s.error = QRV_PARALLEL_ERROR_WRITE;
            s.in_callbacks = false;
            return s.error;
        }
        s.compression = std::make_unique<Compression>(
            s.pool->workers, s.settings, [&](const std::uint8_t *data, std::size_t size) {
                return write(context, data, size) == 0;
            });
        result = s.compression->advance([&](std::uint8_t *buffer, std::size_t size) {
            std::size_t got = 0;
            if (read(context, buffer, size, &got) != 0)
                return Pull{Pull::failed, 0, QRV_PARALLEL_ERROR_READ};
            if (got == 0) return Pull{Pull::end, 0, 0};
            return Pull{Pull::bytes, got, 0};
        });
        if (result == Compression::kDone) {
            result = stream_finished(s);
        } else {
            s.error = result;
        }
    } catch (const std::bad_alloc &) {
        s.error = result = QRV_PARALLEL_ERROR_OUT_OF_MEMORY;
    }
    // No worker holds any of the stream's work once the run is gone.
    if (s.compression) s.last = s.compression->statistics();
    s.compression.reset();
    s.in_callbacks = false;
    return result;
}

int qrv_parallel_decompress_buffer(qrv_parallel_pool *pool, const void *source, size_t source_size,
                                   void *destination, size_t capacity, size_t *destination_size) {
    if (destination_size == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *destination_size = 0;
    if (pool == nullptr || (source == nullptr && source_size != 0) ||
        (destination == nullptr && capacity != 0))
        return QRV_ERROR_INVALID_ARGUMENT;
    auto *const out = static_cast<std::uint8_t *>(destination);
    // Bytes past the capacity are only counted, as qrv_decompress_buffer does.
    std::size_t size = 0;
    const qrv::parallel::DecompressWriteFunction write = [&](const std::uint8_t *data,
                                                             std::size_t n) {
        if (size < capacity) std::memcpy(out + size, data, std::min(n, capacity - size));
        size += n;
        return true;
    };
    const std::span<const std::uint8_t> stream(static_cast<const std::uint8_t *>(source),
                                               source_size);
    qrv::parallel::DecompressResult r;
    try {
        r = qrv::parallel::decompress_stream(stream, decompress_settings(*pool), write);
    } catch (const std::bad_alloc &) {
        // The settings' and the write function's own memory.
        return QRV_PARALLEL_ERROR_OUT_OF_MEMORY;
    }
    if (r.out_of_memory) return QRV_PARALLEL_ERROR_OUT_OF_MEMORY;
    if (r.complete) {
        *destination_size = size;
        return size <= capacity ? QRV_OK : QRV_ERROR_OUTPUT_TOO_SMALL;
    }
    // Not accepted: the one-thread decoder's own verdict and lengths (where
    // it stops counting, and what it keeps), from a second decoding.
    alignas(16) unsigned char work_area[CODEC_WORK_AREA_SIZE];
    return qrv_decompress_buffer(source, source_size, destination, capacity, destination_size,
                                 work_area);
}

int qrv_parallel_dstream_create(qrv_parallel_pool *pool, qrv_parallel_dstream **stream) {
    if (stream == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *stream = nullptr;
    if (pool == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    auto *s = new (std::nothrow) qrv_parallel_dstream;
    if (s == nullptr) return QRV_PARALLEL_ERROR_OUT_OF_MEMORY;
    s->pool = pool;
    start_restoring(*s);
    *stream = s;
    return QRV_OK;
}

void qrv_parallel_dstream_free(qrv_parallel_dstream *stream) {
    delete stream;
}

int qrv_parallel_decompress_stream(qrv_parallel_dstream *stream, const uint8_t **source,
                                   size_t *source_count, uint8_t **destination,
                                   size_t *destination_count, int end) {
    if (stream == nullptr ||
        !stream_arguments_valid(source, source_count, destination, destination_count))
        return QRV_ERROR_INVALID_ARGUMENT;
    qrv_parallel_dstream &s = *stream;
    if (s.result != 0) return s.result;
    // Source with end taken back, or once the stream's end was decoded.
    if (*source_count != 0 && ((s.end && end == 0) || s.decoded)) return QRV_ERROR_INVALID_ARGUMENT;
    try {
        s.end = s.end || end != 0;
        for (;;) {
            const std::size_t waiting = s.pending.size() - s.pending_at;
            const std::size_t n = std::min(waiting, *destination_count);
            if (n != 0) {
                std::memcpy(*destination, s.pending.data() + s.pending_at, n);
                *destination += n;
                *destination_count -= n;
                s.pending_at += n;
            }
            if (n < waiting) return QRV_PARALLEL_NEED_ROOM;
            s.pending.clear();
            s.pending_at = 0;
            if (s.decoded) {
                const int verdict = s.verdict;
                if (verdict == QRV_OK) {
                    start_restoring(s);
                } else {
                    s.result = verdict;
                }
                return verdict;
            }
            const std::size_t take =
                std::min(*source_count, s.part_size - std::min(s.part_size, s.part.size()));
            if (take != 0) {
                s.part.insert(s.part.end(), *source, *source + take);
                *source += take;
                *source_count -= take;
            }
            const bool last = s.end && *source_count == 0;
            if (s.part.size() >= s.part_size && !last) {
                if (!decode_part(s, false)) break;
                continue;
            }
            if (last) {
                if (!decode_part(s, true)) break;
                continue;
            }
            if (*source_count == 0) return QRV_OK;
        }
    } catch (const std::bad_alloc &) {
    }
    s.pending.clear();
    s.part.clear();
    s.result = QRV_PARALLEL_ERROR_OUT_OF_MEMORY;
    return s.result;
}

}  // extern "C"

namespace qrv::parallel {

int set_tuning(qrv_parallel_cstream *stream, const Tuning &tuning) {
    if (stream == nullptr || stream->compression) return QRV_ERROR_INVALID_ARGUMENT;
    stream->settings.segment_size = tuning.segment_size;
    stream->settings.warmup = tuning.warmup;
    stream->settings.overlap = tuning.overlap;
    return QRV_OK;
}

WorkerPool &worker_pool(qrv_parallel_pool *pool) {
    return pool->workers;
}

Statistics statistics(const qrv_parallel_cstream *stream) {
    if (stream == nullptr) return {};
    return stream->compression ? stream->compression->statistics() : stream->last;
}

}  // namespace qrv::parallel
