// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// memory_access.h - byte order and unaligned access, in one place.
//
// Every multi-byte load or store the engines make of the work area, the
// caller's buffers or the compressor's stage goes through these helpers.
// Two ways, one result:
// - On little-endian targets with unaligned word access (QRV_NATIVE_WORDS:
//   x86, Cortex-M3/M4/M7, AArch64) a field is a memcpy of the value, which is
//   one move there.
// - Elsewhere (Cortex-M0, big-endian hosts) fields are assembled from and
//   split into single bytes.  That needs no alignment and no knowledge of the
//   byte order; compilers fold the loads into one move and a byte swap where
//   the target allows it, and on a core without unaligned access the bytes
//   are a few inline instructions where a memcpy of a field would be a call.
// Byte-wise access compiles to the same move as memcpy in a small function on
// x86-64 too, but inside the engines g++ 12 then allocates registers and
// schedules differently (the decoder grows by 129 bytes), so the native way
// is kept where it is one move.  -DQRV_NATIVE_WORDS=0 builds the byte-wise
// way on any host (CI runs the tests so).  (Single bytes and whole runs are
// plain indexing and memcpy at the call sites.)
#ifndef QRV_CODEC_MEMORY_ACCESS_H
#define QRV_CODEC_MEMORY_ACCESS_H

#include <cstdint>
#include <cstring>

#include "compiler.h"

#if !defined(QRV_NATIVE_WORDS)
#if QRV_LITTLE_ENDIAN && QRV_UNALIGNED_WORDS
#define QRV_NATIVE_WORDS 1
#else
#define QRV_NATIVE_WORDS 0
#endif
#endif

namespace qrv {

inline uint32_t swap32(uint32_t v) {
    return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
}
inline uint64_t swap64(uint64_t v) {
    return (uint64_t{swap32(static_cast<uint32_t>(v))} << 32) |
           swap32(static_cast<uint32_t>(v >> 32));
}

// Little-endian: the work area's 16-bit fields, the compressor's 8-byte
// history comparisons, the decoder's pattern words.
inline uint16_t load_le16(const uint8_t *p) {
#if QRV_NATIVE_WORDS
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    return static_cast<uint16_t>(p[0] | p[1] << 8);
#endif
}
inline void store_le16(uint8_t *p, uint16_t v) {
#if QRV_NATIVE_WORDS
    std::memcpy(p, &v, sizeof v);
#else
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
#endif
}
inline uint64_t load_le64(const uint8_t *p) {
#if QRV_NATIVE_WORDS
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24 |
           uint64_t{p[4]} << 32 | uint64_t{p[5]} << 40 | uint64_t{p[6]} << 48 |
           uint64_t{p[7]} << 56;
#endif
}
inline void store_le64(uint8_t *p, uint64_t v) {
#if QRV_NATIVE_WORDS
    std::memcpy(p, &v, sizeof v);
#else
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    p[4] = static_cast<uint8_t>(v >> 32);
    p[5] = static_cast<uint8_t>(v >> 40);
    p[6] = static_cast<uint8_t>(v >> 48);
    p[7] = static_cast<uint8_t>(v >> 56);
#endif
}

// Big-endian: the stream, whose bits run from the most significant bit of
// each byte down, read and written 64 bits at a time.  store_be64 is forced
// inline: it is the whole of every put of the compressor's bit writer.
inline uint64_t load_be64(const uint8_t *p) {
#if QRV_NATIVE_WORDS
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return swap64(v);
#else
    return uint64_t{p[7]} | uint64_t{p[6]} << 8 | uint64_t{p[5]} << 16 | uint64_t{p[4]} << 24 |
           uint64_t{p[3]} << 32 | uint64_t{p[2]} << 40 | uint64_t{p[1]} << 48 |
           uint64_t{p[0]} << 56;
#endif
}
QRV_INLINE void store_be64(uint8_t *p, uint64_t v) {
#if QRV_NATIVE_WORDS
    v = swap64(v);
    std::memcpy(p, &v, sizeof v);
#else
    p[0] = static_cast<uint8_t>(v >> 56);
    p[1] = static_cast<uint8_t>(v >> 48);
    p[2] = static_cast<uint8_t>(v >> 40);
    p[3] = static_cast<uint8_t>(v >> 32);
    p[4] = static_cast<uint8_t>(v >> 24);
    p[5] = static_cast<uint8_t>(v >> 16);
    p[6] = static_cast<uint8_t>(v >> 8);
    p[7] = static_cast<uint8_t>(v);
#endif
}

// Copies eight bytes at any alignment.  All eight are loaded before any is
// stored, so the two ranges may overlap: `to` receives `from`'s old bytes.
inline void copy8(uint8_t *to, const uint8_t *from) {
    uint64_t v;
    std::memcpy(&v, from, sizeof v);
    std::memcpy(to, &v, sizeof v);
}

}  // namespace qrv

#endif  // QRV_CODEC_MEMORY_ACCESS_H
