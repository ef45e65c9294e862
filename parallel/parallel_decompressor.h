// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parallel_decompressor.h - restoring one stream on several threads, byte for
// byte and result for result what the sequential restore loop gives.
//
// The reference is the restore loop of qrvdemo on the stream after a
// container's magic: blocks decoded one after the other on one work area,
// the history running on across blocks, a magic right after an end marker
// starting the next container (joined containers), and the stream accepted
// only when its last byte completes an end marker.  `decompress_sequential`
// is that loop; `decompress` gives the same bytes and the same result using
// several threads, on intact, damaged and hostile streams alike.
//
// The stream is cut into ranges of a few MB.  Each range is decoded on its
// own from a start found by parsing from its first bits, with the unknown
// history before it as placeholders ("byte i of the window before this
// range").  A range's work is taken only where the true parse, coming from
// the range before, stands at that start at a token boundary; elsewhere the
// true parse goes on through the range itself.  Placeholders are resolved
// through the window each range hands to the next, composed in order.
// docs/parallel-decompression.md gives the argument.
#ifndef QRV_PARALLEL_DECOMPRESSOR_H
#define QRV_PARALLEL_DECOMPRESSOR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "format.h"

namespace qrv::parallel {

class WorkerPool;

// None of the functions below lets an exception out: memory that cannot be
// had ends the run with `out_of_memory` set, and threads that cannot be
// started mean fewer threads (with none, the calling thread does all the
// work), never other bytes.
struct DecompressSettings {
    // The pool to decode on (shared with other runs); null: one of `threads`
    // threads for the run.
    WorkerPool *pool = nullptr;
    unsigned threads = 0;        // without a pool; 0: the online processors
    std::size_t range_size = 0;  // stream bytes per range; 0: 2 MiB (at least 64)
    // Ranges decoded ahead of the one being joined, at most; 0: two a thread.
    std::size_t ranges_in_flight = 0;
    // decompress_part only: stop after an end marker that a container magic
    // follows (PartResult::container), so that the caller can look at the
    // next container before any of it is decoded.
    bool stop_at_container = false;
    // A container magic right after an end marker starts the next container,
    // as in the restore loop; false: it is read as stream bits, as
    // qrv_decompress_buffer reads it.
    bool follow_containers = true;
};

// What a run did, for the benchmark and the tests.
struct DecompressStatistics {
    std::uint64_t ranges = 0;
    std::uint64_t joined = 0;         // ranges whose own decoding was taken
    std::uint64_t carried_on = 0;     // ranges the true parse went on through
    std::uint64_t no_start = 0;       // ranges where no start was found
    std::uint64_t carried_bits = 0;   // stream bits decoded by the joining thread
    std::uint64_t by_codec = 0;       // stretches taken that the codec decoded in part
    std::uint64_t codec_refused = 0;  // stretches where it found no boundary to hand back at
    std::uint64_t output_bytes = 0;
    std::size_t peak_values = 0;  // most output values held at once (2 bytes each)
    unsigned threads = 0;         // workers decoding (0: the calling thread alone)
    bool writer_thread = false;   // the output was written by a thread of its own
};

// How a restore ended.
struct DecompressResult {
    bool complete = false;       // the last byte of the stream completed an end marker
    bool written = true;         // false when the write function refused
    bool out_of_memory = false;  // the run stopped: memory could not be had
    std::uint64_t output_bytes = 0;
};

using DecompressWriteFunction = std::function<bool(const std::uint8_t *data, std::size_t size)>;

// The stream after a container's first magic, decoded from `history` (2,048
// bytes, oldest first; null: zeros, as after codec_init), its output handed
// to `write` in order.
DecompressResult decompress_stream(std::span<const std::uint8_t> stream,
                                   const DecompressSettings &settings,
                                   const DecompressWriteFunction &write,
                                   const std::uint8_t *history = nullptr,
                                   DecompressStatistics *statistics = nullptr);

// A stream that does not fit in memory, one part at a time.  `part` holds the
// stream from bit `first_bit` (0 to 7) of its first byte on, where the true
// parse stands at a token boundary (`ended`: right after an end marker, no
// magic after it) with `history` (2,048 bytes, oldest first; null: zeros)
// before it.  Short of the `last` part, decoding stops at a token boundary
// some 64 KiB before the part's end (or before a token that runs past it):
// the next part starts at byte end_bit / 8, bit end_bit % 8, with `window`
// and `ended`.  A last part that ends inside a token stops before it (`cut`):
// the codec, started there (decoder_start_at) with the window, decodes the
// rest as the restore loop does.
struct PartResult {
    std::uint64_t end_bit = 0;  // in the part
    bool ended = false;
    bool cut = false;
    bool complete = false;  // the last part: its last byte completed an end marker
    // Stopped (stop_at_container) at end_bit, a byte boundary right after an
    // end marker, with the magic of the next container at end_bit / 8.
    bool container = false;
    std::uint64_t end_markers = 0;  // read in this part
    bool written = true;
    // The part stopped: memory could not be had; nothing else is valid.
    bool out_of_memory = false;
    std::uint64_t output_bytes = 0;
    std::uint8_t window[fmt::kWindowSize];
};
PartResult decompress_part(std::span<const std::uint8_t> part, unsigned first_bit, bool ended,
                           bool last, const std::uint8_t *history,
                           const DecompressSettings &settings, const DecompressWriteFunction &write,
                           DecompressStatistics *statistics = nullptr);

// The output of the token at `bit` that the stream's end cuts off (a last
// part's `cut`), as the codec gives it, started there with `window` (2,048
// bytes, oldest first): what the restore loop drains.  Throws std::bad_alloc.
std::vector<std::uint8_t> cut_token_output(std::span<const std::uint8_t> stream, std::uint64_t bit,
                                           const std::uint8_t *window);

// The same, into memory.
struct Restored {
    std::vector<std::uint8_t> bytes;
    bool complete = false;
};
Restored decompress(std::span<const std::uint8_t> stream, const DecompressSettings &settings,
                    DecompressStatistics *statistics = nullptr,
                    const std::uint8_t *history = nullptr);

// The reference: the tool's restore loop on one work area.
DecompressResult decompress_sequential_stream(std::span<const std::uint8_t> stream,
                                              const DecompressWriteFunction &write,
                                              const std::uint8_t *history = nullptr);
Restored decompress_sequential(std::span<const std::uint8_t> stream,
                               const std::uint8_t *history = nullptr);

}  // namespace qrv::parallel

#endif  // QRV_PARALLEL_DECOMPRESSOR_H
