// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parallel_compressor.h - the parallel compressor's engine: a pool of worker
// threads and one compression run over it, resumable, writing byte for byte
// the stream that one codec_compress caller writes.
//
// The reference is the compression loop of qrvdemo: the input cut into
// blocks of `block_size` bytes (the last one shorter, and empty when the
// input's length is a multiple of the block size), each block fed to one work
// area in pieces of kPieceSize bytes (piece_stream.h) and closed by an
// end-of-block call.
// `compress_sequential` is that loop; a `Compression` writes the same bytes
// using the pool's threads.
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
// whole input.  This is the library's inside: its users see qrv_parallel.h,
// the tests reach the knobs below through parallel_internal.h.
#ifndef QRV_PARALLEL_COMPRESSOR_H
#define QRV_PARALLEL_COMPRESSOR_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "piece_stream.h"

namespace qrv::parallel {

struct CompressionSettings {
    // Passed to every codec_compress call as the tool passes them.  With
    // CODEC_KEEP_HISTORY or CODEC_END_WHEN_FULL among the flags the blocks
    // are not independent of each other or of the room, and the work runs on
    // the calling thread alone.
    std::uint16_t flags = kDefaultMode;
    std::uint16_t level = kDefaultLevel;
    std::uint64_t block_size = 2147483647;  // at least 1
    // Bytes of job buffers in flight at most (each queued or running job's
    // input and the output buffer it starts with, the parse being joined,
    // the joined jobs kept for reuse and the output not yet delivered); at
    // least one job always runs.  0: two
    // segments per thread and 16 MiB.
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
    // Job input and output buffers allocated; the other jobs reused those of
    // jobs already joined.
    std::uint64_t buffer_allocations = 0;
    unsigned threads = 0;
};

// Where a run's input comes from.  pull() stores up to `size` bytes at
// `buffer`; what it returns says how it went.  A count above `size` is the
// source's fault and ends the run (it is never trusted).
struct Pull {
    enum Kind { bytes, end, wait, failed } kind;
    std::size_t count;  // for bytes: how many (at least 1)
    int error;          // for failed: the result the run ends with
};
using Source = std::function<Pull(std::uint8_t *buffer, std::size_t size)>;
// Takes the next compressed bytes; false stops the run with
// QRV_PARALLEL_ERROR_WRITE.
using WriteFunction = std::function<bool(const std::uint8_t *data, std::size_t size)>;

struct Job;

// Threads started once and reused by every run given the pool; runs from
// several threads may share it, compressions and restores alike.  Jobs are
// run in the order they are submitted; tasks (the parallel decompressor's)
// too, the urgent ones first.
class WorkerPool {
  public:
    // Starts up to `threads` threads (at least 1); fewer when the system
    // refuses more, and std::system_error when it refuses the first.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }
    void submit(Job *job);
    // A task that reports its own end and catches its own exceptions (a
    // std::packaged_task, say).
    void submit(std::function<void()> task, bool urgent);
    void wait(const Job &job);
    bool done(const Job &job);
    // Takes the job out of the queue, or waits for it to end when it runs.
    void withdraw(Job *job);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    std::deque<Job *> queue_;
    std::deque<std::function<void()>> urgent_tasks_, tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// One compression: everything its source delivers, as one stream.
// advance() goes as far as it can: it returns kOutput when compressed bytes
// wait in output() (deliver them, then call again), kNeedInput when the
// source said `wait` and nothing else can be done without more input, kDone
// when the stream is complete, or a negative result after which the run is
// over.  It waits for the pool only when it cannot take more input (the
// memory limit or the end of the input).  Runs whose WriteFunction is given
// write through it instead and never return kOutput.
class Compression {
  public:
    static constexpr int kDone = 0;
    static constexpr int kOutput = 1;
    static constexpr int kNeedInput = 2;

    Compression(WorkerPool &pool, const CompressionSettings &settings,
                WriteFunction write = nullptr);
    ~Compression();
    Compression(const Compression &) = delete;
    Compression &operator=(const Compression &) = delete;

    int advance(const Source &source);
    // The compressed bytes not yet delivered, and their taking.
    std::span<const std::uint8_t> output() const;
    void consume(std::size_t n);
    const Statistics &statistics() const;

    struct State;  // the run's inside (parallel_compressor.cpp)

  private:
    std::unique_ptr<State> state_;
};

// The reference: the tool's sequential loop, on one work area.
std::vector<std::uint8_t> compress_sequential(std::span<const std::uint8_t> input,
                                              std::uint16_t flags, std::uint16_t level,
                                              std::uint64_t block_size);

// Whether a run that has started `started` threads may start one more: false
// only where the tests limit thread starts (parallel_internal.h).
bool thread_start_allowed(unsigned started);

// The processors this process may run on (at least 1).
unsigned available_processors();

}  // namespace qrv::parallel

#endif  // QRV_PARALLEL_COMPRESSOR_H
