// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// one_call_api.cpp - the short one-call forms, with the work area's size
// checked: qrv_compress (a level, nothing else), the named parameters of
// qrv_compress_with_parameters, qrv_decompress, and the run-time facts a
// binding needs (the work area's size and alignment, qrvdemo's mode for a
// level).  They check their arguments and hand over to the buffer helpers.
#include "qrvlib.h"

namespace {

// The level rule of qrvdemo's -p: the lowest levels gain most from the
// cheapest mode.
constexpr unsigned kLastLevelOfMode0 = 2;
constexpr unsigned kLastLevelOfMode1 = 5;

// The codec flags of a mode of 0 to 2.
unsigned mode_flags(unsigned mode) {
    return mode * unsigned{CODEC_MODE_1};
}

}  // namespace

unsigned qrv_mode_for_level(unsigned level) {
    return level <= kLastLevelOfMode0 ? 0u : level <= kLastLevelOfMode1 ? 1u : 2u;
}

size_t qrv_work_area_size(void) {
    return CODEC_WORK_AREA_SIZE;
}

size_t qrv_work_area_alignment(void) {
    // Every field is reached a byte at a time (or by memcpy): any address works.
    return 1;
}

int qrv_compress(const void *source, size_t source_size, void *destination, size_t capacity,
                 size_t *destination_size, unsigned level, void *work_area, size_t work_area_size) {
    struct qrv_parameters parameters = QRV_PARAMETERS_DEFAULT;
    parameters.level = level;
    return qrv_compress_with_parameters(source, source_size, destination, capacity,
                                        destination_size, &parameters, work_area, work_area_size);
}

int qrv_compress_with_parameters(const void *source, size_t source_size, void *destination,
                                 size_t capacity, size_t *destination_size,
                                 const struct qrv_parameters *parameters, void *work_area,
                                 size_t work_area_size) {
    if (destination_size == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *destination_size = 0;
    const struct qrv_parameters defaults = QRV_PARAMETERS_DEFAULT;
    const struct qrv_parameters &p = parameters != nullptr ? *parameters : defaults;
    if (p.level > QRV_LEVEL_MAX || p.mode < QRV_MODE_OF_LEVEL || p.mode > 2)
        return QRV_ERROR_INVALID_ARGUMENT;
    if (work_area != nullptr && work_area_size < CODEC_WORK_AREA_SIZE)
        return QRV_ERROR_WORK_AREA_TOO_SMALL;
    const unsigned mode =
        p.mode == QRV_MODE_OF_LEVEL ? qrv_mode_for_level(p.level) : static_cast<unsigned>(p.mode);
    const unsigned flags =
        mode_flags(mode) | (p.keep_history != 0 ? unsigned{CODEC_KEEP_HISTORY} : 0u);
    return qrv_compress_buffer(source, source_size, destination, capacity, destination_size,
                               p.block_size, p.level, flags, work_area);
}

int qrv_decompress(const void *source, size_t source_size, void *destination, size_t capacity,
                   size_t *destination_size, void *work_area, size_t work_area_size) {
    if (destination_size == nullptr) return QRV_ERROR_INVALID_ARGUMENT;
    *destination_size = 0;
    if (work_area != nullptr && work_area_size < CODEC_WORK_AREA_SIZE)
        return QRV_ERROR_WORK_AREA_TOO_SMALL;
    return qrv_decompress_buffer(source, source_size, destination, capacity, destination_size,
                                 work_area);
}
