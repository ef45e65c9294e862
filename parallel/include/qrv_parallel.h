/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026-2027 the QRV developers */
/*
 * qrv_parallel.h - QRVLIB compression and restoring on several threads
 * (libqrv_parallel).
 *
 * The promise: for the same data, block size, level and flags, the stream
 * written here is byte for byte the one qrv_compress_buffer (qrvlib.h) writes
 * on one thread, whatever the number of threads, the memory limit, the way
 * the input is cut into calls and the room each call gets.  These streams
 * are read as any other, on one thread by qrv_decompress_buffer and
 * codec_decompress, or on several by the restoring functions at the end of
 * this header, which give qrv_decompress_buffer's output and results for any
 * stream.
 *
 * The container (qrvdemo's file: QRV_CONTAINER_MAGIC, then a stream) is
 * written here too, byte for byte qrv_write_container's: in one call by
 * qrv_parallel_write_container, and by a compression stream created with
 * QRV_PARALLEL_CONTAINER (pushed and pulled, or through callbacks).  It is
 * read with the codec's own functions: qrv_is_container, qrv_read_container
 * and the resumable qrv_reader of qrvlib.h, which also restore the joined
 * containers that one such stream writes one after another.
 *
 * How: independent blocks are compressed on separate threads at once, and a
 * large block is cut into segments whose parses are joined where they are
 * proven to agree (docs/parallel-compression.md); where no such place exists
 * the earlier parse goes on.  Memory in flight is bounded by the pool's
 * memory limit, never the whole input.
 *
 * A pool holds the threads: started once by qrv_parallel_pool_create and
 * reused by every compression given the pool, until qrv_parallel_pool_free.
 * A pool may serve several compressions at once, from several threads; a
 * stream (qrv_parallel_cstream) serves one thread at a time.
 *
 * Results are values: QRV_OK (0), QRV_PARALLEL_NEED_ROOM (above 0) or a
 * negative error, qrv_result of qrvlib.h or QRV_PARALLEL_ERROR_* below, each
 * with a text (qrv_parallel_error_text).  No C++ exception leaves the
 * library, and no function here prints, exits or aborts.
 *
 * Link: pkg-config qrv-parallel, or the CMake target qrv::parallel
 * (qrv::parallel_shared) of find_package(qrv); the library needs libqrv and
 * the system's threads (-pthread).
 */
#ifndef QRV_PARALLEL_H
#define QRV_PARALLEL_H

#include <stddef.h>
#include <stdint.h>

#include "qrvlib.h"

#if defined(__GNUC__) && __GNUC__ >= 4
#define QRV_PARALLEL_API __attribute__((visibility("default")))
#else
#define QRV_PARALLEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results besides QRV_OK, QRV_ERROR_OUTPUT_TOO_SMALL and
 * QRV_ERROR_INVALID_ARGUMENT of qrvlib.h. */
enum qrv_parallel_result {
    /* qrv_parallel_compress_stream, qrv_parallel_decompress_stream: output
     * waits for room; call again. */
    QRV_PARALLEL_NEED_ROOM = 1,
    /* The reader reported a failure. */
    QRV_PARALLEL_ERROR_READ = -101,
    /* The writer refused bytes. */
    QRV_PARALLEL_ERROR_WRITE = -102,
    /* Memory for the pool, the stream or the work in flight could not be had. */
    QRV_PARALLEL_ERROR_OUT_OF_MEMORY = -103,
    /* Not one thread could be started. */
    QRV_PARALLEL_ERROR_THREADS = -104,
    /* The reader reported more bytes than it was asked for; the count is not
     * trusted and nothing past the buffer is read. */
    QRV_PARALLEL_ERROR_READ_OVERRUN = -105
};

/* A fixed English text for every result of this library and of qrvlib.h, and
 * one for any other value; never NULL. */
QRV_PARALLEL_API const char *qrv_parallel_error_text(int result);

/*
 * The pool's options.  Set size to sizeof(qrv_parallel_options): the library
 * reads the fields that size covers and takes the defaults for the others, so
 * a program built against an older header keeps working with a newer library.
 * A size past the fields this library knows is accepted when the bytes past
 * them are all zero (a newer program that sets none of the newer fields), and
 * refused with QRV_ERROR_INVALID_ARGUMENT otherwise.
 */
typedef struct qrv_parallel_options {
    size_t size;         /* sizeof(qrv_parallel_options) */
    unsigned threads;    /* worker threads; 0: the processors the process may run on */
    size_t memory_limit; /* bytes of buffers in flight per compression; 0: two
                          * segments (1 MiB each) per thread and 16 MiB; at least
                          * one piece of work always runs, whatever the limit.
                          * Restoring does not read it (see its own bound below) */
} qrv_parallel_options;

typedef struct qrv_parallel_pool qrv_parallel_pool;

/*
 * qrv_parallel_pool_create - starts the worker threads.
 *
 * options: NULL for every default, or as described above.
 * pool: set to the new pool on QRV_OK, to NULL otherwise.
 *
 * When the system refuses some of the threads the pool keeps those started
 * (qrv_parallel_pool_threads tells how many); the bytes written do not
 * depend on it.  Returns QRV_OK, QRV_ERROR_INVALID_ARGUMENT (pool NULL, or
 * options with a bad size), QRV_PARALLEL_ERROR_OUT_OF_MEMORY or
 * QRV_PARALLEL_ERROR_THREADS (not one thread could be started).
 */
QRV_PARALLEL_API int qrv_parallel_pool_create(const qrv_parallel_options *options,
                                              qrv_parallel_pool **pool);

/* Ends the threads and frees the pool; NULL is ignored.  No compression may
 * be using it (free its streams first). */
QRV_PARALLEL_API void qrv_parallel_pool_free(qrv_parallel_pool *pool);

/* The threads the pool runs (at least 1); 0 for NULL. */
QRV_PARALLEL_API unsigned qrv_parallel_pool_threads(const qrv_parallel_pool *pool);

/*
 * qrv_parallel_compress_buffer - qrv_compress_buffer on the pool's threads.
 *
 * The arguments, the stream and the results are qrv_compress_buffer's, with
 * the pool in place of the work area: the same bytes, the same
 * *destination_size on QRV_OK and on QRV_ERROR_OUTPUT_TOO_SMALL (the length
 * of the whole stream, which is a capacity that is enough), the same
 * QRV_ERROR_INVALID_ARGUMENT (a NULL pool included).  Nothing past capacity
 * is written.  Besides, QRV_PARALLEL_ERROR_OUT_OF_MEMORY when the buffers for
 * the work in flight could not be had (*destination_size 0; the pool stays
 * usable).
 */
QRV_PARALLEL_API int qrv_parallel_compress_buffer(qrv_parallel_pool *pool, const void *source,
                                                  size_t source_size, void *destination,
                                                  size_t capacity, size_t *destination_size,
                                                  size_t block_size, unsigned level,
                                                  unsigned flags);

/*
 * qrv_parallel_write_container - qrv_write_container on the pool's threads.
 *
 * The arguments, the container and the results are qrv_write_container's,
 * with the pool in place of the work area: the magic, then the stream of
 * the parameters (NULL: qrvdemo's defaults; the mode QRV_MODE_OF_LEVEL is
 * qrv_mode_for_level's), byte for byte the file qrvdemo writes for the same
 * data with the same -p, -m and -b.  The same *destination_size (counting
 * the magic) on QRV_OK and QRV_ERROR_OUTPUT_TOO_SMALL; with a capacity below
 * QRV_CONTAINER_MAGIC_SIZE nothing is written.  The same
 * QRV_ERROR_INVALID_ARGUMENT (keep_history set, a level above 255, a mode
 * outside 0 to 2 and QRV_MODE_OF_LEVEL, a NULL pool).  Besides,
 * QRV_PARALLEL_ERROR_OUT_OF_MEMORY as for qrv_parallel_compress_buffer.
 */
QRV_PARALLEL_API int qrv_parallel_write_container(qrv_parallel_pool *pool, const void *source,
                                                  size_t source_size, void *destination,
                                                  size_t capacity, size_t *destination_size,
                                                  const struct qrv_parameters *parameters);

/* A flag of qrv_parallel_cstream_create besides the codec's: every stream
 * that the compression stream writes begins with the container magic, so
 * each is the container qrv_write_container writes for its data with the
 * same level, mode and block size (the mode is the flags', not taken from
 * the level: qrv_mode_for_level(level) * CODEC_MODE_1 gives qrvdemo's).
 * Streams written one after another on it are joined containers. */
#define QRV_PARALLEL_CONTAINER 0x100u

/*
 * A compression stream: one stream after another on the pool, fed by
 * qrv_parallel_compress_stream (push and pull) or qrv_parallel_compress_callbacks
 * (a reader and a writer).
 */
typedef struct qrv_parallel_cstream qrv_parallel_cstream;

/*
 * qrv_parallel_cstream_create - a stream of the given settings on the pool.
 *
 * block_size, level, flags: as for qrv_compress_buffer; the streams written
 * are the ones it writes for the same data.  With QRV_PARALLEL_CONTAINER
 * among the flags each stream is written as a container (above).
 * expected_size: the input's length when known (it chooses smaller segments
 * for small inputs, never other bytes), 0 when not.
 * stream: set to the new stream on QRV_OK, to NULL otherwise.
 *
 * The pool must outlive the stream.  Returns QRV_OK,
 * QRV_ERROR_INVALID_ARGUMENT (NULL pool or stream, a level above 255, a flag
 * that qrv_compress_buffer refuses other than QRV_PARALLEL_CONTAINER,
 * QRV_PARALLEL_CONTAINER with CODEC_KEEP_HISTORY, which qrv_write_container
 * refuses too) or QRV_PARALLEL_ERROR_OUT_OF_MEMORY.
 */
QRV_PARALLEL_API int qrv_parallel_cstream_create(qrv_parallel_pool *pool, size_t block_size,
                                                 unsigned level, unsigned flags,
                                                 uint64_t expected_size,
                                                 qrv_parallel_cstream **stream);

/* Frees the stream, abandoning a stream in progress (its threads' work is
 * dropped or waited for); NULL is ignored. */
QRV_PARALLEL_API void qrv_parallel_cstream_free(qrv_parallel_cstream *stream);

/*
 * qrv_parallel_compress_stream - pushes input and pulls compressed bytes.
 *
 * source, source_count: references to the caller's pointer and count of
 *     input; advanced and lowered by the bytes taken.  *source may be NULL
 *     when *source_count is 0.
 * destination, destination_count: references to the caller's pointer and
 *     room; advanced and lowered by the bytes stored.  Any room of 1 byte or
 *     more makes progress.
 * end: 0 while more input may follow; nonzero when this source is the last of
 *     the input: the stream is finished (the last block is ended) and every
 *     byte delivered before QRV_OK is returned.
 *
 * Returns:
 *   QRV_OK: without end, all the source was taken (*source_count is 0); some
 *       of its output may still be on its way and comes with later calls.
 *       With end, the stream is complete and all of it stored: the next call
 *       starts a new stream with the same settings.
 *   QRV_PARALLEL_NEED_ROOM: the room ran out with output waiting (and maybe
 *       source left): call again with more room and the rest of the source.
 *       Once a call with end has returned this, keep passing end, with the
 *       rest of that call's source (and no more).
 *   an error (below): the stream is over and every later call returns the
 *       same error; free it.
 *
 * A call blocks while the workers catch up only when the stream cannot take
 * more input (its memory limit is reached) or when end is given; otherwise it
 * returns as soon as the source is taken or the room is used up.  The bytes
 * stored depend neither on the cuts of the source nor on the rooms.
 *
 * Errors: QRV_ERROR_INVALID_ARGUMENT (a NULL stream or reference, a NULL
 * pointer with a count above 0, source with end taken back, source once the
 * stream has read to the end of its input, a stream in the middle of
 * qrv_parallel_compress_callbacks; the stream is left as it was),
 * QRV_PARALLEL_ERROR_OUT_OF_MEMORY.
 */
QRV_PARALLEL_API int qrv_parallel_compress_stream(qrv_parallel_cstream *stream,
                                                  const uint8_t **source, size_t *source_count,
                                                  uint8_t **destination, size_t *destination_count,
                                                  int end);

/*
 * The callbacks of qrv_parallel_compress_callbacks, called on the caller's
 * thread only, never at once.
 *
 * read: stores up to capacity bytes at buffer and sets *size to their count;
 *     returns 0, or nonzero for a read failure.  *size 0 with 0 ends the
 *     input.  A *size above capacity is refused with
 *     QRV_PARALLEL_ERROR_READ_OVERRUN.  Every request starts a whole number
 *     of 8,192-byte pieces from the current block's start, so a reader that
 *     splits it into such pieces reads where qrvdemo's sequential loop reads.
 * write: takes the next size bytes of the stream; returns 0, or nonzero to
 *     refuse them (the compression then ends with QRV_PARALLEL_ERROR_WRITE).
 */
typedef int (*qrv_parallel_read_fn)(void *context, uint8_t *buffer, size_t capacity, size_t *size);
typedef int (*qrv_parallel_write_fn)(void *context, const uint8_t *data, size_t size);

/*
 * qrv_parallel_compress_callbacks - one whole stream from a reader to a writer.
 *
 * Reads until the reader ends the input and writes the complete stream, the
 * same bytes qrv_parallel_compress_stream gives; context is passed to both
 * callbacks.  The stream must stand at a stream's start (new, or after a
 * stream completed); afterwards it stands at the next one's.  When the
 * function returns, no worker holds any of the stream's work.
 *
 * Returns QRV_OK, QRV_ERROR_INVALID_ARGUMENT (NULL stream or callback, a
 * stream in the middle of a pushed stream), QRV_PARALLEL_ERROR_READ,
 * QRV_PARALLEL_ERROR_READ_OVERRUN, QRV_PARALLEL_ERROR_WRITE or
 * QRV_PARALLEL_ERROR_OUT_OF_MEMORY; after an error the stream is over.  On
 * an error, the bytes written before it are the beginning of a stream (of a
 * container, with QRV_PARALLEL_CONTAINER), never a complete one.
 */
QRV_PARALLEL_API int qrv_parallel_compress_callbacks(qrv_parallel_cstream *stream,
                                                     qrv_parallel_read_fn read,
                                                     qrv_parallel_write_fn write, void *context);

/*
 * Restoring on several threads.  A stream (the bytes after a container's
 * magic, or what qrv_compress_buffer writes) is cut into ranges of a few MB
 * decoded at once from starts found in their bits, and joined in order only
 * where the one-thread decoder provably stands at such a start; elsewhere
 * the one-thread decoding simply goes on (docs/parallel-decompression.md).
 * The promise: the output and the result are those of qrv_decompress_buffer
 * (and of qrv_read with QRV_READ_STREAM) for the same bytes, whatever the
 * number of threads, damaged and hostile streams included.  Memory: the
 * stream being decoded (the whole buffer, or a part of a stream; see below),
 * its output, and a few ranges per thread in flight.
 */

/*
 * qrv_parallel_decompress_buffer - qrv_decompress_buffer on the pool's threads.
 *
 * The arguments and the results are qrv_decompress_buffer's, with the pool
 * in place of the work area: QRV_OK, QRV_ERROR_TRUNCATED,
 * QRV_ERROR_TRAILING_BYTES, QRV_ERROR_OUTPUT_TOO_SMALL (with the output's
 * length in *destination_size) or QRV_ERROR_INVALID_ARGUMENT (a NULL pool
 * included), the same *destination_size and the same bytes up to it.
 * Nothing past capacity is written.  Besides, QRV_PARALLEL_ERROR_OUT_OF_MEMORY
 * (*destination_size 0; the pool stays usable).  A stream that is not
 * accepted is decoded a second time, on the calling thread, so that every
 * result and length is the one-thread decoder's own.
 */
QRV_PARALLEL_API int qrv_parallel_decompress_buffer(qrv_parallel_pool *pool, const void *source,
                                                    size_t source_size, void *destination,
                                                    size_t capacity, size_t *destination_size);

/* A restoring stream: one stream after another on the pool, fed by
 * qrv_parallel_decompress_stream. */
typedef struct qrv_parallel_dstream qrv_parallel_dstream;

/*
 * qrv_parallel_dstream_create - a restoring stream on the pool, which must
 * outlive it.  stream: set to the new stream on QRV_OK, to NULL otherwise.
 * Returns QRV_OK, QRV_ERROR_INVALID_ARGUMENT (NULL pool or stream) or
 * QRV_PARALLEL_ERROR_OUT_OF_MEMORY.
 */
QRV_PARALLEL_API int qrv_parallel_dstream_create(qrv_parallel_pool *pool,
                                                 qrv_parallel_dstream **stream);

/* Frees the stream, abandoning a stream in progress; NULL is ignored. */
QRV_PARALLEL_API void qrv_parallel_dstream_free(qrv_parallel_dstream *stream);

/*
 * qrv_parallel_decompress_stream - pushes a stream and pulls its output.
 *
 * The arguments are those of qrv_parallel_compress_stream: references to the
 * source's pointer and count and to the destination's pointer and room, each
 * advanced by what is taken and stored, and end: nonzero when this source is
 * the last of the stream.
 *
 * The input is gathered into parts of some MB (4 MiB per thread, at least
 * 8 MiB; more when one token is longer than a part), each part decoded on
 * the threads when it is full, so output comes in steps of a part.
 *
 * Returns:
 *   QRV_OK: without end, all the source was taken; its output may come with
 *       later calls.  With end, the stream was accepted (its last byte
 *       completes an end marker) and all of its output stored: the next call
 *       starts a new stream.
 *   QRV_PARALLEL_NEED_ROOM: output waits for room (and maybe source is
 *       left): call again with more room and the rest of the source; once
 *       end has been given, keep giving it, with no more source.
 *   QRV_ERROR_TRUNCATED or QRV_ERROR_TRAILING_BYTES (only with end, once
 *       all the output is stored): the stream is not accepted, for the reason
 *       qrv_read with QRV_READ_STREAM gives; the output stored is all of its
 *       output, as qrv_read stores it.
 *   another error: QRV_ERROR_INVALID_ARGUMENT (a NULL stream or reference, a
 *       NULL pointer with a count above 0, source with end taken back or
 *       once the stream's end has been decoded; the stream is left as it
 *       was) or QRV_PARALLEL_ERROR_OUT_OF_MEMORY.
 * After a result other than QRV_OK and QRV_PARALLEL_NEED_ROOM the stream is
 * over and every later call returns the same result; free it.  The bytes
 * stored depend neither on the cuts of the source nor on the rooms.
 */
QRV_PARALLEL_API int qrv_parallel_decompress_stream(qrv_parallel_dstream *stream,
                                                    const uint8_t **source, size_t *source_count,
                                                    uint8_t **destination,
                                                    size_t *destination_count, int end);

#ifdef __cplusplus
}
#endif

#endif /* QRV_PARALLEL_H */
