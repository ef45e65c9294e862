/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026-2027 the QRV developers */
/* The one-call helpers from C11: the bound as a constant expression sizing a
 * static buffer, a round trip, and the version and result texts. */
#include <string.h>

#include "qrvlib.h"

int qrv_c_buffer_round_trip(void);
size_t qrv_c_static_bound(void);

static const uint8_t kText[] = "a stream from C, a stream from C, a stream from C";
/* Blocks of 16 bytes: 50 bytes (with the terminating 0) make three whole blocks and one of 2. */
static uint8_t stream[QRV_COMPRESS_BOUND(sizeof kText, 16)];

size_t qrv_c_static_bound(void) {
    return sizeof stream;
}

/* 1 when the text compresses into the static buffer and comes back intact. */
int qrv_c_buffer_round_trip(void) {
    static unsigned char work[CODEC_WORK_AREA_SIZE];
    uint8_t out[sizeof kText];
    size_t stream_size = 0, out_size = 0;
    if (qrv_version_number() != QRVLIB_VERSION_NUMBER) return 0;
    if (qrv_compress_buffer(kText, sizeof kText, stream, sizeof stream, &stream_size, 16, 7,
                            CODEC_MODE_2, work) != QRV_OK)
        return 0;
    if (qrv_decompress_buffer(stream, stream_size, out, sizeof out, &out_size, work) != QRV_OK)
        return 0;
    return out_size == sizeof kText && memcmp(out, kText, sizeof kText) == 0 &&
           qrv_error_text(QRV_OK) != NULL;
}
