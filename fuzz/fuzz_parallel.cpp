// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fuzz_parallel - the parallel compressor against the sequential loop.
//
// Input layout:
//   byte 0        level
//   byte 1        bits 0-1: mode (3 counts as 2); bits 2-4: threads - 1;
//                 bit 5: blocks (a block size follows); bit 6: the data is
//                 the rest repeated, each copy with one byte changed, up to
//                 kMaxData (long inputs from short ones); bit 7: reads of
//                 odd sizes
//   2 bytes       warm-up (0 to 4,095)
//   2 bytes       overlap (0 to 4,095)
//   2 bytes       segment size beyond warm-up + overlap + 1
//   3 bytes       only with bit 5: the block size - 1
//   the rest      the data
//
// Small warm-ups, overlaps and segments make stitch points rare or absent,
// so the run crosses boundaries both ways: stitched, and with the earlier
// parse carrying on.  Checked: the stream equals compress_sequential's for
// the same data, level, mode and block size, byte for byte; the statistics
// add up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "qrv_parallel.h"

namespace {

constexpr std::size_t kMaxData = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qrv::fuzz::InputReader in(data, size);
    qrv::parallel::Settings s;
    s.level = in.byte();
    const unsigned control = in.byte();
    s.flags = static_cast<std::uint16_t>((control & 3) * 8);
    s.threads = 1 + ((control >> 2) & 7);
    s.warmup = in.word() % 4096;
    s.overlap = in.word() % 4096;
    s.segment_size = s.warmup + s.overlap + 1 + in.word();
    if (control & 0x20) s.block_size = 1 + (in.word() | (std::uint64_t{in.byte()} << 16));
    std::vector<std::uint8_t> bytes = in.rest(kMaxData);
    if ((control & 0x40) && !bytes.empty()) {
        const std::vector<std::uint8_t> unit = bytes;
        for (std::size_t copy = 1; bytes.size() + unit.size() <= kMaxData; ++copy) {
            bytes.insert(bytes.end(), unit.begin(), unit.end());
            bytes[bytes.size() - 1 - (copy * 7919) % unit.size()] ^=
                static_cast<std::uint8_t>(copy);
        }
    }
    if (bytes.size() > kMaxData) bytes.resize(kMaxData);

    const std::vector<std::uint8_t> want =
        qrv::parallel::compress_sequential(bytes, s.flags, s.level, s.block_size);
    std::vector<std::uint8_t> got;
    qrv::parallel::Statistics stats;
    std::size_t at = 0;
    std::size_t step = 0;
    const bool ok = qrv::parallel::compress_stream(
        s,
        [&](std::uint8_t *buffer, std::size_t wanted) {
            std::size_t n = wanted < bytes.size() - at ? wanted : bytes.size() - at;
            if ((control & 0x80) && n > 1) n = 1 + (++step * 4099) % n;
            if (n != 0) std::memcpy(buffer, bytes.data() + at, n);
            at += n;
            return n;
        },
        [&](const std::uint8_t *p, std::size_t n) {
            got.insert(got.end(), p, p + n);
            return true;
        },
        &stats);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(got == want);
    FUZZ_CHECK(stats.input_bytes == bytes.size());
    FUZZ_CHECK(stats.stitched + stats.carried_on == stats.boundaries);
    return 0;
}
