/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026-2027 the QRV developers */
/* The public header compiles as C11 and its entry points link from C. */
#include <stddef.h>

#include "qrvlib.h"

int qrv_c_caller_compiles(void);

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
