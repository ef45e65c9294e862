// decompressor.cpp - placeholder until the decoder lands.
#include "qrvlib.h"

extern "C" uint16_t codec_decompress(const uint8_t **, uint8_t **, uint16_t *, uint16_t *, void *,
                                     uint16_t) {
    return CODEC_SOURCE_EMPTY;
}
