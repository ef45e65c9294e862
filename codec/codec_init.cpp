// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// codec_init.cpp - prepares a work area for both engines.
#include <cstring>

#include "compiler.h"
#include "qrvlib.h"
#include "work_area.h"

namespace {
// Identification of the library in its code; nothing reads it.
QRV_USED const char qrvlib_identification[] = "QRVLIB " QRVLIB_VERSION_STRING;
}  // namespace

extern "C" void codec_init(void *work_area) {
    using namespace qrv::layout;
    auto *wa = static_cast<uint8_t *>(work_area);
    // Zero every byte the codec uses, histories included: a stream that copies
    // from before its own start then reads zeros, never the caller's old memory.
    std::memset(wa, 0, kUsedSize);
    for (std::size_t i = 0; i < kHistorySize; ++i) {
        store16(wa, hash_heads + 2 * i, kNoPosition);
        store16(wa, chain_links + 2 * i, kNoPosition);
    }
    store16(wa, decomp_resume_state, READ_FLAG);
    store16(wa, comp_resume_state, BLOCK_START);
}
