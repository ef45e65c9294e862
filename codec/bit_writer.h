// bit_writer.h - the compressor's output bits, most significant bit first.
//
// Bits collect in a 64-bit accumulator and leave it four whole bytes at a
// time; only completed bytes are ever stored, so the writer never writes a
// byte the plain one-byte-at-a-time writer would not.  Between calls the
// partial byte lives in the work area as `comp_bit_accum` / `comp_bit_free`.
#ifndef QRV_CODEC_BIT_WRITER_H
#define QRV_CODEC_BIT_WRITER_H

#include <cstdint>

#include "work_area.h"

namespace qrv {

struct BitWriter {
    uint64_t acc = 0;    // the low `pending` bits are unstored output; higher bits are junk
    unsigned pending = 0;  // unstored bits, below 32 between puts
    uint8_t *out = nullptr;  // where the next stored byte goes

    // Resumes a partial byte of `8 - bit_free` bits held from its top bit down.
    void resume(uint8_t *dst, uint8_t bit_accum, uint8_t bit_free) {
        out = dst;
        pending = 8u - bit_free;
        acc = bit_accum >> bit_free;
    }

    // Appends the low `count` bits of `value` (count at most 17).
    inline __attribute__((always_inline)) void put(uint32_t value, unsigned count) {
        acc = (acc << count) | value;
        pending += count;
        if (pending >= 32) {
            pending -= 32;
            wa::store_be32(out, static_cast<uint32_t>(acc >> pending));
            out += 4;
        }
    }

    // Where the next byte would be stored if every completed byte were stored now.
    uint8_t *cursor() const { return out + pending / 8; }

    // Stores every completed byte; fewer than 8 bits stay.
    void store_whole_bytes() {
        while (pending >= 8) {
            pending -= 8;
            *out++ = static_cast<uint8_t>(acc >> pending);
        }
    }

    // Fills the partial byte with zero bits and stores everything.
    void pad_and_store() {
        if (pending % 8 != 0) put(0, 8 - pending % 8);
        store_whole_bytes();
    }

    // The partial byte in the work area's form: bits from the top down, zeros below.
    uint8_t partial_byte() const { return static_cast<uint8_t>(acc << (8 - pending)); }
    uint8_t free_bits() const { return static_cast<uint8_t>(8 - pending); }
};

}  // namespace qrv

#endif  // QRV_CODEC_BIT_WRITER_H
