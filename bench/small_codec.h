// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// small_codec.h - the size-optimised build of the codec (compiled with QRV_SMALL), linked
// into the benchmark beside the default build with every symbol it defines renamed by the
// prefix qrv_small_ (bench/small_codec.cmake).  The same entry points as qrvlib.h.
#ifndef QRV_BENCH_SMALL_CODEC_H
#define QRV_BENCH_SMALL_CODEC_H

#include <cstddef>
#include <cstdint>

extern "C" {
void qrv_small_codec_init(void *work_area);
uint16_t qrv_small_codec_compress(const uint8_t **source, uint8_t **destination,
                                  uint16_t *source_count, uint16_t *destination_count,
                                  void *work_area, uint16_t flags, uint16_t level);
uint16_t qrv_small_codec_decompress(const uint8_t **source, uint8_t **destination,
                                    uint16_t *source_count, uint16_t *destination_count,
                                    void *work_area, uint16_t flags);
size_t qrv_small_qrv_compress_bound(size_t n, size_t block_size);
int qrv_small_qrv_compress_buffer(const void *source, size_t source_size, void *destination,
                                  size_t capacity, size_t *destination_size, size_t block_size,
                                  unsigned level, unsigned flags, void *work_area);
int qrv_small_qrv_decompress_buffer(const void *source, size_t source_size, void *destination,
                                    size_t capacity, size_t *destination_size, void *work_area);
}

#endif
