// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// file_loops.cpp - the streaming loops that carry one file through the codec.
//
// Compression cuts the input into blocks of block_size bytes and each block
// into chunks of at most 8,192 bytes; every chunk is one codec call with the
// whole output buffer as room (which always suffices), and every block is
// closed by one end-of-block call.  Decompression feeds the stream after the
// magic to the decoder chunk by chunk and accepts it only when it is one or
// more whole blocks that end at the last byte of the file.  Containers joined
// end to end are restored one after the other: the blocks this tool writes
// keep no history, so no block of a stream can begin with the magic (its
// bits read as a literal followed by a copy from before the block's start).
// For the same reason the first block of every container is checked: a copy
// in it that reaches before its start (as a second magic right after a magic
// reads) is damage.
//
// A read error, or a file whose size changes while it is read, leaves the
// result incomplete: a temporary file is thrown away, and a result written
// directly (standard output, a pipe, a device) gets no end marker but a byte
// that leaves its last token cut, so that restoring it reports damage.
//
// A result with a second name, from a file of kParallelThreshold bytes or
// more (or of unknown size) and with more than one thread, is compressed by
// the parallel compressor instead, which writes the same container.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "decoder_entry.h"
#include "format.h"
#include "parallel_decompressor.h"
#include "parallel_internal.h"
#include "qrv_parallel.h"
#include "qrvlib.h"
#include "tool.h"

namespace qrvdemo {

namespace {

namespace fmt = qrv::fmt;

// Writes to the result; a failed write ends the program with message 5.
void write_output(Run &run, const void *data, std::size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, run.output.stream) != size)
        file2_failed(run, MSG_CANNOT_WRITE_FILE2, std::strerror(errno));
}

// Adds one compression call's output to the counts and, with a second name,
// to the result.
void emit_compressed(Run &run, std::uint16_t produced) {
    run.bytes_out += produced;
    if (run.output.stream != nullptr) write_output(run, run.output_buffer, produced);
}

// After a read: reports a read error and tells whether the file's loop must
// stop, as it does at end of file.  A stream whose error indicator is set
// would fail every later read as well, so the loop ends with what this read
// delivered rather than spinning on a file that never reaches its end; the
// result is then incomplete and does not take file2's place.
bool input_finished(Run &run) {
    if (run.input.error) {
        report_message(MSG_ERROR_READING, 1);
        report_detail(run.input_name, read_error_text(run.input));
        run.incomplete = true;
        return true;
    }
    if (run.input.end_of_file && input_size_changed(run.input)) {
        report_message(MSG_ERROR_READING, 1);
        report_detail(run.input_name, "file size changed while it was read");
        run.incomplete = true;
    }
    return run.input.end_of_file;
}

// Ends an incomplete compressed result.  Whatever was written so far may end
// on an end marker (with -b, after a whole block); a byte of 1 bits after it
// starts a token that the file does not finish, and cannot complete an end
// marker (whose distance bits are 0), so the result never restores as whole.
void cut_short(Run &run) {
    static const std::uint8_t kCut = 0xFF;
    if (run.output.stream != nullptr) write_output(run, &kCut, 1);
}

// The stream's first block may not copy from before its own start: no block
// this tool writes does.  Follows the tokens of that block until it ends or
// has produced as many bytes as the largest offset (fmt::kLongOffsetMask, the
// farthest a copy reaches), bit by bit.
class FirstBlockCheck {
  public:
    void start() {
        active_ = true;
        produced_ = 0;
        begin(kFlag, fmt::kFlagBits);
    }
    bool active() const { return active_; }
    // Walks the next bytes of the block; false when a copy reaches before
    // the block's first byte.
    bool walk(const std::uint8_t *bytes, std::size_t count) {
        for (std::size_t i = 0; i < count && active_; ++i) {
            for (int bit = 7; bit >= 0 && active_; --bit) {
                value_ = value_ << 1 | ((bytes[i] >> bit) & 1u);
                if (++have_ < need_) continue;
                if (!step()) return false;
            }
        }
        return true;
    }

  private:
    enum State {
        kFlag,
        kLiteral,
        kForm,
        kShortDistance,
        kLongDistance,
        kLength1,
        kLength2,
        kLength4
    };

    void begin(State state, unsigned bits) {
        state_ = state;
        need_ = bits;
        have_ = 0;
        value_ = 0;
    }
    void token_done(std::uint64_t length) {
        produced_ += length;
        if (produced_ >= fmt::kLongOffsetMask) {
            active_ = false;
        } else {
            begin(kFlag, fmt::kFlagBits);
        }
    }
    // One field is complete in value_; false for a copy from before the start.
    bool step() {
        switch (state_) {
            case kFlag:
                begin(value_ == 0 ? kLiteral : kForm,
                      value_ == 0 ? fmt::kByteBits : fmt::kFormBits);
                return true;
            case kLiteral:
                token_done(1);
                return true;
            case kForm:
                begin(value_ == 1 ? kShortDistance : kLongDistance,
                      value_ == 1 ? fmt::kShortOffsetBits : fmt::kLongOffsetBits);
                return true;
            case kShortDistance:
            case kLongDistance:
                if (value_ == 0) {  // the end marker: the block ends here
                    active_ = false;
                    return true;
                }
                if (value_ > produced_) return false;
                length_ = fmt::kMinCopy;
                begin(kLength1, fmt::kCodeBits);
                return true;
            case kLength1:
            case kLength2:
                length_ += value_;
                if (value_ < fmt::kCodeMore) {
                    token_done(length_);
                } else {
                    begin(state_ == kLength1 ? kLength2 : kLength4,
                          state_ == kLength1 ? fmt::kCodeBits : fmt::kNibbleBits);
                }
                return true;
            case kLength4:
                length_ += value_;
                if (value_ < fmt::kNibbleMore) {
                    token_done(length_);
                } else {
                    begin(kLength4, fmt::kNibbleBits);
                }
                return true;
        }
        return true;
    }

    bool active_ = false;
    State state_ = kFlag;
    unsigned need_ = fmt::kFlagBits;
    unsigned have_ = 0;
    std::uint32_t value_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t produced_ = 0;
};

}  // namespace

void print_statistics(std::FILE *stream, std::int64_t bytes_in, std::int64_t bytes_out,
                      const char *path) {
    // 64-bit throughout: the product below passes 2^31 once input and output
    // differ by 21,474,837 bytes.  The quotient itself is small (at most 100,
    // and no less than -400 even at one byte per block), so it prints as int.
    const std::int64_t percent = bytes_in == 0 ? 0 : (bytes_in - bytes_out) * 100 / bytes_in;
    const double ratio =
        bytes_out == 0 ? 0.0 : static_cast<double>(bytes_in) / static_cast<double>(bytes_out);
    std::fprintf(stream, "%7" PRId64 "-->%7" PRId64 " %3d%% %5.2f:1  %s\n", bytes_in, bytes_out,
                 static_cast<int>(percent), ratio, path);
}

void compress_file(Run &run) {
    const ToolSettings &s = run.settings;
    if (run.output.stream != nullptr) {
        const unsigned threads = s.threads != 0 ? s.threads : usable_processors();
        const std::int64_t size = input_size(run.input);
        if (threads > 1 && (size < 0 || size >= kParallelThreshold) &&
            compress_file_parallel(run, threads))
            return;
    }
    if (run.output.stream != nullptr) write_output(run, kContainerMagic, sizeof kContainerMagic);
    run.bytes_in = 0;
    run.bytes_out = 0;
    Progress progress(run);

    bool finished = false;
    do {
        // block_size is at least 1, so every pass reads or reaches the end.
        std::int64_t block_left = s.block_size;
        while (block_left > 0 && !finished) {
            const auto want = static_cast<std::size_t>(
                block_left < static_cast<std::int64_t>(kInputBufferSize) ? block_left
                                                                         : kInputBufferSize);
            const auto count =
                static_cast<std::uint16_t>(read_input(run.input, run.input_buffer, want));
            finished = input_finished(run);
            run.bytes_in += count;
            block_left -= count;
            if (count == 0) continue;

            emit_compressed(
                run, qrv::compress_piece(run.work_area, run.input_buffer, count, run.output_buffer,
                                         s.codec_flags, s.perf_level));
            progress.update(run.bytes_in);
        }
        if (run.incomplete) break;
        // Every block is closed, even one that received no bytes: a file whose
        // length is a multiple of block_size ends with an empty block.
        emit_compressed(
            run, qrv::close_block(run.work_area, run.output_buffer, s.codec_flags, s.perf_level));
    } while (!finished);
    if (run.incomplete) cut_short(run);
    progress.clear();
}

namespace {

// The reader and writer of the parallel compressor over the tool's files.
struct ParallelFiles {
    Run &run;
    Progress &progress;
    bool finished = false;
    int write_error = 0;
};

// The input is read as the sequential loop reads it, at most 8,192 bytes a
// read from each block's start (the parallel compressor asks for whole
// pieces from a block's start), so a read that fails meets the same bytes
// and the stream written up to it is the same.  A failed read ends the input
// here, as in the sequential loop (run.incomplete tells it afterwards).
int read_for_parallel(void *context, std::uint8_t *buffer, std::size_t size_wanted,
                      std::size_t *size) {
    ParallelFiles &f = *static_cast<ParallelFiles *>(context);
    std::size_t count = 0;
    while (count < size_wanted && !f.finished) {
        const std::size_t want =
            size_wanted - count < kInputBufferSize ? size_wanted - count : kInputBufferSize;
        const std::size_t got = read_input(f.run.input, buffer + count, want);
        f.finished = input_finished(f.run);
        count += got;
        f.run.bytes_in += static_cast<std::int64_t>(got);
        f.progress.update(f.run.bytes_in);
        if (got < want) break;
    }
    *size = count;
    return 0;
}

int write_for_parallel(void *context, const std::uint8_t *data, std::size_t n) {
    ParallelFiles &f = *static_cast<ParallelFiles *>(context);
    // After a read error the rest, end markers included, is not written.
    if (f.run.incomplete) return 1;
    f.run.bytes_out += static_cast<std::int64_t>(n);
    if (std::fwrite(data, 1, n, f.run.output.stream) == n) return 0;
    f.write_error = errno;
    return 1;
}

// The line that says a pool runs on fewer threads than asked, under the
// running program's name.  The system's one refusal of a thread is EAGAIN.
void report_fewer_threads(const Run &run, unsigned asked, unsigned started) {
    char reason[160];
    std::snprintf(reason, sizeof reason, "could not start %u threads (%s); used %u", asked,
                  std::strerror(EAGAIN), started);
    report_detail(run.input_name, reason);
}

[[noreturn]] void out_of_memory_for_threads(const Run &run) {
    report_message(MSG_NOT_ENOUGH_MEMORY, 1);
    report_detail(run.input_name, "out of memory for the compression threads; try -j1");
    std::exit(1);
}

}  // namespace

bool compress_file_parallel(Run &run, unsigned threads) {
    const ToolSettings &s = run.settings;
    // The threads first: when not one can be started, the sequential loop
    // writes the container (the same bytes).  With default attributes the
    // system's one refusal of a thread is EAGAIN (resources or a limit).
    const qrv_parallel_options options{sizeof options, threads, 0};
    qrv_parallel_pool *pool = nullptr;
    const int created = qrv_parallel_pool_create(&options, &pool);
    if (created == QRV_PARALLEL_ERROR_OUT_OF_MEMORY) out_of_memory_for_threads(run);
    const unsigned started = created == QRV_OK ? qrv_parallel_pool_threads(pool) : 1;
    if (started < threads) report_fewer_threads(run, threads, started);
    if (created != QRV_OK) return false;

    write_output(run, kContainerMagic, sizeof kContainerMagic);
    run.bytes_in = 0;
    run.bytes_out = 0;
    Progress progress(run);
    const std::int64_t size = input_size(run.input);
    ParallelFiles files{run, progress};
    // The codec reads the low byte of the level and the mode bits of the
    // flags; the library takes exactly those.
    qrv_parallel_cstream *stream = nullptr;
    int result =
        qrv_parallel_cstream_create(pool, static_cast<std::size_t>(s.block_size),
                                    s.perf_level & 0xFFu, s.codec_flags & unsigned{CODEC_MODE_MASK},
                                    size > 0 ? static_cast<std::uint64_t>(size) : 0, &stream);
    if (result == QRV_OK)
        result =
            qrv_parallel_compress_callbacks(stream, read_for_parallel, write_for_parallel, &files);
    // The threads have ended here, also after a refused write.
    qrv_parallel_cstream_free(stream);
    qrv_parallel_pool_free(pool);
    progress.clear();
    if (run.incomplete) {
        cut_short(run);
        return true;
    }
    if (result == QRV_PARALLEL_ERROR_OUT_OF_MEMORY) out_of_memory_for_threads(run);
    if (result == QRV_PARALLEL_ERROR_WRITE)
        file2_failed(run, MSG_CANNOT_WRITE_FILE2, std::strerror(files.write_error));
    if (result != QRV_OK)
        file2_failed(run, MSG_CANNOT_WRITE_FILE2, qrv_parallel_error_text(result));
    return true;
}

namespace {

// The room of one decoder call in the restore loop.
constexpr std::size_t kRestoreRoom = 65535;
// Stream bytes a part of the parallel restore holds.
constexpr std::size_t kRestorePart = std::size_t{64} << 20;
// Bytes asked of one read when filling a part: the loop's reads, so that a
// read that fails meets the same bytes.
constexpr std::size_t kRestoreRead = kInputBufferSize;

// The parallel restore (parallel_decompressor.h): the stream read a part at
// a time into one buffer, each part decoded on the threads up to a token
// boundary near its end and the rest kept for the next part; the output
// written in order by this thread.  It gives the bytes and the result of the
// loop below, and leaves the work area's decoder where the loop would leave
// it for the next file: at a token boundary with the stream's last fmt::kWindowSize
// output bytes, or inside the token that the stream's end cut off.
[[noreturn]] void out_of_memory_for_restoring(const Run &run) {
    report_message(MSG_NOT_ENOUGH_MEMORY, 1);
    report_detail(run.input_name, "out of memory for the restoring threads; try -j1");
    std::exit(1);
}

bool decompress_file_parallel(Run &run, qrv_parallel_pool *pool, std::uint8_t *buffer) {
    std::size_t capacity = kRestorePart;
    std::size_t have = 0;  // bytes in the buffer
    std::size_t at = 0;    // the part's first byte
    unsigned bit = 0;
    bool ended = false;
    bool finished = false;
    std::uint8_t window[fmt::kWindowSize];
    qrv::decoder_history(run.work_area, window);
    Progress progress(run);
    std::int64_t consumed = 0;
    int write_error = 0;
    const qrv::parallel::DecompressWriteFunction write = [&](const std::uint8_t *data,
                                                             std::size_t n) {
        run.restored += static_cast<std::int64_t>(n);
        if (std::fwrite(data, 1, n, run.output.stream) == n) return true;
        write_error = errno;
        return false;
    };
    qrv::parallel::DecompressSettings ps;
    ps.pool = &qrv::parallel::worker_pool(pool);
    // Each container's first block is checked before any of it is decoded,
    // as the loop checks it: the parts stop at every container magic.
    ps.stop_at_container = true;
    bool check_first_block = true;
    std::unique_ptr<std::uint8_t[]> grown;
    for (;;) {
        std::memmove(buffer, buffer + at, have - at);
        have -= at;
        at = 0;
        while (have < capacity && !finished) {
            const std::size_t want =
                capacity - have < kRestoreRead ? capacity - have : kRestoreRead;
            have += read_input(run.input, buffer + have, want);
            finished = input_finished(run);
        }
        if (check_first_block) {
            FirstBlockCheck check;
            check.start();
            if (!check.walk(buffer, have)) {
                // Damage the loop finds before it decodes any of the block;
                // the decoder stands after the last end marker.
                if (consumed != 0) qrv::decoder_start_at(run.work_area, window, 0, 0);
                progress.clear();
                return false;
            }
            check_first_block = false;
        }
        const qrv::parallel::PartResult r =
            qrv::parallel::decompress_part({buffer, have}, bit, ended, finished, window, ps, write);
        if (r.out_of_memory) out_of_memory_for_restoring(run);
        if (!r.written) file2_failed(run, MSG_CANNOT_WRITE_FILE2, std::strerror(write_error));
        std::memcpy(window, r.window, sizeof window);
        run.blocks += static_cast<std::int64_t>(r.end_markers);
        if (r.container) {
            ++run.members;
            // The next container starts after its magic, with a block of its
            // own to check.
            at = static_cast<std::size_t>(r.end_bit >> 3) + 4;
            bit = 0;
            ended = false;
            consumed += static_cast<std::int64_t>(at);
            progress.update(consumed);
            check_first_block = true;
            continue;
        }
        if (finished) {
            if (!r.cut) {
                qrv::decoder_start_at(run.work_area, window, 0, 0);
                progress.clear();
                return r.complete;
            }
            // The stream's end cuts the last token: the decoder goes on from
            // it with what is left, and gives what the loop gives.
            const std::size_t from = static_cast<std::size_t>(r.end_bit >> 3);
            qrv::decoder_start_at(run.work_area, window, buffer[from],
                                  8 - static_cast<unsigned>(r.end_bit & 7));
            const std::uint8_t *source = buffer + from + 1;
            std::size_t left = have - from - 1;  // a long length code may pass 64 KiB
            std::uint16_t status = 0;
            do {
                const std::uint8_t *const before = source;
                auto unconsumed = static_cast<std::uint16_t>(left < 65535 ? left : 65535);
                std::uint8_t *destination = run.output_buffer;
                std::uint16_t room = kOutputBufferSize;
                status =
                    codec_decompress(&source, &destination, &unconsumed, &room, run.work_area, 0);
                left -= static_cast<std::size_t>(source - before);
                run.restored += kOutputBufferSize - room;
                write_output(run, run.output_buffer, kOutputBufferSize - room);
            } while (left != 0 || (status & CODEC_DEST_FULL) != 0);
            progress.clear();
            return (status & CODEC_BLOCK_END) != 0;
        }
        at = static_cast<std::size_t>(r.end_bit >> 3);
        bit = static_cast<unsigned>(r.end_bit & 7);
        ended = r.ended;
        consumed += static_cast<std::int64_t>(at);
        progress.update(consumed);
        if (at == 0 && have == capacity) {
            // One token longer than the part: a larger buffer holds it.
            std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[2 * capacity]);
            if (!bigger) out_of_memory_for_restoring(run);
            std::memcpy(bigger.get(), buffer, have);
            grown = std::move(bigger);
            buffer = grown.get();
            capacity *= 2;
        }
    }
}

}  // namespace

bool decompress_file(Run &run) {
    run.members = 1;  // the caller has read the first magic
    run.blocks = 0;
    run.restored = 0;
    {
        // Several threads for a container of kParallelThreshold bytes or
        // more (or of unknown size), when the decoder stands where a stream
        // can start on its own: at a token boundary with no bit unread.
        const unsigned threads =
            run.settings.threads != 0 ? run.settings.threads : usable_processors();
        const std::int64_t size = input_size(run.input);
        const qrv::DecoderPoint point = qrv::decoder_point(run.work_area);
        if (threads > 1 && run.output.stream != nullptr &&
            (size < 0 || size >= kParallelThreshold) && point.token_boundary &&
            point.unread_bits == 0) {
            // The threads first, as for compressing: fewer than asked for
            // are said and used, none leaves the work to the loop below.
            const qrv_parallel_options options{sizeof options, threads, 0};
            qrv_parallel_pool *pool = nullptr;
            const int created = qrv_parallel_pool_create(&options, &pool);
            if (created == QRV_PARALLEL_ERROR_OUT_OF_MEMORY) out_of_memory_for_restoring(run);
            const unsigned started = created == QRV_OK ? qrv_parallel_pool_threads(pool) : 1;
            if (started < threads) report_fewer_threads(run, threads, started);
            if (created == QRV_OK) {
                std::unique_ptr<std::uint8_t[]> part(new (std::nothrow) std::uint8_t[kRestorePart]);
                bool complete = false;
                if (part) complete = decompress_file_parallel(run, pool, part.get());
                qrv_parallel_pool_free(pool);
                if (part) return complete;
            }
        }
    }
    // The decoder gets rooms of 64 KiB where they can be had (fewer calls
    // and writes: a few per cent of the time), else the output buffer.
    std::unique_ptr<std::uint8_t[]> big_room(new (std::nothrow) std::uint8_t[kRestoreRoom]);
    std::uint8_t *const room_buffer = big_room ? big_room.get() : run.output_buffer;
    const auto room_size = static_cast<std::uint16_t>(big_room ? kRestoreRoom : kOutputBufferSize);
    std::uint8_t *const buffer = run.input_buffer;
    std::size_t have = 0;  // bytes in the buffer
    std::size_t at = 0;    // the next of them to decode
    bool finished = false;
    FirstBlockCheck check;
    check.start();
    std::size_t checked = 0;  // bytes of the buffer the check has walked
    bool damaged = false;
    // Keeps the bytes not yet decoded and reads more after them.
    const auto refill = [&] {
        std::memmove(buffer, buffer + at, have - at);
        have -= at;
        checked = checked > at ? checked - at : 0;
        at = 0;
        have += read_input(run.input, buffer + have, kInputBufferSize - have);
        finished = input_finished(run);
    };
    Progress progress(run);
    std::int64_t consumed = 0;  // stream bytes decoded, for the progress line
    std::uint16_t status = 0;
    bool restart = false;
    for (;;) {
        if (status & CODEC_BLOCK_END) {
            // A block has just ended: the magic here starts the next container.
            while (have - at < sizeof kContainerMagic && !finished) refill();
            if (have - at >= sizeof kContainerMagic &&
                std::memcmp(buffer + at, kContainerMagic, sizeof kContainerMagic) == 0) {
                at += sizeof kContainerMagic;
                ++run.members;
                // It must hold a block of its own.
                status = 0;
                restart = true;
                check.start();
                checked = at;
            }
        }
        if (at == have) {
            if (finished) break;
            refill();
            progress.update(consumed);
            continue;
        }
        // Ahead of the decoder, so that nothing of a damaged block is written.
        if (check.active()) {
            if (checked < at) checked = at;
            if (!check.walk(buffer + checked, have - checked)) {
                damaged = true;
                break;
            }
            checked = have;
        }
        // An end marker with bytes after it is the end of one block and the
        // start of the next: decoding goes on while the buffer has bytes.
        const std::uint8_t *source = buffer + at;
        auto unconsumed = static_cast<std::uint16_t>(have - at);
        std::uint8_t *destination = room_buffer;
        std::uint16_t room = room_size;
        status = codec_decompress(&source, &destination, &unconsumed, &room, run.work_area,
                                  restart ? CODEC_RESTART : 0);
        restart = false;
        consumed += static_cast<std::int64_t>(source - (buffer + at));
        at = static_cast<std::size_t>(source - buffer);
        if (status & CODEC_BLOCK_END) ++run.blocks;
        run.restored += room_size - room;
        write_output(run, room_buffer, room_size - room);
    }
    // A last call that filled its room with the stream used up is inside a
    // token; emit what the decoder can still produce without input, so that a
    // stream cut short keeps everything it decodes to.
    while (!damaged && (status & CODEC_DEST_FULL)) {
        const std::uint8_t *source = buffer;
        std::uint16_t unconsumed = 0;
        std::uint8_t *destination = room_buffer;
        std::uint16_t room = room_size;
        status = codec_decompress(&source, &destination, &unconsumed, &room, run.work_area, 0);
        if (status & CODEC_BLOCK_END) ++run.blocks;
        run.restored += room_size - room;
        write_output(run, room_buffer, room_size - room);
    }
    progress.clear();
    // Accepted only when the last byte of the file completed an end marker.
    return !damaged && (status & CODEC_BLOCK_END) != 0;
}

}  // namespace qrvdemo
