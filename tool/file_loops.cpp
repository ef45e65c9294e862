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
// A result with a second name, from a file of kParallelThreshold bytes or
// more (or of unknown size) and with more than one thread, is compressed by
// the parallel compressor instead, which writes the same container.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "qrv_parallel.h"
#include "qrvlib.h"
#include "tool.h"

namespace qrvdemo {

namespace {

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
    return run.input.end_of_file;
}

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
        if (threads > 1 && (size < 0 || size >= kParallelThreshold)) {
            compress_file_parallel(run, threads);
            return;
        }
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

            const std::uint8_t *source = run.input_buffer;
            std::uint8_t *destination = run.output_buffer;
            std::uint16_t source_count = count;
            std::uint16_t room = kOutputBufferSize;
            codec_compress(&source, &destination, &source_count, &room, run.work_area,
                           s.codec_flags, s.perf_level);
            emit_compressed(run, static_cast<std::uint16_t>(kOutputBufferSize - room));
            progress.update(run.bytes_in);
        }
        // Every block is closed, even one that received no bytes: a file whose
        // length is a multiple of block_size ends with an empty block.
        const std::uint8_t *source = run.input_buffer;
        std::uint8_t *destination = run.output_buffer;
        std::uint16_t source_count = 0;
        std::uint16_t room = kOutputBufferSize;
        codec_compress(&source, &destination, &source_count, &room, run.work_area,
                       static_cast<std::uint16_t>(s.codec_flags | CODEC_END_BLOCK), s.perf_level);
        emit_compressed(run, static_cast<std::uint16_t>(kOutputBufferSize - room));
    } while (!finished);
    progress.clear();
}

void compress_file_parallel(Run &run, unsigned threads) {
    const ToolSettings &s = run.settings;
    keep_large_buffers_mapped();
    write_output(run, kContainerMagic, sizeof kContainerMagic);
    run.bytes_in = 0;
    run.bytes_out = 0;
    Progress progress(run);
    qrv::parallel::Settings ps;
    ps.flags = s.codec_flags;
    ps.level = s.perf_level;
    ps.block_size = static_cast<std::uint64_t>(s.block_size);
    ps.threads = threads;
    const std::int64_t size = input_size(run.input);
    ps.size_hint = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    // The input is read as the sequential loop reads it, at most 8,192 bytes
    // a read from each block's start (the parallel compressor asks for whole
    // pieces from a block's start), so a read that fails meets the same bytes
    // and the stream written up to it is the same.
    bool finished = false;
    const qrv::parallel::ReadFunction read = [&](std::uint8_t *buffer, std::size_t size_wanted) {
        std::size_t count = 0;
        while (count < size_wanted && !finished) {
            const std::size_t want =
                size_wanted - count < kInputBufferSize ? size_wanted - count : kInputBufferSize;
            const std::size_t got = read_input(run.input, buffer + count, want);
            finished = input_finished(run);
            count += got;
            run.bytes_in += static_cast<std::int64_t>(got);
            progress.update(run.bytes_in);
            if (got < want) break;
        }
        return count;
    };
    int write_error = 0;
    const qrv::parallel::WriteFunction write = [&](const std::uint8_t *data, std::size_t n) {
        run.bytes_out += static_cast<std::int64_t>(n);
        if (std::fwrite(data, 1, n, run.output.stream) == n) return true;
        write_error = errno;
        return false;
    };
    // The threads have ended when it returns, also after a refused write.
    if (!qrv::parallel::compress_stream(ps, read, write))
        file2_failed(run, MSG_CANNOT_WRITE_FILE2, std::strerror(write_error));
    progress.clear();
}

bool decompress_file(Run &run) {
    run.members = 1;  // the caller has read the first magic
    run.blocks = 0;
    run.restored = 0;
    std::uint8_t *const buffer = run.input_buffer;
    std::size_t have = 0;  // bytes in the buffer
    std::size_t at = 0;    // the next of them to decode
    bool finished = false;
    // Keeps the bytes not yet decoded and reads more after them.
    const auto refill = [&] {
        std::memmove(buffer, buffer + at, have - at);
        have -= at;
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
            }
        }
        if (at == have) {
            if (finished) break;
            refill();
            progress.update(consumed);
            continue;
        }
        // An end marker with bytes after it is the end of one block and the
        // start of the next: decoding goes on while the buffer has bytes.
        const std::uint8_t *source = buffer + at;
        auto unconsumed = static_cast<std::uint16_t>(have - at);
        std::uint8_t *destination = run.output_buffer;
        std::uint16_t room = kOutputBufferSize;
        status = codec_decompress(&source, &destination, &unconsumed, &room, run.work_area,
                                  restart ? CODEC_RESTART : 0);
        restart = false;
        consumed += static_cast<std::int64_t>(source - (buffer + at));
        at = static_cast<std::size_t>(source - buffer);
        if (status & CODEC_BLOCK_END) ++run.blocks;
        run.restored += kOutputBufferSize - room;
        write_output(run, run.output_buffer, kOutputBufferSize - room);
    }
    // A last call that filled its room with the stream used up is inside a
    // token; emit what the decoder can still produce without input, so that a
    // stream cut short keeps everything it decodes to.
    while (status & CODEC_DEST_FULL) {
        const std::uint8_t *source = buffer;
        std::uint16_t unconsumed = 0;
        std::uint8_t *destination = run.output_buffer;
        std::uint16_t room = kOutputBufferSize;
        status = codec_decompress(&source, &destination, &unconsumed, &room, run.work_area, 0);
        if (status & CODEC_BLOCK_END) ++run.blocks;
        run.restored += kOutputBufferSize - room;
        write_output(run, run.output_buffer, kOutputBufferSize - room);
    }
    progress.clear();
    // Accepted only when the last byte of the file completed an end marker.
    return (status & CODEC_BLOCK_END) != 0;
}

}  // namespace qrvdemo
