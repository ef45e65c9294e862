/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026-2027 the QRV developers */
/*
 * qrvlib.h - QRVLIB, a lossless sliding-window coder with a 2,048-byte history.
 *
 * The stream is a bit-packed sequence of literals (9 bits) and copies (a 7- or
 * 11-bit offset and a variable-length length code), grouped into blocks that
 * each end with an end marker and are padded to a byte boundary.
 *
 * Both engines are resumable state machines.  The caller hands in a source and
 * a destination with 16-bit counts, passed by reference; the engine works until
 * one runs out or a block ends, advances both pointers, lowers both counts by
 * what it consumed and produced, and returns a status word.  Everything it
 * needs for the next call is kept in a caller-owned work area of
 * CODEC_WORK_AREA_SIZE bytes, at any alignment.  How the caller cuts its input
 * into calls, and how much room each call gets, never changes the bytes
 * produced (unless CODEC_END_WHEN_FULL asks the compressor to end a block
 * when the room runs out).
 *
 * The library allocates nothing, performs no input or output, has no global
 * state and never reads or writes outside the work area and the buffers it is
 * given.  Separate work areas are independent and may be used from separate
 * threads at once; one work area serves one call at a time.  The compressor's
 * and the decompressor's parts of a work area are disjoint, so one work area
 * may carry one stream being written and another being read, interleaved.
 *
 * Each entry point lists its traps.  qrv_compress_buffer and
 * qrv_decompress_buffer, at the end, do a whole buffer in one call and mind
 * them all; qrvlib.hpp offers the same in C++, and streaming over spans.
 */
#ifndef QRVLIB_H
#define QRVLIB_H

/*
 * The version of this header.  qrv_version_number() and qrv_version_string()
 * report the version of the library actually linked, so a caller can tell the
 * two apart: qrv_version_number() == QRVLIB_VERSION_NUMBER.
 */
#define QRVLIB_VERSION_MAJOR 3
#define QRVLIB_VERSION_MINOR 1
#define QRVLIB_VERSION_PATCH 0
#define QRVLIB_VERSION_STRING "3.1.0"
#define QRVLIB_VERSION_NUMBER \
    (QRVLIB_VERSION_MAJOR * 10000 + QRVLIB_VERSION_MINOR * 100 + QRVLIB_VERSION_PATCH)

#include <stddef.h>
#include <stdint.h>

/* QRVLIB_API marks every function of the library.  By default the entry
 * points keep default visibility in the static and the shared library alike,
 * while the library's internals are compiled hidden: a shared object linked
 * from the archive exports the entry points and nothing else.  On Windows the
 * DLL is built with QRVLIB_DLL_EXPORT and used with QRVLIB_DLL_IMPORT (the
 * CMake target qrv::qrvlib_shared sets both); the static library needs
 * neither.  Defining QRVLIB_API before this header is included replaces all
 * of that, e.g. with nothing, to keep the entry points out of a shared object
 * that embeds the library (the definition must be the same for the library's
 * own sources and for its callers). */
#ifndef QRVLIB_API
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(QRVLIB_DLL_EXPORT)
#define QRVLIB_API __declspec(dllexport)
#elif defined(QRVLIB_DLL_IMPORT)
#define QRVLIB_API __declspec(dllimport)
#else
#define QRVLIB_API
#endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#define QRVLIB_API __attribute__((visibility("default")))
#else
#define QRVLIB_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of the work area that the codec uses. */
#define CODEC_WORK_AREA_SIZE 12385

/* Flags of codec_compress (only the low byte of the flags word is tested). */
enum {
    CODEC_END_BLOCK = 0x01,     /* this source is the last of the block */
    CODEC_END_WHEN_FULL = 0x02, /* end the block as soon as the output limit is reached */
    CODEC_KEEP_HISTORY = 0x04,  /* let the next block copy from this one */
    CODEC_MODE_1 = 0x08,        /* performance mode 1 */
    CODEC_MODE_2 = 0x10,        /* performance mode 2 (wins when both bits are set) */
    CODEC_MODE_MASK = 0x18
};

/* Flags of codec_decompress. */
enum {
    CODEC_RESTART = 0x01 /* drop any partly read token and buffered bits first */
};

/* Status bits returned by both engines. */
enum { CODEC_SOURCE_EMPTY = 0x01, CODEC_DEST_FULL = 0x02, CODEC_BLOCK_END = 0x04 };

/*
 * codec_init - prepares a work area for both engines.
 *
 * work_area: at least CODEC_WORK_AREA_SIZE bytes, any alignment.  Afterwards
 * the compressor stands at the start of a new block with an empty history and
 * the decompressor at a token boundary with an empty bit buffer.  Both
 * histories are zeroed, so a damaged stream that copies from before its own
 * first byte reads zeros, never stale memory.  Call it once before any other
 * call with the work area; calling it again starts both engines afresh.
 *
 * Traps: a work area that has not been through codec_init is outside the
 * contract (the one-call helpers below prepare theirs themselves); calling it
 * in the middle of a stream abandons that stream, and the one being read with
 * the same work area.
 */
QRVLIB_API void codec_init(void *work_area);

/*
 * codec_compress - codes source bytes into the destination.
 *
 * source, destination: references to the caller's pointers, advanced past the
 *     bytes consumed and stored.
 * source_count, destination_count: references to the bytes available and the
 *     room; lowered by the bytes consumed and stored.
 * work_area: prepared by codec_init.
 * flags: CODEC_END_BLOCK, CODEC_END_WHEN_FULL, CODEC_KEEP_HISTORY and the mode
 *     bits; only the low byte is tested, and it is read afresh at every call.
 * level: 0 to 255 (only the low byte is used); each copy search tests at most
 *     level + 1 earlier occurrences.
 *
 * With a destination count of 16 or less the call does nothing and returns 0:
 * nothing is read or written and none of the four variables changes.  Otherwise
 * 16 bytes of the room are kept in reserve and never more than the destination
 * count is written.  Consumed bytes have entered the history and are never
 * handed in again, even while the last of them is still pending.  Compressed
 * bytes are stored only whole; up to 7 bits wait in the work area.
 *
 * Returns 0 (source used up inside a block, or the call was refused), or a mix
 * of CODEC_SOURCE_EMPTY (source empty at a block start, or used up with
 * CODEC_END_BLOCK), CODEC_DEST_FULL (output limit reached) and CODEC_BLOCK_END
 * (an end marker was written): 1, 2, 3, 5, 6 or 7.
 *
 * Traps:
 * - Room short: the call may return with source left (CODEC_DEST_FULL, the
 *   source count above 0).  Store what it wrote and call again with the rest
 *   of the source and fresh room.  A room of qrv_compress_bound(n, 0) + 20
 *   bytes (below) always takes a piece of n bytes in one call, whatever is
 *   pending from earlier calls (qrvdemo's 9,832 for 8,192 are enough).
 * - The 16-byte reserve: the output limit is 16 bytes short of the room, so a
 *   room of exactly the bytes still to come is not enough for one call.
 * - A room of 16 or less is refused silently with 0, which is also what a
 *   call that used up its source returns: a loop that waits for
 *   CODEC_DEST_FULL with such a room never ends.
 * - The end of a block: a call with CODEC_END_BLOCK and source left may stop
 *   for room without writing the end marker (no CODEC_BLOCK_END).  Repeat it,
 *   with CODEC_END_BLOCK and the rest of the source, until CODEC_BLOCK_END is
 *   returned; with no source left and a room above 16 the block always ends.
 * - CODEC_END_BLOCK at a block start with no source writes an empty block
 *   (2 bytes): a second end-of-block call after CODEC_BLOCK_END is not
 *   harmless.
 */
QRVLIB_API uint16_t codec_compress(const uint8_t **source, uint8_t **destination,
                                   uint16_t *source_count, uint16_t *destination_count,
                                   void *work_area, uint16_t flags, uint16_t level);

/*
 * codec_decompress - decodes source bytes into the destination.
 *
 * Arguments as for codec_compress, without the level; flags may hold
 * CODEC_RESTART, which drops any partly read token and buffered bits (the
 * output history stays).
 *
 * Takes source bytes only as their bits are needed and stops at once when it
 * needs a byte and the source is empty (CODEC_SOURCE_EMPTY, source count 0),
 * when the destination is full (CODEC_DEST_FULL; at once for a destination
 * count of 0), or when it has read an end marker (CODEC_BLOCK_END; the bytes
 * after the one in which the marker ends are left untouched in the source
 * count).  Returns exactly one of the three bits.
 *
 * The room is the decompressor's to use: bytes of the destination past the
 * ones it reports written, but inside destination_count, may be overwritten as
 * scratch (its fast loop copies a word at a time).  Nothing past
 * destination_count is ever touched.
 *
 * Every bit string decodes to something: damaged input gives wrong output but
 * never a read or write outside the work area, the source and the destination.
 *
 * Traps:
 * - The end marker after the last byte: a destination with room for exactly
 *   the rest of a block's output returns CODEC_DEST_FULL after its last byte,
 *   before the end marker is read, and a call with a destination count of 0
 *   returns CODEC_DEST_FULL at once without reading anything.  Give it room
 *   above 0 (it writes nothing when the marker comes next) to see
 *   CODEC_BLOCK_END.
 * - Bits wait: when the source is used up the last bytes' bits may still be
 *   in the work area.  After CODEC_DEST_FULL call again, with an empty
 *   source if there is no more, until CODEC_SOURCE_EMPTY or CODEC_BLOCK_END.
 * - Only CODEC_BLOCK_END ends a block: CODEC_SOURCE_EMPTY at the end of the
 *   input means the stream was cut short.  After CODEC_BLOCK_END the bytes
 *   left in the source count are the next block's.
 * - Scratch: bytes of the room past those reported written may have been
 *   overwritten; do not keep anything there.
 */
QRVLIB_API uint16_t codec_decompress(const uint8_t **source, uint8_t **destination,
                                     uint16_t *source_count, uint16_t *destination_count,
                                     void *work_area, uint16_t flags);

/*
 * One-call helpers, the output bound and the version.
 *
 * qrv_compress_buffer and qrv_decompress_buffer take a whole buffer with
 * size_t lengths and make the 16-bit calls above for it, minding every trap
 * listed there.  Like the entry points they allocate nothing (they use a few
 * hundred bytes of stack) and work in a caller-provided work area of
 * CODEC_WORK_AREA_SIZE bytes at any alignment, which they prepare themselves
 * with codec_init: what it held before does not matter.  One work area serves
 * one call at a time; separate work areas may be used from separate threads.
 */

/* Results of the helpers (qrv_error_text names them). */
enum qrv_result {
    QRV_OK = 0,
    QRV_ERROR_OUTPUT_TOO_SMALL = -1, /* the result does not fit the destination */
    QRV_ERROR_TRUNCATED = -2,        /* the stream ends inside its first block */
    QRV_ERROR_TRAILING_BYTES = -3,   /* whole blocks, then bytes that are not a whole block */
    QRV_ERROR_INVALID_ARGUMENT = -4  /* a null pointer, a level above 255, a flag not allowed */
};

/*
 * qrv_compress_bound - the largest stream that qrv_compress_buffer can write
 * for n bytes in blocks of block_size bytes (0: one block), whatever the data,
 * level and flags.
 *
 * A block of m bytes takes at most m + m / 8 + 2 bytes: m literals of 9 bits,
 * the 9-bit end marker and the fill to a byte boundary.  Data in which no
 * pair of adjacent bytes occurs twice in a block reaches it.  The blocks are
 * those qrvdemo cuts a file into: n / block_size blocks of block_size bytes,
 * then one of the n % block_size bytes left, which is an empty block (2 bytes)
 * when block_size divides n; no data gives one empty block.  So the bound is
 *     n + (n / block_size) * (block_size / 8 + 2) + (n % block_size) / 8 + 2
 * (for block_size 0: n + n / 8 + 2), at most 3n + 2 (block_size 1).
 *
 * Returns 0, which is never a bound, when the bound does not fit a size_t.
 */
QRVLIB_API size_t qrv_compress_bound(size_t n, size_t block_size);

/*
 * The same as a constant expression, for static buffers:
 *     static uint8_t stream[QRV_COMPRESS_BOUND(4096, 0)];
 * It evaluates its arguments more than once and does not check for overflow:
 * it equals qrv_compress_bound for every n up to (SIZE_MAX - 2) / 3, with any
 * block size.
 */
#define QRV_COMPRESS_BOUND(n, block_size)                                           \
    (QRV_COMPRESS_BOUND_SIZE_(n) + 2 +                                              \
     ((block_size) == 0                                                             \
          ? QRV_COMPRESS_BOUND_SIZE_(n) / 8                                         \
          : QRV_COMPRESS_BOUND_SIZE_(n) / QRV_COMPRESS_BOUND_DIVISOR_(block_size) * \
                    (QRV_COMPRESS_BOUND_DIVISOR_(block_size) / 8 + 2) +             \
                QRV_COMPRESS_BOUND_SIZE_(n) % QRV_COMPRESS_BOUND_DIVISOR_(block_size) / 8))
/* x as a size_t, without a cast that C++ warnings would flag. */
#define QRV_COMPRESS_BOUND_SIZE_(x) (sizeof(char) * (x))
/* block_size, or 1 in place of 0 (whose branch is not taken): never a division by 0. */
#define QRV_COMPRESS_BOUND_DIVISOR_(block_size) \
    (QRV_COMPRESS_BOUND_SIZE_(block_size) + ((block_size) == 0))

/*
 * qrv_compress_buffer - compresses a whole buffer into a stream.
 *
 * source, source_size: the data; source may be NULL when source_size is 0.
 * destination, capacity: room for the stream; qrv_compress_bound(source_size,
 *     block_size) bytes are always enough.  destination may be NULL when
 *     capacity is 0.
 * destination_size: set to the stream's length on QRV_OK, to the capacity
 *     that would have been enough on QRV_ERROR_OUTPUT_TOO_SMALL (the
 *     destination then holds no complete stream), to 0 on
 *     QRV_ERROR_INVALID_ARGUMENT.
 * block_size: 0 for one block; otherwise blocks of block_size bytes, cut as
 *     qrv_compress_bound says (a length that block_size divides ends with an
 *     empty block).
 * level: 0 to 255, as for codec_compress (qrvdemo's default is 7).
 * flags: CODEC_MODE_1 or CODEC_MODE_2 (both bits: mode 2; qrvdemo's default
 *     is CODEC_MODE_2, neither is mode 0), and CODEC_KEEP_HISTORY to let
 *     every block copy from the blocks before it (the stream can then only be
 *     decoded whole, as qrv_decompress_buffer does).  Any other bit is
 *     QRV_ERROR_INVALID_ARGUMENT.
 * work_area: CODEC_WORK_AREA_SIZE bytes, prepared here.
 *
 * Without CODEC_KEEP_HISTORY the stream is byte for byte what qrvdemo writes
 * after its 4-byte magic for the same data with -bN (N = block_size; for 0,
 * qrvdemo's default, which is one block for less than 2,147,483,647 bytes),
 * -pN (level) and -mN (mode).  Nothing past capacity is written.
 *
 * Returns QRV_OK, QRV_ERROR_OUTPUT_TOO_SMALL or QRV_ERROR_INVALID_ARGUMENT.
 */
QRVLIB_API int qrv_compress_buffer(const void *source, size_t source_size, void *destination,
                                   size_t capacity, size_t *destination_size, size_t block_size,
                                   unsigned level, unsigned flags, void *work_area);

/*
 * qrv_decompress_buffer - decodes a whole stream into a buffer.
 *
 * source, source_size: the stream, one or more whole blocks one after the
 *     other; source may be NULL when source_size is 0.
 * destination, capacity: room for the output; destination may be NULL when
 *     capacity is 0.  The stream records no length, so the caller supplies a
 *     capacity it expects to be enough; QRV_ERROR_OUTPUT_TOO_SMALL reports
 *     the one needed.
 * destination_size: set as the results below say.
 * work_area: as for qrv_compress_buffer.
 *
 * The whole source is decoded, block after block, and then:
 *   QRV_OK: the source is whole blocks, the last of them ending in the
 *       source's last byte, and their output fits.  *destination_size is its
 *       length.
 *   QRV_ERROR_TRUNCATED: the source ends inside its first block (an empty
 *       source included): it holds no end marker.  *destination_size is the
 *       length of the output that was decoded and fits.
 *   QRV_ERROR_OUTPUT_TOO_SMALL: the output of the whole blocks (those up to
 *       the last end marker) is longer than capacity.  *destination_size is
 *       its length, a capacity that is enough.
 *   QRV_ERROR_TRAILING_BYTES: otherwise, when bytes follow the last end
 *       marker that do not end with an end marker of their own: the source
 *       is whole blocks, then something that is not a whole block.
 *       *destination_size is the length of the whole blocks' output.  An end
 *       marker followed by more bytes is not an error in itself (they are the
 *       next block), and a stream cut short inside its second or a later
 *       block reads exactly like whole blocks with bytes after them: nothing
 *       in the stream tells the two apart.
 *   QRV_ERROR_INVALID_ARGUMENT: *destination_size is 0.
 *
 * Bytes of the destination past *destination_size, up to capacity, may be
 * overwritten (scratch, or the output of trailing bytes); nothing past
 * capacity is.  Damaged streams never make it read or write out of bounds.
 */
QRVLIB_API int qrv_decompress_buffer(const void *source, size_t source_size, void *destination,
                                     size_t capacity, size_t *destination_size, void *work_area);

/* A fixed English text for each result above, and one for any other value;
 * never NULL. */
QRVLIB_API const char *qrv_error_text(int result);

/* The version of the library linked: QRVLIB_VERSION_NUMBER and
 * QRVLIB_VERSION_STRING as they were when it was built. */
QRVLIB_API unsigned qrv_version_number(void);
QRVLIB_API const char *qrv_version_string(void);

#ifdef __cplusplus
}
#endif

#endif /* QRVLIB_H */
