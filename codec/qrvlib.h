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
 */
#ifndef QRVLIB_H
#define QRVLIB_H

#include <stdint.h>

#if defined(QRVLIB_SHARED_BUILD)
#define QRVLIB_API __attribute__((visibility("default")))
#else
#define QRVLIB_API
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
enum {
    CODEC_SOURCE_EMPTY = 0x01,
    CODEC_DEST_FULL = 0x02,
    CODEC_BLOCK_END = 0x04
};

/*
 * codec_init - prepares a work area for both engines.
 *
 * work_area: at least CODEC_WORK_AREA_SIZE bytes, any alignment.  Afterwards
 * the compressor stands at the start of a new block with an empty history and
 * the decompressor at a token boundary with an empty bit buffer.  Both
 * histories are zeroed, so a damaged stream that copies from before its own
 * first byte reads zeros, never stale memory.  Call it once before any other
 * call with the work area; calling it again starts both engines afresh.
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
 */
QRVLIB_API uint16_t codec_decompress(const uint8_t **source, uint8_t **destination,
                                     uint16_t *source_count, uint16_t *destination_count,
                                     void *work_area, uint16_t flags);

#ifdef __cplusplus
}
#endif

#endif /* QRVLIB_H */
