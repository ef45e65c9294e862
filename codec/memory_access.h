// memory_access.h - byte order and unaligned access, in one place.
//
// Every multi-byte load or store the engines make of the work area, the
// caller's buffers or the compressor's stage goes through these helpers.
// memcpy keeps them free of alignment and aliasing assumptions; on a host of
// the matching byte order each compiles to one plain move, on the other to a
// move and a byte swap.  (Single bytes and whole runs are plain indexing and
// memcpy at the call sites.)
#ifndef QRV_CODEC_MEMORY_ACCESS_H
#define QRV_CODEC_MEMORY_ACCESS_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "compiler.h"

namespace qrv {

inline uint16_t swap16(uint16_t v) {
    return static_cast<uint16_t>(v << 8 | v >> 8);
}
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
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = swap16(v);
    return v;
}
inline void store_le16(uint8_t *p, uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) v = swap16(v);
    std::memcpy(p, &v, sizeof v);
}
inline uint64_t load_le64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = swap64(v);
    return v;
}
inline void store_le64(uint8_t *p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = swap64(v);
    std::memcpy(p, &v, sizeof v);
}

// Big-endian: the stream, whose bits run from the most significant bit of
// each byte down, read and written 64 bits at a time.  store_be64 is forced
// inline: it is the whole of every put of the compressor's bit writer.
inline uint64_t load_be64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = swap64(v);
    return v;
}
QRV_INLINE void store_be64(uint8_t *p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = swap64(v);
    std::memcpy(p, &v, sizeof v);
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
