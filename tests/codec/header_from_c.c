/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026-2027 the QRV developers */
/* The public header compiles as C11 and as C89, and its entry points link
 * from C: the engines, and the short forms, the named parameters and the
 * container with its reader. */
#include <stddef.h>
#include <string.h>

#include "qrvlib.h"

int qrv_c_caller_compiles(void);
int qrv_c_container_round_trip(void);

int qrv_c_caller_compiles(void) {
    static unsigned char work[CODEC_WORK_AREA_SIZE];
    const uint8_t *src = NULL;
    uint8_t out[32];
    uint8_t *dst = out;
    uint16_t sc = 0, dc = sizeof out;
    codec_init(work);
    return codec_compress(&src, &dst, &sc, &dc, work, CODEC_END_BLOCK | CODEC_MODE_2, 7) ==
           (CODEC_SOURCE_EMPTY | CODEC_BLOCK_END);
}

/* 1 when a text written as a container by qrv_write_container (parameters
 * named), joined to one from qrv_compress, reads back whole through the
 * reader, one byte of source at a time. */
int qrv_c_container_round_trip(void) {
    static const char text[] = "a container from C, a container from C, a container from C";
    static unsigned char work[CODEC_WORK_AREA_SIZE];
    static unsigned char file[2 * (QRV_COMPRESS_BOUND(sizeof text, 0) + QRV_CONTAINER_MAGIC_SIZE)];
    unsigned char back[2 * sizeof text];
    struct qrv_parameters parameters = QRV_PARAMETERS_DEFAULT;
    qrv_reader reader;
    size_t first = 0, second = 0, at = 0, stored = 0, used, made;
    int result;
    parameters.level = 3;
    parameters.block_size = 16;
    if (qrv_write_container(text, sizeof text, file, sizeof file, &first, &parameters, work,
                            qrv_work_area_size()) != QRV_OK)
        return 0;
    memcpy(file + first, QRV_CONTAINER_MAGIC, QRV_CONTAINER_MAGIC_SIZE);
    if (qrv_compress(text, sizeof text, file + first + QRV_CONTAINER_MAGIC_SIZE,
                     sizeof file - first - QRV_CONTAINER_MAGIC_SIZE, &second, QRV_LEVEL_DEFAULT,
                     work, sizeof work) != QRV_OK)
        return 0;
    second += QRV_CONTAINER_MAGIC_SIZE;
    if (!qrv_is_container(file, first + second)) return 0;
    if (qrv_reader_init(&reader, QRV_READ_CONTAINER, work, sizeof work) != QRV_OK) return 0;
    do {
        const size_t piece = at < first + second ? 1 : 0;
        result = qrv_read(&reader, file + at, piece, &used, back + stored, sizeof back - stored,
                          &made, at + piece == first + second);
        at += used;
        stored += made;
    } while (result == QRV_NEED_INPUT || result == QRV_NEED_OUTPUT);
    return result == QRV_OK && stored == sizeof back && memcmp(back, text, sizeof text) == 0 &&
           memcmp(back + sizeof text, text, sizeof text) == 0;
}
