/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026-2027 the QRV developers */
/*
 * stream_file.c - compresses a file into a QRVLIB stream and restores it,
 * through the streaming calls of qrvlib.h (C11).
 *
 *   qrv_example_c -c INPUT OUTPUT   compress INPUT into a stream of one block
 *   qrv_example_c -d INPUT OUTPUT   restore a stream of one or more blocks
 *
 * The stream is written bare: no header, no length, no checksum.  With level 7
 * and mode 2, the settings used here, it is the stream that `qrvdemo` writes
 * after its 4-byte container magic.
 *
 * The buffers are small on purpose (the destination is smaller than the
 * source), so that both loops meet every way a call can stop: the source used
 * up, the destination full, the end of a block.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "qrvlib.h"

enum { SOURCE_SIZE = 16384, DESTINATION_SIZE = 4096 };

/* The codec's whole state; it may live anywhere, at any alignment. */
static unsigned char work_area[CODEC_WORK_AREA_SIZE];
static uint8_t source_buffer[SOURCE_SIZE];
static uint8_t destination_buffer[DESTINATION_SIZE];

/* Writes what one call produced: the room it was given less the room left. */
static int write_produced(FILE *output, uint16_t room_left) {
    const size_t produced = (size_t)(DESTINATION_SIZE - room_left);
    return produced == 0 || fwrite(destination_buffer, 1, produced, output) == produced;
}

static int compress_file(FILE *input, FILE *output) {
    const uint16_t flags = CODEC_MODE_2;
    const uint16_t level = 7;
    const uint16_t end_flags = (uint16_t)(flags | CODEC_END_BLOCK);
    const uint8_t *source;
    uint8_t *destination;
    uint16_t source_count;
    uint16_t room;
    uint16_t status;

    codec_init(work_area);
    for (;;) {
        /* Refill the source.  Bytes a call consumed are in the codec's
         * history now and are never handed in again. */
        const size_t got = fread(source_buffer, 1, SOURCE_SIZE, input);
        if (ferror(input)) return 0;
        source = source_buffer;
        source_count = (uint16_t)got;
        /* Call, write what was produced, and repeat until the source is used
         * up: a call stops early when the destination is full
         * (CODEC_DEST_FULL), and the next one goes on where it stopped.
         * Every call has more than 16 bytes of room, or it would do nothing. */
        while (source_count > 0) {
            destination = destination_buffer;
            room = DESTINATION_SIZE;
            codec_compress(&source, &destination, &source_count, &room, work_area, flags, level);
            if (!write_produced(output, room)) return 0;
        }
        if (got < SOURCE_SIZE) break; /* end of file */
    }
    /* End the block: with an empty source and CODEC_END_BLOCK the compressor
     * codes what is still pending and writes the end marker.  A call whose
     * room runs out first returns without CODEC_BLOCK_END, so repeat the call
     * until the status has it. */
    do {
        source = source_buffer;
        source_count = 0;
        destination = destination_buffer;
        room = DESTINATION_SIZE;
        status = codec_compress(&source, &destination, &source_count, &room, work_area, end_flags,
                                level);
        if (!write_produced(output, room)) return 0;
    } while ((status & CODEC_BLOCK_END) == 0);
    return 1;
}

/* Returns 1 when the input was whole blocks and nothing else, 0 on a read or
 * write error or a stream that does not end with an end marker. */
static int decompress_file(FILE *input, FILE *output) {
    const uint8_t *source = source_buffer;
    uint8_t *destination;
    uint16_t source_count = 0;
    uint16_t room;
    uint16_t status = 0;

    codec_init(work_area);
    for (;;) {
        /* Refill the source once the decoder has taken all of it.  After a
         * full destination it is called again first: it may still hold bits,
         * or a copy, that produce output without another source byte. */
        if (source_count == 0 && (status & CODEC_DEST_FULL) == 0) {
            const size_t got = fread(source_buffer, 1, SOURCE_SIZE, input);
            if (ferror(input)) return 0;
            if (got == 0) break; /* end of file */
            source = source_buffer;
            source_count = (uint16_t)got;
        }
        /* Call and write what was produced.  The call stops at an end marker
         * (CODEC_BLOCK_END, the bytes after it left in the source: the next
         * call decodes the next block), at a full destination, or when it
         * needs a source byte and has none (CODEC_SOURCE_EMPTY). */
        destination = destination_buffer;
        room = DESTINATION_SIZE;
        status = codec_decompress(&source, &destination, &source_count, &room, work_area, 0);
        if (!write_produced(output, room)) return 0;
    }
    /* The stream is complete when its last byte ended a block. */
    return (status & CODEC_BLOCK_END) != 0;
}

int main(int argc, char **argv) {
    FILE *input;
    FILE *output;
    int ok;
    int read_error;
    int write_error;

    if (argc != 4 || (strcmp(argv[1], "-c") != 0 && strcmp(argv[1], "-d") != 0)) {
        fprintf(stderr, "usage: %s -c|-d INPUT OUTPUT\n", argc > 0 ? argv[0] : "qrv_example_c");
        return 2;
    }
    input = fopen(argv[2], "rb");
    if (input == NULL) {
        perror(argv[2]);
        return 1;
    }
    output = fopen(argv[3], "wb");
    if (output == NULL) {
        perror(argv[3]);
        fclose(input);
        return 1;
    }
    ok = strcmp(argv[1], "-c") == 0 ? compress_file(input, output) : decompress_file(input, output);
    read_error = ferror(input);
    write_error = ferror(output);
    fclose(input);
    if (fclose(output) != 0) write_error = 1;
    if (read_error) {
        fprintf(stderr, "%s: read error\n", argv[2]);
    } else if (write_error) {
        fprintf(stderr, "%s: write error\n", argv[3]);
    } else if (!ok) {
        fprintf(stderr, "%s: not a complete stream\n", argv[2]);
    }
    return ok && !read_error && !write_error ? 0 : 1;
}
