// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fuzz_parallel_decompress - the parallel decoder against the sequential
// restore loop.
//
// Input layout:
//   byte 0        bits 0-3: threads - 1; bits 4-6: range size 128 << n bytes
//   byte 1        bit 0: the rest is data to compress first (at level byte 2,
//                 mode bits 1-2, blocks of 1,000 bytes with bit 3, kept
//                 history with bit 4), then damaged: bit 5 cuts the stream
//                 at a position from the next two bytes, bit 6 flips a bit at
//                 one, bit 7 repeats it as a second container; without bit 0
//                 the rest is the stream as it is
//   the rest      data or stream
//
// Small ranges make the decoder look for starts, join and carry on over and
// over; raw streams and damage reach every way a stream can end.  Checked:
// the same output bytes and the same result (accepted or not).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "parallel_compressor.h"
#include "parallel_decompressor.h"

namespace {

constexpr std::size_t kMaxData = 1 << 16;
constexpr std::uint8_t kMagic[4] = {'q', 'O', 'r', 'V'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qrv::fuzz::InputReader in(data, size);
    const unsigned first = in.byte();
    const unsigned control = in.byte();
    qrv::parallel::DecompressSettings s;
    s.threads = 1 + (first & 15);
    s.range_size = std::size_t{128} << ((first >> 4) & 7);
    std::vector<std::uint8_t> stream;
    if (control & 1) {
        const auto level = static_cast<std::uint16_t>(in.byte());
        const unsigned cut = in.word();
        const unsigned flip = in.word();
        const std::vector<std::uint8_t> input = in.rest(kMaxData);
        std::uint16_t flags = static_cast<std::uint16_t>(((control >> 1) & 3) * 8);
        if (control & 0x10) flags |= 0x04;  // CODEC_KEEP_HISTORY
        stream = qrv::parallel::compress_sequential(input, flags, level,
                                                    (control & 8) ? 1000 : 2147483647);
        if ((control & 0x40) && !stream.empty())
            stream[flip % stream.size()] ^= static_cast<std::uint8_t>(1u << (flip >> 13));
        if (control & 0x80) {
            const std::vector<std::uint8_t> again = stream;
            stream.insert(stream.end(), kMagic, kMagic + 4);
            stream.insert(stream.end(), again.begin(), again.end());
        }
        if ((control & 0x20) && cut < stream.size()) stream.resize(cut);
    } else {
        stream = in.rest(kMaxData);
    }
    const qrv::parallel::Restored want = qrv::parallel::decompress_sequential(stream);
    qrv::parallel::DecompressStatistics stats;
    const qrv::parallel::Restored got = qrv::parallel::decompress(stream, s, &stats);
    FUZZ_CHECK(got.complete == want.complete);
    FUZZ_CHECK(got.bytes == want.bytes);
    FUZZ_CHECK(stats.joined + stats.carried_on <= stats.ranges);
    return 0;
}
