// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fuzz_parallel - libqrv_parallel, through its C interface, against the
// sequential loop.
//
// Input layout:
//   byte 0        level
//   byte 1        bits 0-1: mode (3 counts as 2); bits 2-4: threads - 1;
//                 bit 5: blocks (a block size follows); bit 6: the data is
//                 the rest repeated, each copy with one byte changed, up to
//                 kMaxData (long inputs from short ones); bit 7: the
//                 reader and writer form with reads of odd sizes, else the
//                 push and pull form with rooms of odd sizes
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
#include "parallel_internal.h"
#include "qrv_parallel.h"

namespace {

constexpr std::size_t kMaxData = 1 << 16;

}  // namespace

struct Reader {
    const std::vector<std::uint8_t> &bytes;
    std::size_t at = 0;
    std::size_t step = 0;
    std::vector<std::uint8_t> got{};

    static int read(void *context, std::uint8_t *buffer, std::size_t wanted, std::size_t *size) {
        Reader &r = *static_cast<Reader *>(context);
        std::size_t n = wanted < r.bytes.size() - r.at ? wanted : r.bytes.size() - r.at;
        if (n > 1) n = 1 + (++r.step * 4099) % n;
        if (n != 0) std::memcpy(buffer, r.bytes.data() + r.at, n);
        r.at += n;
        *size = n;
        return 0;
    }
    static int write(void *context, const std::uint8_t *p, std::size_t n) {
        Reader &r = *static_cast<Reader *>(context);
        r.got.insert(r.got.end(), p, p + n);
        return 0;
    }
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qrv::fuzz::InputReader in(data, size);
    const unsigned level = in.byte();
    const unsigned control = in.byte();
    const unsigned flags = (control & 3) * 8 & CODEC_MODE_MASK;
    const unsigned threads = 1 + ((control >> 2) & 7);
    qrv::parallel::Tuning tuning;
    tuning.warmup = in.word() % 4096;
    tuning.overlap = in.word() % 4096;
    tuning.segment_size = tuning.warmup + tuning.overlap + 1 + in.word();
    std::size_t block_size = 2147483647;
    if (control & 0x20) block_size = 1 + (in.word() | (std::size_t{in.byte()} << 16));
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

    const std::vector<std::uint8_t> want = qrv::parallel::compress_sequential(
        bytes, static_cast<std::uint16_t>(flags), static_cast<std::uint16_t>(level), block_size);
    const qrv_parallel_options options{sizeof options, threads, 0};
    qrv_parallel_pool *pool = nullptr;
    FUZZ_CHECK(qrv_parallel_pool_create(&options, &pool) == QRV_OK);
    qrv_parallel_cstream *stream = nullptr;
    FUZZ_CHECK(qrv_parallel_cstream_create(pool, block_size, level, flags, 0, &stream) == QRV_OK);
    FUZZ_CHECK(qrv::parallel::set_tuning(stream, tuning) == QRV_OK);
    Reader r{bytes};
    if (control & 0x80) {
        FUZZ_CHECK(qrv_parallel_compress_callbacks(stream, Reader::read, Reader::write, &r) ==
                   QRV_OK);
    } else {
        // The whole input pushed, pulled into rooms of odd sizes.
        const std::uint8_t *src = bytes.data();
        std::size_t left = bytes.size();
        std::vector<std::uint8_t> room(70000);
        for (std::size_t step = 1;; ++step) {
            std::uint8_t *dst = room.data();
            std::size_t n = 1 + (step * 4099) % room.size();
            const std::size_t given = n;
            const int result = qrv_parallel_compress_stream(stream, &src, &left, &dst, &n, 1);
            FUZZ_CHECK(result == QRV_OK || result == QRV_PARALLEL_NEED_ROOM);
            r.got.insert(r.got.end(), room.data(), room.data() + (given - n));
            if (result == QRV_OK) break;
        }
        FUZZ_CHECK(left == 0);
    }
    const qrv::parallel::Statistics stats = qrv::parallel::statistics(stream);
    qrv_parallel_cstream_free(stream);
    qrv_parallel_pool_free(pool);
    FUZZ_CHECK(r.got == want);
    FUZZ_CHECK(stats.input_bytes == bytes.size());
    FUZZ_CHECK(stats.stitched + stats.carried_on == stats.boundaries);
    return 0;
}
