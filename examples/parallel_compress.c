/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026-2027 the QRV developers */
/*
 * parallel_compress.c - compresses a file on several threads with
 * libqrv_parallel (qrv_parallel.h, C11), and checks the promise: the stream
 * is the one qrv_compress_buffer writes on one thread.
 *
 *   qrv_example_parallel_c THREADS INPUT OUTPUT
 *
 * The file is compressed twice on a pool of THREADS threads, in one call and
 * pushed through a stream in pieces with a small room, and once on one thread
 * with qrv_compress_buffer (level 7, mode 2, one block: the stream qrvdemo
 * writes after its 4-byte magic).  All three must be equal, and the stream
 * restored on the pool (qrv_parallel_decompress_buffer) must be the file;
 * OUTPUT gets the stream.  Exit status 0 when they are, 1 otherwise or on any
 * error.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qrv_parallel.h"
#include "qrvlib.h"

static unsigned char work_area[CODEC_WORK_AREA_SIZE];

static int fail(const char *what, int result) {
    fprintf(stderr, "qrv_example_parallel_c: %s: %s\n", what, qrv_parallel_error_text(result));
    return 1;
}

static uint8_t *read_file(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    uint8_t *data = NULL;
    size_t have = 0, capacity = 0;
    if (f == NULL) return NULL;
    for (;;) {
        if (have == capacity) {
            uint8_t *grown;
            capacity = capacity == 0 ? 65536 : 2 * capacity;
            grown = realloc(data, capacity);
            if (grown == NULL) break;
            data = grown;
        }
        have += fread(data + have, 1, capacity - have, f);
        if (have < capacity) break;
    }
    if (ferror(f) || have == capacity) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *size = have;
    return data;
}

/* The whole input pushed in pieces of 100,000 bytes, pulled into 1,000 bytes
 * of room at a time. */
static int compress_pushed(qrv_parallel_pool *pool, const uint8_t *in, size_t n, uint8_t *out,
                           size_t capacity, size_t *size) {
    qrv_parallel_cstream *stream = NULL;
    const uint8_t *src = in;
    size_t left = n;
    int result = qrv_parallel_cstream_create(pool, 0, 7, CODEC_MODE_2, n, &stream);
    *size = 0;
    while (result == QRV_OK || result == QRV_PARALLEL_NEED_ROOM) {
        size_t piece = left < 100000 ? left : 100000;
        const size_t given = piece;
        const int end = piece == left;
        uint8_t *dst = out + *size;
        size_t room = capacity - *size < 1000 ? capacity - *size : 1000;
        const size_t room_given = room;
        result = qrv_parallel_compress_stream(stream, &src, &piece, &dst, &room, end);
        left -= given - piece;
        *size += room_given - room;
        if (end && result == QRV_OK) break;
        if (room_given == 0 && result == QRV_PARALLEL_NEED_ROOM)
            result = QRV_ERROR_OUTPUT_TOO_SMALL;
    }
    qrv_parallel_cstream_free(stream);
    return result;
}

int main(int argc, char **argv) {
    qrv_parallel_options options;
    qrv_parallel_pool *pool = NULL;
    uint8_t *in, *one, *called, *pushed, *restored = NULL;
    size_t n = 0, bound, one_size = 0, called_size = 0, pushed_size = 0, restored_size = 0;
    int result, status = 1;
    FILE *output;
    if (argc != 4) {
        fprintf(stderr, "usage: qrv_example_parallel_c THREADS INPUT OUTPUT\n");
        return 1;
    }
    in = read_file(argv[2], &n);
    if (in == NULL) {
        fprintf(stderr, "qrv_example_parallel_c: cannot read %s\n", argv[2]);
        return 1;
    }
    bound = qrv_compress_bound(n, 0);
    one = malloc(bound);
    called = malloc(bound);
    pushed = malloc(bound);
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.threads = (unsigned)strtoul(argv[1], NULL, 10);
    if (one == NULL || called == NULL || pushed == NULL) {
        fprintf(stderr, "qrv_example_parallel_c: out of memory\n");
    } else if ((result = qrv_compress_buffer(in, n, one, bound, &one_size, 0, 7, CODEC_MODE_2,
                                             work_area)) != QRV_OK) {
        fail("qrv_compress_buffer", result);
    } else if ((result = qrv_parallel_pool_create(&options, &pool)) != QRV_OK) {
        fail("qrv_parallel_pool_create", result);
    } else if ((result = qrv_parallel_compress_buffer(pool, in, n, called, bound, &called_size, 0,
                                                      7, CODEC_MODE_2)) != QRV_OK) {
        fail("qrv_parallel_compress_buffer", result);
    } else if ((result = compress_pushed(pool, in, n, pushed, bound, &pushed_size)) != QRV_OK) {
        fail("qrv_parallel_compress_stream", result);
    } else if (called_size != one_size || memcmp(called, one, one_size) != 0) {
        fprintf(stderr,
                "qrv_example_parallel_c: the one-call stream is not the one-thread stream\n");
    } else if (pushed_size != one_size || memcmp(pushed, one, one_size) != 0) {
        fprintf(stderr, "qrv_example_parallel_c: the pushed stream is not the one-thread stream\n");
    } else if ((restored = malloc(n + 1)) == NULL) {
        fprintf(stderr, "qrv_example_parallel_c: out of memory\n");
    } else if ((result = qrv_parallel_decompress_buffer(pool, called, called_size, restored, n + 1,
                                                        &restored_size)) != QRV_OK) {
        fail("qrv_parallel_decompress_buffer", result);
    } else if (restored_size != n || memcmp(restored, in, n) != 0) {
        fprintf(stderr, "qrv_example_parallel_c: restoring on the pool did not give the input\n");
    } else if ((output = fopen(argv[3], "wb")) == NULL) {
        fprintf(stderr, "qrv_example_parallel_c: cannot create %s\n", argv[3]);
    } else {
        status = fwrite(called, 1, called_size, output) == called_size ? 0 : 1;
        if (fclose(output) != 0) status = 1;
        if (status == 0)
            printf("%u threads: %zu bytes, the one-thread stream\n",
                   qrv_parallel_pool_threads(pool), called_size);
    }
    qrv_parallel_pool_free(pool);
    free(in);
    free(one);
    free(called);
    free(pushed);
    free(restored);
    return status;
}
