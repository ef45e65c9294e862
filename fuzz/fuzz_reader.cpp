// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fuzz_reader - the library's resumable reader over any bytes, against its
// one-call forms.
//
// Input layout:
//   byte 0     seed of the cuts: the source pieces (0 to 9 bytes) and rooms
//              (0 to 5 bytes) that the reader is fed
//   byte 1     bit 0: read as a container (else as a bare stream); bit 1:
//              the magic "qOrV" is put in front of the data
//   the rest   the data
// Checked: read in pieces, a container gives qrv_read_container's verdict and
// exactly its output; a bare stream gives qrv_decompress_buffer's verdict,
// its output when whole, and otherwise output that begins with the whole
// blocks' output.  No call takes more source or fills more room than given,
// and every run ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qrvlib.h"

namespace {

constexpr std::size_t kMaxOutput = std::size_t{1} << 22;

void check(bool ok) {
    if (!ok) std::abort();
}

// A small deterministic generator for the cuts.
struct Cuts {
    std::uint32_t state;
    unsigned next(unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
    if (size < 2) return 0;
    Cuts cuts{input[0] * 2654435761u + 1};
    const bool container = (input[1] & 1) != 0;
    std::vector<std::uint8_t> data;
    static const char magic[] = QRV_CONTAINER_MAGIC;
    if (input[1] & 2) data.assign(magic, magic + QRV_CONTAINER_MAGIC_SIZE);
    data.insert(data.end(), input + 2, input + size);

    static unsigned char work[CODEC_WORK_AREA_SIZE];
    static std::uint8_t whole[kMaxOutput];
    std::size_t whole_size = 0;
    const int want = container ? qrv_read_container(data.data(), data.size(), whole, sizeof whole,
                                                    &whole_size, work, sizeof work)
                               : qrv_decompress_buffer(data.data(), data.size(), whole,
                                                       sizeof whole, &whole_size, work);
    if (want == QRV_ERROR_OUTPUT_TOO_SMALL) return 0;

    qrv_reader reader;
    check(qrv_reader_init(&reader, container ? QRV_READ_CONTAINER : QRV_READ_STREAM, work,
                          sizeof work) == QRV_OK);
    std::vector<std::uint8_t> pieces;
    std::size_t at = 0;
    std::size_t piece_end = 0;
    int result = QRV_NEED_INPUT;
    // Every call takes source, delivers output or finishes, within a bound.
    for (std::size_t calls = 0;; ++calls) {
        check(calls < 64 * (data.size() + kMaxOutput) + 64);
        if (at == piece_end)
            piece_end = at + std::min<std::size_t>(cuts.next(10), data.size() - at);
        std::uint8_t room[5];
        const std::size_t room_size = cuts.next(6);
        std::size_t used = 0;
        std::size_t made = 0;
        result = qrv_read(&reader, data.data() + at, piece_end - at, &used, room, room_size, &made,
                          piece_end == data.size() ? 1 : 0);
        check(used <= piece_end - at && made <= room_size);
        at += used;
        pieces.insert(pieces.end(), room, room + made);
        if (pieces.size() > kMaxOutput) return 0;  // beyond what the one call kept
        if (result == QRV_NEED_INPUT) {
            check(at == piece_end && piece_end != data.size());
        } else if (result != QRV_NEED_OUTPUT) {
            break;
        }
    }
    check(result == want);
    if (container || want == QRV_OK) {
        check(pieces.size() == whole_size);
    } else {
        check(pieces.size() >= whole_size);
    }
    check(whole_size == 0 || std::memcmp(pieces.data(), whole, whole_size) == 0);
    return 0;
}
