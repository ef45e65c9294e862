// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv_parallel.h - compression on several threads, byte for byte the stream
// that one codec_compress caller writes.
//
// The reference is the compression loop of qrvdemo: the input cut into
// blocks of `block_size` bytes (the last one shorter, and empty when the
// input's length is a multiple of the block size), each block fed to one work
// area in pieces of 8,192 bytes and closed by an end-of-block call.
// `compress_sequential` is that loop; `compress` and `compress_stream` write
// the same bytes using several threads.
//
// Two kinds of parallel work.  Blocks are independent: a block ended without
// CODEC_KEEP_HISTORY codes the same whatever came before it, so whole blocks
// are compressed on separate work areas at once and joined in order.  One
// large block is cut into segments, each compressed from a little before its
// start (the warm-up) to a little past its end (the overlap) by a fresh
// engine; neighbouring parses are joined at the first position where they are
// proven to agree from then on (docs/parallel-compression.md gives the
// proof), and where no such position exists the earlier parse simply goes on
// through the next segment.
//
// The codec itself stays free of threads and allocation; this component owns
// both.  Memory in flight is bounded: a few segments per thread, never the
// whole input.
#ifndef QRV_PARALLEL_H
#define QRV_PARALLEL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qrv::parallel {

struct Settings {
    // Passed to every codec_compress call as the tool passes them.  With
    // CODEC_KEEP_HISTORY or CODEC_END_WHEN_FULL among the flags the blocks
    // are not independent of each other or of the room, and the work runs on
    // one thread.
    std::uint16_t flags = 0x10;  // CODEC_MODE_2
    std::uint16_t level = 7;
    std::uint64_t block_size = 2147483647;  // at least 1
    unsigned threads = 0;                   // 0: the online processors
    // Bytes of job buffers in flight at most (each queued or running job's
    // input and the output buffer it starts with, and the parse being
    // joined); at least one job always runs.  0: two segments per thread and
    // 16 MiB.
    std::size_t memory_limit = 0;
    // The expected input size, when known: a smaller input gets smaller
    // segments (down to 256 KiB), four for each thread.  0: unknown.
    std::uint64_t size_hint = 0;
    // 0: 1 MiB, or less for a small size_hint.  Otherwise the segment size,
    // at least warmup + overlap + 1.
    std::size_t segment_size = 0;
    std::size_t warmup = 8192;   // bytes a segment's parse starts before the segment
    std::size_t overlap = 8192;  // bytes it goes past the segment's end
};

// What a run did, for the benchmark and the tests.
struct Statistics {
    std::uint64_t input_bytes = 0;
    std::uint64_t blocks = 0;
    std::uint64_t segments = 0;          // pieces of work (whole blocks count one each)
    std::uint64_t boundaries = 0;        // segment boundaries inside blocks
    std::uint64_t stitched = 0;          // boundaries joined in the first overlap
    std::uint64_t carried_on = 0;        // boundaries where the earlier parse went on
    std::uint64_t bytes_compressed = 0;  // input bytes fed to engines, all threads
    std::uint64_t stitch_distance = 0;   // sum over stitches of (stitch point - warm-up start)
    std::size_t peak_buffer_bytes = 0;   // the most that memory_limit counted at once
    unsigned threads = 0;                // asked for; after a run, the most that ran (at least 1)
    // Starting a thread failed (errno-style code in thread_start_error): the
    // run went on with the threads it had, or on the calling thread alone.
    bool thread_start_failed = false;
    int thread_start_error = 0;
    // An allocation failed: compress_stream stopped and returned false.
    bool out_of_memory = false;
};

// Reads up to `size` bytes into `buffer`; 0 only at the end of the input (or
// after an error, which the caller of compress_stream keeps track of).  Every
// read asks for a whole number of 8,192-byte pieces from the current block's
// start on (or for the rest of the block), so a caller that splits them into
// pieces reads exactly where the tool's sequential loop reads.
using ReadFunction = std::function<std::size_t(std::uint8_t *buffer, std::size_t size)>;
// Takes the next compressed bytes; false stops the run (compress_stream then
// returns false after its threads have ended).
using WriteFunction = std::function<bool(const std::uint8_t *data, std::size_t size)>;

// Compresses everything `read` delivers and writes the stream through `write`.
// Returns false when a write refused or memory ran out (statistics then tell
// which).  Threads are started as work arrives, so an input that makes one
// piece of work runs on the calling thread alone; a thread that cannot be
// started leaves the work to those that run, or to the calling thread.
bool compress_stream(const Settings &settings, const ReadFunction &read, const WriteFunction &write,
                     Statistics *statistics = nullptr);

// The whole input at once.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input, const Settings &settings,
                                   Statistics *statistics = nullptr);

// The reference: the tool's sequential loop, on one work area.
std::vector<std::uint8_t> compress_sequential(std::span<const std::uint8_t> input,
                                              std::uint16_t flags, std::uint16_t level,
                                              std::uint64_t block_size);

// The online processors (at least 1).
unsigned online_processors();

}  // namespace qrv::parallel

#endif  // QRV_PARALLEL_H
