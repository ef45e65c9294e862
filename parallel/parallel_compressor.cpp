// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parallel_compressor.cpp - blocks and segments on a pool of threads, joined
// in order into the stream of the sequential loop.
//
// The calling thread reads the input, cuts it into pieces of work (a whole
// block, or a segment of a large block with its warm-up and overlap), hands
// them to the workers and joins their results in input order, writing as it
// goes; at most `window` pieces are in flight.  A worker compresses its piece
// on its own work area in the tool's pieces (piece_stream.h) and, for a segment,
// walks its own output to record, over the stretches it shares with its
// neighbours, where its parse stood at a scan point and what it inserted.
// Joining a segment to the parse before it looks for the first stitch point
// (find_stitch); the earlier parse's bits up to it and the later parse's bits
// from it are appended to the output with a shifting copy.  Without a stitch
// point the earlier parse, whose work area is kept for this, goes on over the
// next segment's bytes and the later parse is dropped.
//
// A job whose output has been joined is kept, with its buffers, work area and
// records, for the next piece of work (JobPool), so that a run allocates
// buffers only while its first jobs fill the threads.
//
// Blocks too short to be cut into segments are batched: one job compresses
// as many whole blocks as make about a segment of output, one after another
// on its work area, so that a small -b costs the threads no more hand-overs
// than the default does.
#include "parallel_compressor.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

#include "compressor_state.h"
#include "parallel_internal.h"
#include "parse_walker.h"
#include "piece_stream.h"
#include "qrv_parallel.h"
#include "qrvlib.h"
#include "stitch.h"

namespace qrv::parallel {

namespace {

// The tool's buffers: a piece of input and the room one call gets for it.
constexpr std::size_t kPiece = kPieceSize;
constexpr std::uint16_t kRoom = kPieceRoom;
constexpr std::size_t kSlack = 8;  // readable bytes past the output, for the walker
constexpr std::uint16_t kOrderedFlags = CODEC_KEEP_HISTORY | CODEC_END_WHEN_FULL;
// Segments of 1 MiB keep a score of jobs in flight per thread within the
// default memory limit, so that one slow segment at the head of the order
// does not leave the threads idle, at 1.6 % of extra work for the warm-up and
// the overlap (parallel_bench: 8 threads on one block, 7x with 1 MiB against
// 4.4x with 4 MiB segments).
constexpr std::size_t kDefaultSegment = std::size_t{1} << 20;
constexpr std::size_t kSmallestAutoSegment = std::size_t{256} << 10;
// Beyond two segments a thread, the default memory limit.
constexpr std::size_t kDefaultMemorySlack = std::size_t{16} << 20;

// A work area of its own for one parse, initialised, on which the codec runs.
struct OwnedWorkArea {
    alignas(16) std::uint8_t work_area[CODEC_WORK_AREA_SIZE];
    OwnedWorkArea() { codec_init(work_area); }
};

// A growing output buffer that does not clear what it has not written.  It
// starts at half the input and grows by half, never past `ceiling`, the most
// the input being fed can need: compressible input never takes the room that
// incompressible input would.
struct GrowingOutput {
    std::unique_ptr<std::uint8_t[]> data;  // the bytes from `dropped` on
    std::size_t size = 0;                  // of them
    std::size_t capacity = 0;
    std::size_t ceiling = 0;
    std::uint64_t dropped = 0;  // bytes before data[0], written out already

    std::uint64_t end() const { return dropped + size; }
    // Lets go of the bytes before byte `keep_from`, moving the rest to the
    // front of the buffer, which is kept for the bytes to come.
    void drop_before(std::uint64_t keep_from) {
        const auto n = static_cast<std::size_t>(keep_from - dropped);
        std::memmove(data.get(), data.get() + n, size - n + kSlack);
        size -= n;
        dropped = keep_from;
    }

    // Room for `extra` more bytes; true when that took a new buffer.
    bool reserve(std::size_t extra) {
        if (size + extra + kSlack <= capacity) return false;
        const std::size_t wanted =
            std::max(size + extra + kSlack, std::min(capacity + capacity / 2 + extra, ceiling));
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
        if (size != 0) std::memcpy(grown.get(), data.get(), size);
        data = std::move(grown);
        capacity = wanted;
        return true;
    }
};

// A job's input: a buffer that is not cleared before it is written, and
// stays with its job when the job is reused (JobPool).
struct Bytes {
    std::unique_ptr<std::uint8_t[]> p;
    std::size_t size = 0;
    std::size_t capacity = 0;

    std::uint8_t *data() { return p.get(); }
    const std::uint8_t *data() const { return p.get(); }
    // Room for n bytes, keeping the ones held; true when that took a new
    // buffer.
    bool reserve(std::size_t n) {
        if (n <= capacity) return false;
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        if (size != 0) std::memcpy(grown.get(), p.get(), size);
        p = std::move(grown);
        capacity = n;
        return true;
    }
};

// A point from which a walk can start: a scan point and the bit offset of the
// token there.
struct SyncPoint {
    std::uint64_t scan_point = 0;
    std::uint64_t bit = 0;
    bool found = false;
};

// Feeds n bytes, the block's bytes from `position` on, to the engine as the
// tool does: one call per piece of at most kPiece bytes with a room of kRoom
// (piece_stream.h; the room always takes the whole piece).  After each call that used up its
// piece in match state 0 at a position no later than `sync_limit`, `sync`
// becomes that position with its bit offset: there byte p - 1 is pending and
// every token before it is stored but for the 8 - comp_bit_free bits that
// wait in the work area (every byte a call consumes is taken in that call).
// What the compressor tells of itself between calls is compressor_state.h's.
void feed(OwnedWorkArea &engine, GrowingOutput &out, const std::uint8_t *src, std::size_t n,
          std::uint16_t flags, std::uint16_t level, std::uint64_t position = 0,
          std::uint64_t sync_limit = 0, SyncPoint *sync = nullptr) {
    // At most 9 bits a byte, and a call's pending bits and end marker.
    out.ceiling = out.size + n + n / 8 + 2 * kRoom + kSlack;
    out.reserve(n / 2 + kRoom);
    while (n > 0) {
        const std::size_t piece = std::min(n, kPiece);
        out.reserve(kRoom);
        out.size +=
            compress_piece(engine.work_area, src, piece, out.data.get() + out.size, flags, level);
        src += piece;
        n -= piece;
        position += piece;
        if (sync != nullptr && position <= sync_limit) {
            const CompressorState state = compressor_state(engine.work_area);
            if (state.inside_block && state.scanning) {
                sync->scan_point = position;
                sync->bit = 8 * out.end() + 8 - state.free_bits;
                sync->found = true;
            }
        }
    }
    std::memset(out.data.get() + out.size, 0, kSlack);
}

void end_block(OwnedWorkArea &engine, GrowingOutput &out, std::uint16_t flags,
               std::uint16_t level) {
    out.ceiling = std::max(out.ceiling, out.size + kRoom + kSlack);
    out.reserve(kRoom);
    out.size += close_block(engine.work_area, out.data.get() + out.size, flags, level);
    std::memset(out.data.get() + out.size, 0, kSlack);
}

// The bits of a block's output before its padding: the end marker's second
// bit is the last 1 bit of the block, and 7 zero bits of the marker follow it.
std::uint64_t bits_before_padding(const GrowingOutput &out) {
    std::size_t i = out.size;
    while (i > 0 && out.data[i - 1] == 0) --i;
    const auto last =
        static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(out.data[i - 1])));
    return 8 * (out.dropped + i - 1) + (7 - last) + 8;
}

struct Plan {
    std::uint16_t flags;
    std::uint16_t level;
    std::uint64_t block_size;
    std::size_t segment;
    std::size_t warmup;
    std::size_t overlap;
    std::uint64_t batch = 0;  // whole blocks a job holds at most; 0: no batching
};

}  // namespace

// One piece of work: bytes [start, end) of a block (block positions), for the
// segment [segment_start, segment_end).
struct Job {
    const Plan *plan = nullptr;
    std::uint64_t start = 0;
    std::uint64_t segment_start = 0;
    std::uint64_t segment_end = 0;
    std::uint64_t end = 0;
    bool first = false;  // the block's first segment: its parse is the true one from the start
    bool last = false;   // the block's last: the block is ended
    // For a batch of whole blocks (first and last both set): how many; all
    // but the last are full.  0 for a segment or a single block.
    std::uint64_t blocks = 0;
    Bytes input;

    std::unique_ptr<OwnedWorkArea> engine;
    GrowingOutput out;
    std::unique_ptr<ParseWalker> walker;
    ParseRecord front;  // [start, segment_start + overlap): shared with the segment before
    ParseRecord back;   // [segment_end - warmup, end): shared with the segment after
    std::uint64_t block_bits = 0;  // for the last segment: bits before the padding
    bool done = false;
    bool failed = false;  // its worker could not allocate what it needed

    std::size_t buffer_bytes() const { return input.capacity + out.capacity; }

    // Makes a joined job ready for the next piece of work, keeping what it
    // has allocated: its input and output buffers, its work area (set to
    // the state of codec_init when the job is filled), its records and its
    // walker.
    void clear() {
        plan = nullptr;
        start = segment_start = segment_end = end = 0;
        first = last = false;
        blocks = 0;
        input.size = 0;
        out.size = 0;
        out.ceiling = 0;
        out.dropped = 0;
        block_bits = 0;
        done = failed = false;
    }
};

namespace {

// Jobs that have been joined, kept with their buffers for the pieces of work
// to come.  Allocated anew for every segment, a segment's input and output
// (about 2 MiB) and its records would be mapped and unmapped by the C library
// for each segment, or kept in heaps that the resident set does not give
// back; reused, they are allocated while the first jobs fill the threads and
// never again.  The run counts the jobs kept in its memory limit as it counts
// the jobs in flight, lets go of them when they do not fit, and frees them
// when it ends.  Used on the reading thread only.
class JobPool {
  public:
    // A cleared job: a kept one, or a new one.
    std::unique_ptr<Job> take() {
        if (spare_.empty()) return std::make_unique<Job>();
        std::unique_ptr<Job> job = std::move(spare_.back());
        spare_.pop_back();
        bytes_ -= job->buffer_bytes();
        job->clear();
        return job;
    }
    void give(std::unique_ptr<Job> job) {
        if (!job) return;
        bytes_ += job->buffer_bytes();
        spare_.push_back(std::move(job));
    }
    // Frees one kept job; false when none is kept.
    bool trim() {
        if (spare_.empty()) return false;
        bytes_ -= spare_.front()->buffer_bytes();
        spare_.erase(spare_.begin());
        return true;
    }
    void release() {
        spare_.clear();
        bytes_ = 0;
    }
    std::size_t jobs() const { return spare_.size(); }
    // The input and output buffers of the jobs kept, and of the one take()
    // gives next.
    std::size_t buffer_bytes() const { return bytes_; }
    std::size_t next_buffer_bytes() const {
        return spare_.empty() ? 0 : spare_.back()->buffer_bytes();
    }

  private:
    std::vector<std::unique_ptr<Job>> spare_;
    std::size_t bytes_ = 0;
};

// A batch: its blocks one after another on the job's work area, as the
// sequential loop compresses them.
void run_batch(Job &job, const Plan &plan) {
    const std::uint8_t *src = job.input.data();
    std::size_t left = job.input.size;
    for (std::uint64_t b = 0; b < job.blocks; ++b) {
        const std::size_t n = b + 1 < job.blocks ? static_cast<std::size_t>(plan.block_size) : left;
        if (n != 0) feed(*job.engine, job.out, src, n, plan.flags, plan.level);
        end_block(*job.engine, job.out, plan.flags, plan.level);
        src += n;
        left -= n;
    }
}

void run_job(Job &job, const Plan &plan) {
    if (job.blocks != 0) {
        run_batch(job, plan);
        return;
    }
    SyncPoint sync;
    feed(*job.engine, job.out, job.input.data(), job.input.size, plan.flags, plan.level, job.start,
         job.back.lo, job.last ? nullptr : &sync);
    if (job.last) end_block(*job.engine, job.out, plan.flags, plan.level);
    if (job.first && job.last) return;  // a whole block: its output is final
    if (job.walker)
        *job.walker = ParseWalker(job.start, plan.flags);
    else
        job.walker = std::make_unique<ParseWalker>(job.start, plan.flags);
    if (!job.first) {
        job.walker->walk(job.out.data.get(), 0, job.out.size, &job.front, nullptr, job.front.hi);
    }
    if (job.last) {
        job.block_bits = bits_before_padding(job.out);
        return;
    }
    // The stretch shared with the next segment is walked from the last call
    // end before it that stood at a scan point, not from the start.
    if (sync.found && sync.scan_point > job.walker->scan_point())
        job.walker->restart(sync.scan_point, sync.bit);
    job.walker->walk(job.out.data.get(), 0, job.out.size, nullptr, &job.back);
}

// The joined output: bits appended at any offset, whole bytes written on.
class BitSink {
  public:
    explicit BitSink(const WriteFunction &write) : write_(write) {}

    // Appends bits [from, to) of `src` (most significant bit first).
    void append(const std::uint8_t *src, std::uint64_t from, std::uint64_t to) {
        if (from >= to) return;
        reserve(static_cast<std::size_t>((to - from) / 8) + 16);
        while (from < to && (from & 7) != 0) {
            put_bit((src[from >> 3] >> (7 - (from & 7))) & 1);
            ++from;
        }
        const std::size_t whole = static_cast<std::size_t>((to - from) >> 3);
        const std::uint8_t *s = src + (from >> 3);
        const unsigned k = static_cast<unsigned>(bits_ & 7);
        std::uint8_t *d = buffer_.get() + (bits_ >> 3);
        if (k == 0) {
            std::memcpy(d, s, whole);
        } else {
            // Each output word takes the carried low bits of the word before
            // and the source word shifted right by k.
            std::uint64_t carry = std::uint64_t{d[0]} << 56;
            std::size_t i = 0;
            for (; i + 8 <= whole; i += 8) {
                const std::uint64_t w = load_be64(s + i);
                store_be64(d + i, carry | (w >> k));
                carry = w << (64 - k);
            }
            unsigned c = static_cast<unsigned>(carry >> 56);
            for (; i < whole; ++i) {
                d[i] = static_cast<std::uint8_t>(c | (s[i] >> k));
                c = static_cast<std::uint8_t>(s[i] << (8 - k));
            }
            d[whole] = static_cast<std::uint8_t>(c);
        }
        bits_ += 8 * static_cast<std::uint64_t>(whole);
        from += 8 * static_cast<std::uint64_t>(whole);
        for (; from < to; ++from) put_bit((src[from >> 3] >> (7 - (from & 7))) & 1);
    }
    // Whole bytes at a byte boundary: straight through when nothing waits.
    bool write_bytes(const std::uint8_t *src, std::size_t n) {
        if (bits_ == 0) return n == 0 || write_(src, n);
        append(src, 0, 8 * std::uint64_t{n});
        return flush();
    }
    void pad() {
        if ((bits_ & 7) != 0)
            buffer_[bits_ >> 3] &= static_cast<std::uint8_t>(0xFF00u >> (bits_ & 7));
        bits_ = (bits_ + 7) & ~std::uint64_t{7};
    }
    std::size_t buffer_bytes() const { return capacity_; }
    // Writes every complete byte; false when the write refused.
    bool flush() {
        const auto n = static_cast<std::size_t>(bits_ >> 3);
        if (n != 0 && !write_(buffer_.get(), n)) return false;
        if ((bits_ & 7) != 0) buffer_[0] = buffer_[n];
        bits_ &= 7;
        return true;
    }

  private:
    // Big-endian words through memcpy and a byte swap that compilers turn
    // into one instruction.
    static std::uint64_t swap_on_little(std::uint64_t w) {
        if constexpr (std::endian::native == std::endian::big) return w;
        w = ((w & 0x00FF00FF00FF00FFull) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFull);
        w = ((w & 0x0000FFFF0000FFFFull) << 16) | ((w >> 16) & 0x0000FFFF0000FFFFull);
        return (w << 32) | (w >> 32);
    }
    static std::uint64_t load_be64(const std::uint8_t *p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return swap_on_little(w);
    }
    static void store_be64(std::uint8_t *p, std::uint64_t w) {
        w = swap_on_little(w);
        std::memcpy(p, &w, 8);
    }
    // Room for `extra` more bytes past the bits held.
    void reserve(std::size_t extra) {
        const std::size_t need = static_cast<std::size_t>(bits_ >> 3) + extra + 16;
        if (need <= capacity_) return;
        const std::size_t grown = std::max(need, capacity_ + capacity_ / 2);
        auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
        if (capacity_ != 0)
            std::memcpy(fresh.get(), buffer_.get(), static_cast<std::size_t>((bits_ + 7) >> 3));
        buffer_ = std::move(fresh);
        capacity_ = grown;
    }
    void put_bit(unsigned b) {
        std::uint8_t &byte = buffer_[bits_ >> 3];
        if ((bits_ & 7) == 0) byte = 0;
        if (b != 0) byte |= static_cast<std::uint8_t>(0x80u >> (bits_ & 7));
        ++bits_;
    }
    const WriteFunction &write_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::uint64_t bits_ = 0;  // bits in buffer_
};

// Cuts the input into jobs, reading only as far as the next job needs, into
// the job's own input buffer.  next() can be resumed: when the source has to
// wait, the job being filled is kept and the next call goes on filling it.
class Reader {
  public:
    Reader(const Plan &plan, JobPool &jobs) : plan_(plan), jobs_(jobs) {}

    bool finished() const { return finished_; }
    // 0, or the result that a failed source or a count past the one asked
    // for ended the reading with.
    int error() const { return error_; }
    std::uint64_t bytes_read() const { return bytes_read_; }
    // Input and output buffers allocated for jobs (the others were a kept
    // job's).
    std::uint64_t allocations() const { return allocations_; }
    // The buffers held between jobs: the bytes kept for the next job and the
    // buffers of a job still being filled.
    std::size_t buffer_bytes() const { return left_over_.capacity + filling_bytes(); }
    std::size_t filling_bytes() const { return filling_ ? filling_->buffer_bytes() : 0; }
    bool filling() const { return filling_ != nullptr; }

    // The next job; null when the source has to wait or failed (error()).
    std::unique_ptr<Job> next(const Source &source) {
        if (finished_ || error_ != 0) return nullptr;
        if (plan_.batch != 0) return next_batch(source);
        if (!filling_) start_job();
        Job &job = *filling_;
        Bytes &in = job.input;
        if (!fill(source, in, job.start, target_)) return nullptr;
        const std::uint64_t s = job.segment_start;
        const std::uint64_t have = job.start + in.size;
        if ((end_of_input_ || have == plan_.block_size) && have < decides_) {
            job.last = true;
            job.segment_end = job.end = have;
        } else {
            job.segment_end = s + plan_.segment;
            job.end = job.segment_end + plan_.overlap;
        }
        if (job.last) {
            // A full block is followed by another, empty when the input ends
            // here; a short one was the input's end.
            if (have < plan_.block_size) finished_ = true;
            left_over_.size = 0;
            left_over_start_ = 0;
            segment_start_ = 0;
        } else {
            // The next job starts a warm-up before the next segment.
            segment_start_ = job.segment_end;
            left_over_start_ = segment_start_ - plan_.warmup;
            const auto keep = static_cast<std::size_t>(have - left_over_start_);
            left_over_.size = 0;
            left_over_.reserve(keep);
            std::memcpy(left_over_.data(), in.data() + (left_over_start_ - job.start), keep);
            left_over_.size = keep;
        }
        in.size = static_cast<std::size_t>(job.end - job.start);
        // The job's buffers are allocated here, on the thread that frees
        // them, so that no worker's heap keeps freed buffers.
        reset_engine(job);
        job.out.ceiling = in.size + in.size / 8 + 2 * kRoom + kSlack;
        // All the room the job's bytes can need, so that the worker never
        // grows it (a growth on a worker would hold both buffers for a while
        // and leave the freed one to the worker's heap).
        if (job.out.reserve(job.out.ceiling - kSlack)) ++allocations_;
        if (!job.first)
            job.front.reset(job.start,
                            std::min<std::uint64_t>(job.segment_start + plan_.overlap, job.end));
        if (!job.last) job.back.reset(job.segment_end - plan_.warmup, job.end);
        return std::move(filling_);
    }

  private:
    // Up to plan_.batch whole blocks, each read from its start as the
    // sequential loop reads it; a short block ends the input.
    std::unique_ptr<Job> next_batch(const Source &source) {
        if (!filling_) {
            std::unique_ptr<Job> job = jobs_.take();
            job->first = job->last = true;
            if (job->input.reserve(static_cast<std::size_t>(plan_.batch * plan_.block_size)))
                ++allocations_;
            filling_ = std::move(job);
        }
        Job &job = *filling_;
        Bytes &in = job.input;
        while (job.blocks < plan_.batch) {
            const auto block_start = static_cast<std::size_t>(job.blocks * plan_.block_size);
            if (!fill(source, in, 0, block_start + plan_.block_size)) return nullptr;
            ++job.blocks;
            if (in.size - block_start < plan_.block_size) {
                finished_ = true;
                break;
            }
        }
        job.segment_end = job.end = in.size;
        reset_engine(job);
        // Each block at most 9 bits a byte and its end marker, with fill.
        job.out.ceiling = in.size + in.size / 8 + 3 * job.blocks + 2 * kRoom + kSlack;
        if (job.out.reserve(job.out.ceiling - kSlack)) ++allocations_;
        return std::move(filling_);
    }

    // A fresh work area: a kept job's set to the state of codec_init.
    static void reset_engine(Job &job) {
        if (job.engine)
            codec_init(job.engine->work_area);
        else
            job.engine = std::make_unique<OwnedWorkArea>();
    }

    // A new job at the next segment, holding what the last job left over.
    void start_job() {
        const std::uint64_t s = segment_start_;
        std::unique_ptr<Job> job = jobs_.take();
        job->first = s == 0;
        job->segment_start = s;
        job->start = job->first ? 0 : s - plan_.warmup;
        // The bytes from the job's start on: what the last job left over, then
        // enough to tell whether a whole further segment follows this one.
        decides_ = s + plan_.segment + plan_.warmup + plan_.overlap + 1;
        target_ = std::min((decides_ + kPiece - 1) / kPiece * kPiece, plan_.block_size);
        Bytes &in = job->input;
        if (in.reserve(static_cast<std::size_t>(
                std::max(target_, left_over_start_ + left_over_.size) - job->start)))
            ++allocations_;
        if (left_over_.size != 0) std::memcpy(in.data(), left_over_.data(), left_over_.size);
        in.size = left_over_.size;
        filling_ = std::move(job);
    }

    // Reads the block's bytes on to `target` into `in`, which holds them from
    // `start` on; false when the source has to wait or failed.  `target` is a
    // whole number of pieces from the block's start or the block's end, so
    // every read starts a whole number of pieces from the block's start, as
    // the reads of the sequential loop do.
    bool fill(const Source &source, Bytes &in, std::uint64_t start, std::uint64_t target) {
        while (!end_of_input_ && start + in.size < target) {
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(target - (start + in.size), 1u << 20));
            const Pull got = source(in.data() + in.size, want);
            switch (got.kind) {
                case Pull::bytes:
                    if (got.count > want) {
                        error_ = QRV_PARALLEL_ERROR_READ_OVERRUN;
                        return false;
                    }
                    if (got.count == 0) end_of_input_ = true;
                    in.size += got.count;
                    bytes_read_ += got.count;
                    break;
                case Pull::end:
                    end_of_input_ = true;
                    break;
                case Pull::wait:
                    return false;
                case Pull::failed:
                    error_ = got.error;
                    return false;
            }
        }
        return true;
    }

    const Plan &plan_;
    JobPool &jobs_;
    std::unique_ptr<Job> filling_;  // the job next() is filling
    std::uint64_t decides_ = 0;     // its bytes that tell whether another segment follows
    std::uint64_t target_ = 0;      // the bytes it reads to
    Bytes left_over_;               // block bytes from left_over_start_ on, read for the next job
    std::uint64_t left_over_start_ = 0;
    std::uint64_t segment_start_ = 0;
    std::uint64_t bytes_read_ = 0;
    bool end_of_input_ = false;
    bool finished_ = false;
    int error_ = 0;
    std::uint64_t allocations_ = 0;
};

// Joins the jobs of the blocks in order.  `current` is the parse known to be
// the true one from bit `current_from` of its output on.
class Joiner {
  public:
    Joiner(const Plan &plan, BitSink &sink, Statistics &stats, JobPool &jobs)
        : plan_(plan), sink_(sink), stats_(stats), jobs_(jobs) {}

    // Takes the next job in input order; false when a write refused.  A job
    // goes back to the pool once its output is written or dropped.
    bool take(std::unique_ptr<Job> job) {
        if (job->first) {
            stats_.blocks += job->blocks != 0 ? job->blocks : 1;
            if (job->last) {
                const bool written = sink_.write_bytes(job->out.data.get(), job->out.size);
                jobs_.give(std::move(job));
                return written;
            }
            jobs_.give(std::move(current_));
            current_ = std::move(job);
            current_from_ = 0;
            return true;
        }
        ++stats_.boundaries;
        Job &earlier = *current_;
        const std::uint64_t first = job->start + kStitchWindow;
        const std::uint64_t last = std::min(earlier.back.hi, job->front.hi);
        const std::uint64_t q = find_stitch(earlier.back, job->front, first, last);
        if (q < last) {
            ++stats_.stitched;
            stats_.stitch_distance += q - job->start;
            append(earlier, current_from_,
                   earlier.back.bit[static_cast<std::size_t>(q - earlier.back.lo)]);
            current_from_ = job->front.bit[static_cast<std::size_t>(q - job->front.lo)];
            jobs_.give(std::move(current_));
            current_ = std::move(job);
            if (!sink_.flush()) return false;
        } else {
            ++stats_.carried_on;
            const bool written = carry_on(earlier, *job);
            jobs_.give(std::move(job));
            if (!written) return false;
        }
        if (current_->last) {
            append(*current_, current_from_, current_->block_bits);
            sink_.pad();
            jobs_.give(std::move(current_));
            return sink_.flush();
        }
        return true;
    }

    // The joined parse's buffers and the joined output's.
    std::size_t buffer_bytes() const {
        return (current_ ? current_->buffer_bytes() : 0) + sink_.buffer_bytes();
    }

  private:
    // Appends bits [from, to) of a job's output.
    void append(const Job &job, std::uint64_t from, std::uint64_t to) {
        const std::uint64_t base = 8 * job.out.dropped;
        sink_.append(job.out.data.get(), from - base, to - base);
    }

    // The earlier parse goes on over the later job's bytes past its own end.
    bool carry_on(Job &earlier, const Job &later) {
        const std::uint64_t from = earlier.end;
        if (!later.last) earlier.back.reset(later.segment_end - plan_.warmup, later.end);
        SyncPoint sync;
        feed(*earlier.engine, earlier.out, later.input.data() + (from - later.start),
             static_cast<std::size_t>(later.end - from), plan_.flags, plan_.level, from,
             earlier.back.lo, later.last ? nullptr : &sync);
        stats_.bytes_compressed += later.end - from;
        earlier.end = later.end;
        earlier.segment_end = later.segment_end;
        earlier.last = later.last;
        if (later.last) {
            end_block(*earlier.engine, earlier.out, plan_.flags, plan_.level);
            earlier.block_bits = bits_before_padding(earlier.out);
        } else {
            if (sync.found && sync.scan_point > earlier.walker->scan_point())
                earlier.walker->restart(sync.scan_point, sync.bit);
            earlier.walker->walk(earlier.out.data.get(), earlier.out.dropped, earlier.out.end(),
                                 nullptr, &earlier.back);
            // No later stitch can choose a point before the new shared
            // stretch, so every bit before the token at its first scan point
            // is the stream's already: it is written out, and the parse's
            // buffer holds no more than a segment or so however long it
            // carries on.  When the walk stands before the stretch, the token
            // it stands on runs past the output, and so all of the output is
            // settled.  Either way no more than the bytes written: with no
            // shared stretch (no warm-up and no overlap) the walk can stand
            // at a token whose start still waits in the work area.
            std::uint64_t settled = 8 * earlier.out.end();
            if (earlier.walker->scan_point() >= earlier.back.lo) {
                settled = std::min(settled, earlier.walker->bit_position());
                for (std::size_t i = 0; i < earlier.back.marks.size(); ++i)
                    if (earlier.back.marks[i] & ParseRecord::kScanPoint) {
                        settled = std::min(settled, earlier.back.bit[i]);
                        break;
                    }
            }
            if (settled > current_from_) {
                append(earlier, current_from_, settled);
                current_from_ = settled;
                const std::uint64_t keep = std::min(settled, earlier.walker->needed_from()) / 8;
                if (keep > earlier.out.dropped) earlier.out.drop_before(keep);
                return sink_.flush();
            }
        }
        return true;
    }

    const Plan &plan_;
    BitSink &sink_;
    Statistics &stats_;
    JobPool &jobs_;
    std::unique_ptr<Job> current_;
    std::uint64_t current_from_ = 0;
};

// Settable only by the tests (parallel_internal.h): the threads a pool may
// start before the system is taken to refuse one.  Negative: no limit.
std::atomic<int> thread_start_limit{-1};

}  // namespace

void limit_thread_starts(int threads) {
    thread_start_limit.store(threads);
}

bool thread_start_allowed(unsigned started) {
    const int limit = thread_start_limit.load();
    return limit < 0 || started < static_cast<unsigned>(limit);
}

WorkerPool::WorkerPool(unsigned threads) {
    const unsigned wanted = std::max(threads, 1u);
    threads_.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            if (!thread_start_allowed(i))
                throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
            threads_.emplace_back([this] { work(); });
        } catch (const std::exception &) {
            // std::system_error, or std::bad_alloc for the thread's state.
            // Fewer threads write the same bytes; none cannot write any.
            if (threads_.empty()) throw;
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void WorkerPool::submit(Job *job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(job);
    }
    work_ready_.notify_one();
}

void WorkerPool::submit(std::function<void()> task, bool urgent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (urgent ? urgent_tasks_ : tasks_).push_back(std::move(task));
    }
    work_ready_.notify_one();
}

void WorkerPool::wait(const Job &job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_done_.wait(lock, [&] { return job.done; });
}

bool WorkerPool::done(const Job &job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return job.done;
}

void WorkerPool::withdraw(Job *job) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto queued = std::find(queue_.begin(), queue_.end(), job);
    if (queued != queue_.end()) {
        queue_.erase(queued);
        return;
    }
    job_done_.wait(lock, [&] { return job->done; });
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] {
            return stopping_ || !queue_.empty() || !urgent_tasks_.empty() || !tasks_.empty();
        });
        if (stopping_) return;
        std::deque<std::function<void()>> &tasks = !urgent_tasks_.empty() ? urgent_tasks_ : tasks_;
        if (queue_.empty() || !urgent_tasks_.empty()) {
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            continue;
        }
        Job *job = queue_.front();
        queue_.pop_front();
        lock.unlock();
        bool failed = false;
        try {
            run_job(*job, *job->plan);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        lock.lock();
        job->failed = failed;
        job->done = true;
        job_done_.notify_all();
    }
}

struct Compression::State {
    State(WorkerPool *workers, const CompressionSettings &s, WriteFunction write)
        : pool(workers),
          settings(s),
          user_write(std::move(write)),
          plan(make_plan(workers, s)),
          reader(plan, jobs),
          write_out([this](const std::uint8_t *data, std::size_t size) {
              if (user_write) return user_write(data, size);
              pending.insert(pending.end(), data, data + size);
              return true;
          }),
          sink(write_out),
          joiner(plan, sink, stats, jobs) {
        ordered = pool == nullptr || (settings.flags & kOrderedFlags) != 0;
        stats.threads = ordered ? 1 : pool->threads();
        if (ordered) {
            engine = std::make_unique<OwnedWorkArea>();
            piece.resize(kPiece);
            block_left = plan.block_size;
            return;
        }
        const unsigned threads = pool->threads();
        // What a job holds while in flight: its input and its output buffer,
        // room for the most its input can need (only the pages written are
        // resident, but all of it counts).  Jobs are started while the total
        // stays within the limit, so that a slow job at the head of the queue
        // does not leave the other threads idle; the joined parse's buffers,
        // the joined output's, the reader's spare inputs and the output not
        // yet delivered count too.
        const std::uint64_t job_input =
            plan.batch != 0 ? plan.batch * plan.block_size
                            : std::min<std::uint64_t>(plan.segment + plan.warmup + plan.overlap,
                                                      plan.block_size);
        // Besides, its work area and the records of its two shared stretches.
        per_job = sizeof(OwnedWorkArea) +
                  2 * (plan.warmup + plan.overlap) * (sizeof(std::uint8_t) + sizeof(std::uint64_t));
        limit =
            settings.memory_limit != 0
                ? settings.memory_limit
                : 2 * threads *
                          (plan.batch != 0 ? plan.segment
                                           : std::min<std::size_t>(plan.segment, plan.block_size)) +
                      kDefaultMemorySlack;
        most_jobs = 8 * std::size_t{threads};
        // What the next job will hold at most: its input rounded up to a whole
        // piece and a piece more, and its output buffer.
        next_job = static_cast<std::size_t>(job_input + 2 * kPiece) * 17 / 8 + 3 * plan.batch +
                   2 * kRoom + kSlack + per_job;
    }

    ~State() { abandon(); }

    static Plan make_plan(const WorkerPool *workers, const CompressionSettings &s) {
        const unsigned threads = workers != nullptr ? workers->threads() : 1;
        Plan p{s.flags,        s.level,  std::max<std::uint64_t>(s.block_size, 1),
               s.segment_size, s.warmup, s.overlap};
        if (p.segment == 0) {
            p.segment = kDefaultSegment;
            if (s.size_hint != 0)
                p.segment = static_cast<std::size_t>(
                    std::clamp<std::uint64_t>(s.size_hint / (4 * std::uint64_t{threads}),
                                              kSmallestAutoSegment, kDefaultSegment));
        }
        // A segment longer than warm-up and overlap together: the stretch it
        // shares with the segment after it begins past the one it shares with
        // the segment before it.
        p.segment = std::max(p.segment, p.warmup + p.overlap + 1);
        // Blocks that are never cut into segments go in batches of about a
        // segment of output (9 bits a byte and 3 bytes of end marker and fill
        // a block at most): with a block a job, a small -b spent more time
        // handing jobs over than compressing them.
        if (p.block_size < p.segment + p.warmup + p.overlap + 1)
            p.batch = std::max<std::uint64_t>(1, p.segment / (p.block_size + p.block_size / 8 + 3));
        return p;
    }

    std::size_t held_by(const Job &j) const { return j.input.capacity + j.out.capacity + per_job; }
    std::size_t counted() const {
        return held + joiner.buffer_bytes() + reader.buffer_bytes() + pending.capacity() +
               jobs.buffer_bytes() + jobs.jobs() * per_job;
    }
    // What starting the next job adds to counted() at most: it holds no more
    // than next_job, and takes over the buffers of a kept job, or of the job
    // being filled, which are counted already.
    std::size_t next_job_adds() const {
        const std::size_t reused = reader.filling()   ? reader.filling_bytes()
                                   : jobs.jobs() != 0 ? jobs.next_buffer_bytes() + per_job
                                                      : 0;
        return next_job - std::min(next_job, reused);
    }
    bool has_pending() const { return pending_at < pending.size(); }

    // Ends the run: the jobs still queued are taken back and the running
    // ones waited for, so that no worker touches them once they are freed.
    void abandon() {
        for (const std::unique_ptr<Job> &job : in_flight) pool->withdraw(job.get());
        in_flight.clear();
        jobs.release();
    }

    int advance_parallel(const Source &source) {
        for (;;) {
            if (has_pending()) return kOutput;
            bool waiting = false;
            while (!reader.finished() && in_flight.size() < most_jobs &&
                   (in_flight.empty() || counted() + next_job_adds() <= limit)) {
                std::unique_ptr<Job> job = reader.next(source);
                if (!job) {
                    if (reader.error() != 0) return reader.error();
                    waiting = true;
                    break;
                }
                job->plan = &plan;
                ++stats.segments;
                stats.bytes_compressed += job->input.size;
                held += held_by(*job);
                if (in_flight.empty() && reader.finished()) {
                    // The last piece of work with nothing else in flight
                    // needs no other thread.
                    run_job(*job, plan);
                    job->done = true;
                } else {
                    pool->submit(job.get());
                }
                in_flight.push_back(std::move(job));
            }
            stats.input_bytes = reader.bytes_read();
            stats.buffer_allocations = reader.allocations();
            if (in_flight.empty()) {
                if (!reader.finished()) return kNeedInput;
                done = true;
                jobs.release();
                return kDone;
            }
            if (waiting && !pool->done(*in_flight.front())) return kNeedInput;
            stats.peak_buffer_bytes = std::max(stats.peak_buffer_bytes, counted());
            pool->wait(*in_flight.front());
            std::unique_ptr<Job> job = std::move(in_flight.front());
            in_flight.pop_front();
            held -= held_by(*job);
            if (job->failed) throw std::bad_alloc();
            if (!joiner.take(std::move(job))) return QRV_PARALLEL_ERROR_WRITE;
            // Joining a job moves its buffers to the kept ones, which the
            // next jobs take over, so keeping it never raises what is
            // counted.  Beyond the limit (the output waiting to be taken
            // has grown, or a job was started with nothing else in flight),
            // kept jobs but one are freed: the one is taken by the next job,
            // which would otherwise allocate as much anew.
            while (counted() > limit && jobs.jobs() > 1 && jobs.trim()) {
            }
        }
    }

    // The loop of the tool on one work area: pieces of at most kPiece bytes
    // within a block, each block closed by an end-of-block call.
    int advance_sequential(const Source &source) {
        std::uint8_t output[kRoom];
        const auto call = [&](const std::uint8_t *src, std::size_t n, std::uint16_t flags) {
            const std::uint8_t *sp = src;
            std::uint8_t *dp = output;
            auto count = static_cast<std::uint16_t>(n);
            std::uint16_t room = kRoom;
            codec_compress(&sp, &dp, &count, &room, engine->work_area, flags, plan.level);
            const std::size_t produced = kRoom - room;
            return produced == 0 || write_out(output, produced);
        };
        for (;;) {
            if (has_pending()) return kOutput;
            if (done) return kDone;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block_left, kPiece));
            while (piece_count < want && !input_ended) {
                const std::size_t asked = want - piece_count;
                const Pull got = source(piece.data() + piece_count, asked);
                if (got.kind == Pull::wait) return kNeedInput;
                if (got.kind == Pull::failed) return got.error;
                if (got.kind == Pull::bytes && got.count > asked)
                    return QRV_PARALLEL_ERROR_READ_OVERRUN;
                if (got.kind == Pull::end || got.count == 0) {
                    input_ended = true;
                    break;
                }
                piece_count += got.count;
                stats.input_bytes += got.count;
            }
            if (piece_count != 0) {
                stats.bytes_compressed += piece_count;
                block_left -= piece_count;
                const std::size_t n = piece_count;
                piece_count = 0;
                if (!call(piece.data(), n, plan.flags)) return QRV_PARALLEL_ERROR_WRITE;
            }
            if (block_left == 0 || input_ended) {
                ++stats.blocks;
                ++stats.segments;
                block_left = plan.block_size;
                if (input_ended) done = true;
                if (!call(nullptr, 0, static_cast<std::uint16_t>(plan.flags | CODEC_END_BLOCK)))
                    return QRV_PARALLEL_ERROR_WRITE;
            }
        }
    }

    WorkerPool *pool;
    CompressionSettings settings;
    WriteFunction user_write;
    Statistics stats;
    Plan plan;
    JobPool jobs;  // joined jobs kept for reuse
    Reader reader;
    std::vector<std::uint8_t> pending;  // output not yet delivered, from pending_at on
    std::size_t pending_at = 0;
    WriteFunction write_out;
    BitSink sink;
    Joiner joiner;
    std::deque<std::unique_ptr<Job>> in_flight;
    std::size_t held = 0;  // by the jobs in flight
    std::size_t per_job = 0;
    std::size_t limit = 0;
    std::size_t most_jobs = 0;
    std::size_t next_job = 0;
    bool ordered = false;
    bool done = false;
    int error = 0;
    // The sequential loop's state.
    std::unique_ptr<OwnedWorkArea> engine;
    std::vector<std::uint8_t> piece;
    std::size_t piece_count = 0;
    std::uint64_t block_left = 0;
    bool input_ended = false;
};

Compression::Compression(WorkerPool &pool, const CompressionSettings &settings, WriteFunction write)
    : state_(std::make_unique<State>(&pool, settings, std::move(write))) {}

Compression::~Compression() = default;

int Compression::advance(const Source &source) {
    State &s = *state_;
    if (s.error != 0) return s.error;
    int result = 0;
    try {
        result = s.ordered ? s.advance_sequential(source) : s.advance_parallel(source);
    } catch (const std::bad_alloc &) {
        // The only exception the run can meet: buffers are allocated on
        // this thread and on the workers (which report theirs with the job).
        result = QRV_PARALLEL_ERROR_OUT_OF_MEMORY;
    }
    if (result < 0) {
        s.error = result;
        s.abandon();
    }
    return result;
}

std::span<const std::uint8_t> Compression::output() const {
    return {state_->pending.data() + state_->pending_at,
            state_->pending.size() - state_->pending_at};
}

void Compression::consume(std::size_t n) {
    State &s = *state_;
    s.pending_at += n;
    if (s.pending_at >= s.pending.size()) {
        s.pending.clear();
        s.pending_at = 0;
    }
}

const Statistics &Compression::statistics() const {
    return state_->stats;
}

std::vector<std::uint8_t> compress_sequential(std::span<const std::uint8_t> input,
                                              std::uint16_t flags, std::uint16_t level,
                                              std::uint64_t block_size) {
    CompressionSettings settings;
    settings.flags = flags;
    settings.level = level;
    settings.block_size = block_size;
    std::vector<std::uint8_t> out;
    Compression::State sequential(nullptr, settings,
                                  [&](const std::uint8_t *data, std::size_t size) {
                                      out.insert(out.end(), data, data + size);
                                      return true;
                                  });
    std::size_t at = 0;
    const Source source = [&](std::uint8_t *buffer, std::size_t size) {
        const std::size_t n = std::min(size, input.size() - at);
        if (n == 0) return Pull{Pull::end, 0, 0};
        std::memcpy(buffer, input.data() + at, n);
        at += n;
        return Pull{Pull::bytes, n, 0};
    };
    sequential.advance_sequential(source);
    return out;
}

unsigned available_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace qrv::parallel
