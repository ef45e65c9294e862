// compressor.cpp - placeholder until the compressor lands.
#include "qrvlib.h"

extern "C" uint16_t codec_compress(const uint8_t **, uint8_t **, uint16_t *, uint16_t *, void *,
                                   uint16_t, uint16_t) {
    return 0;
}
