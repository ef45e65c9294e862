// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parallel_internal.h - the knobs of libqrv_parallel that its own tests, fuzz
// target and benchmark turn: the segment, warm-up and overlap sizes, a run's
// statistics, refused thread starts, and the sequential reference loop.
// Not installed and not exported from the shared library (link the archive).
#ifndef QRV_PARALLEL_INTERNAL_H
#define QRV_PARALLEL_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "parallel_compressor.h"
#include "qrv_parallel.h"

namespace qrv::parallel {

struct Tuning {
    std::size_t segment_size = 0;  // 0: the library's choice
    std::size_t warmup = 8192;
    std::size_t overlap = 8192;
};

// Sets the sizes for the stream's next streams; QRV_ERROR_INVALID_ARGUMENT in
// the middle of a stream.
int set_tuning(qrv_parallel_cstream *stream, const Tuning &tuning);

// What the stream's current or last stream did.
Statistics statistics(const qrv_parallel_cstream *stream);

// The threads of a pool, for the parallel decompressor's internal interface
// (qrvdemo's part-by-part restore).
WorkerPool &worker_pool(qrv_parallel_pool *pool);

// Pools created from now on may start at most `threads` threads, as if the
// system refused the next (and a restore's writer thread is refused after
// its pool's); negative: no limit.
void limit_thread_starts(int threads);

}  // namespace qrv::parallel

#endif  // QRV_PARALLEL_INTERNAL_H
