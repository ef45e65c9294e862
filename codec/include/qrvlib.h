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
 * - A work area that never went through codec_init (or was overwritten):
 *   no value in it can be told from a valid state, so the call does not
 *   refuse it.  It still reads and writes only inside the work area, the
 *   source and the room, and does nothing undefined, but the stream it
 *   writes is garbage that does not decode to the source.  The same holds
 *   for codec_decompress, whose output is then wrong.  (The size-optimised
 *   build, QRV_SMALL, is not yet free of out-of-range shifts there.)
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
    QRV_ERROR_OUTPUT_TOO_SMALL = -1,    /* the result does not fit the destination */
    QRV_ERROR_TRUNCATED = -2,           /* the stream ends inside its first block */
    QRV_ERROR_TRAILING_BYTES = -3,      /* whole blocks, then bytes that are not a whole block */
    QRV_ERROR_INVALID_ARGUMENT = -4,    /* a null pointer, a level above 255, a flag not allowed */
    QRV_ERROR_WORK_AREA_TOO_SMALL = -5, /* below qrv_work_area_size() bytes */
    QRV_ERROR_NOT_CONTAINER = -6,       /* the data does not begin with the container magic */
    QRV_ERROR_DAMAGED = -7              /* a container member that no writer produces */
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
 * level: 0 to 255, as for codec_compress (qrvdemo's default is
 *     QRV_LEVEL_DEFAULT, 7).
 * flags: CODEC_MODE_1 or CODEC_MODE_2 (both bits: mode 2; neither is mode 0).
 *     The mode is not taken from the level: qrvdemo's -pN without -m is
 *     qrv_mode_for_level(N) * CODEC_MODE_1, which qrv_compress and
 *     qrv_compress_with_parameters (below, with the settings named) apply
 *     themselves.  And CODEC_KEEP_HISTORY to let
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

/*
 * Levels, modes and the short one-call forms.
 *
 * The performance level is 0 to 255: each copy search tests at most
 * level + 1 earlier occurrences.  The mode (0 to 2) decides which positions
 * inside and after a copy enter the hash chains; qrvdemo takes it from the
 * level unless -m names one, by qrv_mode_for_level.
 */
#define QRV_LEVEL_MIN 0
#define QRV_LEVEL_MAX 255
#define QRV_LEVEL_DEFAULT 7 /* qrvdemo's default */

/* The mode qrvdemo uses for a level: 0 for levels 0 to 2, 1 for 3 to 5 and 2
 * for every higher level.  (QRV_LEVEL_DEFAULT gives mode 2.)  The codec
 * flags of mode m are m * CODEC_MODE_1: 0, CODEC_MODE_1 or CODEC_MODE_2. */
QRVLIB_API unsigned qrv_mode_for_level(unsigned level);

/* The work area's size (CODEC_WORK_AREA_SIZE) and the alignment it needs (1:
 * any), at run time, for callers that cannot read this header's macros. */
QRVLIB_API size_t qrv_work_area_size(void);
QRVLIB_API size_t qrv_work_area_alignment(void);

/* Stands for qrv_mode_for_level(level) in qrv_parameters.mode. */
#define QRV_MODE_OF_LEVEL (-1)

/*
 * What qrv_compress_with_parameters and qrv_write_container take, each field
 * named where it is set:
 *     struct qrv_parameters p = QRV_PARAMETERS_DEFAULT;
 *     p.level = 9;
 *     p.block_size = 65536;
 */
struct qrv_parameters {
    unsigned level;    /* QRV_LEVEL_MIN to QRV_LEVEL_MAX */
    int mode;          /* 0, 1, 2, or QRV_MODE_OF_LEVEL: qrvdemo's mode for the level */
    size_t block_size; /* 0: one block; otherwise as qrv_compress_buffer cuts them */
    int keep_history;  /* nonzero: every block may copy from the blocks before it */
};
/* qrvdemo's defaults: level 7, its mode for the level (2), one block, no
 * kept history. */
#define QRV_PARAMETERS_DEFAULT \
    { QRV_LEVEL_DEFAULT, QRV_MODE_OF_LEVEL, 0, 0 }

/*
 * qrv_compress - compresses a whole buffer as one block, at a level, in the
 * mode qrvdemo uses for that level.
 *
 * The arguments and results are those of qrv_compress_buffer, with the level
 * (0 to 255; QRV_LEVEL_DEFAULT is qrvdemo's) and the work area's size in
 * place of the block size and flags: qrv_compress(src, n, dst, cap, &size,
 * QRV_LEVEL_DEFAULT, work, sizeof work) writes what qrvdemo writes after its
 * magic for a file of those n bytes with -pLEVEL and no -m.  A work area of
 * fewer than qrv_work_area_size() bytes is QRV_ERROR_WORK_AREA_TOO_SMALL, and
 * nothing is written.
 */
QRVLIB_API int qrv_compress(const void *source, size_t source_size, void *destination,
                            size_t capacity, size_t *destination_size, unsigned level,
                            void *work_area, size_t work_area_size);

/*
 * qrv_compress_with_parameters - qrv_compress_buffer with its settings named
 * in a qrv_parameters (NULL: QRV_PARAMETERS_DEFAULT) and the work area's size
 * checked.  A level above 255 or a mode outside 0 to 2 and QRV_MODE_OF_LEVEL
 * is QRV_ERROR_INVALID_ARGUMENT.
 */
QRVLIB_API int qrv_compress_with_parameters(const void *source, size_t source_size,
                                            void *destination, size_t capacity,
                                            size_t *destination_size,
                                            const struct qrv_parameters *parameters,
                                            void *work_area, size_t work_area_size);

/*
 * qrv_decompress - qrv_decompress_buffer with the work area's size checked
 * (QRV_ERROR_WORK_AREA_TOO_SMALL below qrv_work_area_size() bytes).
 */
QRVLIB_API int qrv_decompress(const void *source, size_t source_size, void *destination,
                              size_t capacity, size_t *destination_size, void *work_area,
                              size_t work_area_size);

/*
 * The container: the file that qrvdemo writes and restores.  It is the magic
 * (the four bytes "qOrV") followed by a stream, with no length, checksum or
 * trailer.  Containers joined end to end ("cat a.qrv b.qrv") are one file of
 * several members, restored one after the other.
 */
#define QRV_CONTAINER_MAGIC "qOrV"
#define QRV_CONTAINER_MAGIC_SIZE 4

/* Whether data of `size` bytes begins with the magic, as qrvdemo decides to
 * restore a file rather than compress it: 1 or 0 (fewer than 4 bytes, or
 * NULL, are never a container). */
QRVLIB_API int qrv_is_container(const void *data, size_t size);

/*
 * qrv_write_container - the magic, then the stream of
 * qrv_compress_with_parameters (parameters NULL: qrvdemo's defaults), in one
 * buffer: byte for byte the file qrvdemo writes for the same data with the
 * same -p, -m and -b.  qrv_compress_bound(n, block_size) +
 * QRV_CONTAINER_MAGIC_SIZE bytes are always enough; *destination_size counts
 * the magic.  keep_history is QRV_ERROR_INVALID_ARGUMENT: a block that
 * copies from an earlier one may begin with the bits of the magic, and would
 * be read as the start of a new member.
 */
QRVLIB_API int qrv_write_container(const void *source, size_t source_size, void *destination,
                                   size_t capacity, size_t *destination_size,
                                   const struct qrv_parameters *parameters, void *work_area,
                                   size_t work_area_size);

/*
 * qrv_read_container - restores a whole container (one member or several
 * joined) into a buffer, with the verdict qrvdemo gives the same file.
 *
 * Each member is the magic and one or more whole blocks.  After an end
 * marker, the magic starts the next member and any other bytes are the
 * member's next block.  The results:
 *   QRV_OK: the data ends with the end marker of a member's block.
 *       *destination_size is the whole output.
 *   QRV_ERROR_NOT_CONTAINER: the data does not begin with the magic.
 *   QRV_ERROR_TRUNCATED: the data ends inside the first block of a member,
 *       or right after a magic (a lone "qOrV" included).
 *   QRV_ERROR_TRAILING_BYTES: it ends after whole blocks with bytes that are
 *       not a whole block (a member cut inside a later block reads the same).
 *   QRV_ERROR_DAMAGED: a magic follows a magic, or the first block of a
 *       member copies from before the member's start.  Neither can be
 *       written, and both are what a stray magic between members reads as.
 *   QRV_ERROR_OUTPUT_TOO_SMALL: the data is whole, but its output does not
 *       fit; *destination_size is the capacity needed.
 * On the other errors *destination_size is the output delivered before the
 * fault, as qrvdemo keeps it: everything decoded, ending before the copy
 * that reaches before its member.  Bytes past it, up to capacity, may have
 * been overwritten.
 */
QRVLIB_API int qrv_read_container(const void *source, size_t source_size, void *destination,
                                  size_t capacity, size_t *destination_size, void *work_area,
                                  size_t work_area_size);

/*
 * The resumable reader: a container (or a bare stream) read piece by piece,
 * with any sizes of source and room, output delivered as it is decoded.
 * qrv_read_container is this reader in one call.
 *
 *     qrv_reader r;
 *     qrv_reader_init(&r, QRV_READ_CONTAINER, work, sizeof work);
 *     do {
 *         result = qrv_read(&r, in, in_size, &used, out, out_size, &made, at_end);
 *         ... write `made` bytes of out; in += used, in_size -= used;
 *         ... on QRV_NEED_INPUT read more (at_end = 1 once there is none)
 *     } while (result == QRV_NEED_INPUT || result == QRV_NEED_OUTPUT);
 *
 * The reader lives in the caller's qrv_reader and work area; it allocates
 * nothing.  Its fields are private.
 */
typedef struct qrv_reader {
    union {
        unsigned char bytes[192];
        size_t align_size;
        void *align_pointer;
    } private_state;
} qrv_reader;

enum qrv_read_kind {
    QRV_READ_STREAM = 0,   /* a stream, with the results of qrv_decompress_buffer */
    QRV_READ_CONTAINER = 1 /* a container, with those of qrv_read_container */
};

/* What qrv_read returns while the data is not finished. */
enum qrv_read_progress {
    QRV_NEED_INPUT = 1, /* the source is used up: pass more, or end_of_input */
    QRV_NEED_OUTPUT = 2 /* output is waiting: call again with room and the unused source */
};

/* Prepares the reader and its work area (codec_init) for one kind of data.
 * Returns QRV_OK, QRV_ERROR_INVALID_ARGUMENT (a null pointer, an unknown
 * kind) or QRV_ERROR_WORK_AREA_TOO_SMALL. */
QRVLIB_API int qrv_reader_init(qrv_reader *reader, int kind, void *work_area,
                               size_t work_area_size);

/*
 * Decodes from source into destination.  *consumed is set to the source
 * bytes taken (never to be passed again), *produced to the output bytes
 * stored at the start of destination.  end_of_input nonzero says that no
 * source follows this one.  Returns QRV_NEED_INPUT, QRV_NEED_OUTPUT, or the
 * final result: QRV_OK (only with end_of_input, once everything is out) or
 * one of the errors of the kind; a finished reader returns it again.  The
 * room past the bytes produced may have been overwritten.  Up to 4 source
 * bytes wait inside the reader while it tells a magic from a block.
 */
QRVLIB_API int qrv_read(qrv_reader *reader, const void *source, size_t source_size,
                        size_t *consumed, void *destination, size_t capacity, size_t *produced,
                        int end_of_input);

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
