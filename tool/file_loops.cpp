// file_loops.cpp - the streaming loops that carry one file through the codec.
//
// Compression cuts the input into blocks of block_size bytes and each block
// into chunks of at most 8,192 bytes; every chunk is one codec call with the
// whole output buffer as room (which always suffices), and every block is
// closed by one end-of-block call.  Decompression feeds the stream after the
// magic to the decoder chunk by chunk and accepts it only when it is one or
// more whole blocks that end at the last byte of the file.
#include <cinttypes>
#include <cstring>

#include "qrvlib.h"
#include "tool.h"

namespace qrvdemo {

namespace {

// Adds one compression call's output to the counts and, with a second name,
// to the container.
void emit_compressed(std::uint16_t produced) {
    tool.bytes_out += produced;
    if (settings.name_count == 2 && produced != 0 &&
        std::fwrite(tool.output_buffer, 1, produced, tool.output_file) != produced) {
        report_message(MSG_CANNOT_WRITE_FILE2, 0);
    }
}

void write_decompressed(std::uint16_t produced) {
    if (produced != 0 && std::fwrite(tool.output_buffer, 1, produced, tool.output_file) != produced) {
        report_message(MSG_CANNOT_WRITE_FILE2, 0);
    }
}

// After a read: reports a read error and tells whether the file's loop must
// stop, as it does at end of file.  A stream whose error indicator is set
// would fail every later read as well, so the loop ends with what this read
// delivered rather than spinning on a file that never reaches its end.
bool input_finished() {
    if (tool.input_file.error) {
        report_message(MSG_ERROR_READING, 1);
        return true;
    }
    return tool.input_file.end_of_file;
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

void compress_file() {
    if (settings.name_count == 2) std::fwrite(kContainerMagic, 1, sizeof kContainerMagic, tool.output_file);
    tool.bytes_in = 0;
    tool.bytes_out = 0;

    bool finished = false;
    do {
        // block_size is at least 1, so every pass reads or reaches the end.
        std::int64_t block_left = settings.block_size;
        while (block_left > 0 && !finished) {
            const auto want = static_cast<std::size_t>(
                block_left < static_cast<std::int64_t>(kInputBufferSize) ? block_left : kInputBufferSize);
            const auto count = static_cast<std::uint16_t>(read_input(tool.input_file, tool.input_buffer, want));
            finished = input_finished();
            tool.bytes_in += count;
            block_left -= count;
            if (count == 0) continue;

            const std::uint8_t *source = tool.input_buffer;
            std::uint8_t *destination = tool.output_buffer;
            std::uint16_t source_count = count;
            std::uint16_t room = kOutputBufferSize;
            codec_compress(&source, &destination, &source_count, &room, tool.work_area,
                           settings.codec_flags, settings.perf_level);
            emit_compressed(static_cast<std::uint16_t>(kOutputBufferSize - room));
        }
        // Every block is closed, even one that received no bytes: a file whose
        // length is a multiple of block_size ends with an empty block.
        const std::uint8_t *source = tool.input_buffer;
        std::uint8_t *destination = tool.output_buffer;
        std::uint16_t source_count = 0;
        std::uint16_t room = kOutputBufferSize;
        codec_compress(&source, &destination, &source_count, &room, tool.work_area,
                       static_cast<std::uint16_t>(settings.codec_flags | CODEC_END_BLOCK), settings.perf_level);
        emit_compressed(static_cast<std::uint16_t>(kOutputBufferSize - room));
    } while (!finished);

    print_statistics(stdout, tool.bytes_in, tool.bytes_out, settings.file1_path);
}

void decompress_file() {
    std::uint16_t status = 0;
    bool finished = false;
    while (!finished) {
        auto unconsumed = static_cast<std::uint16_t>(read_input(tool.input_file, tool.input_buffer, kInputBufferSize));
        finished = input_finished();
        const std::uint8_t *source = tool.input_buffer;
        // An end marker with bytes after it is the end of one block and the
        // start of the next: decoding goes on while the chunk has bytes.
        while (unconsumed != 0) {
            std::uint8_t *destination = tool.output_buffer;
            std::uint16_t room = kOutputBufferSize;
            status = codec_decompress(&source, &destination, &unconsumed, &room, tool.work_area, 0);
            write_decompressed(static_cast<std::uint16_t>(kOutputBufferSize - room));
        }
    }
    // A last call that filled its room with the stream used up is inside a
    // token; emit what the decoder can still produce without input, so that a
    // stream cut short keeps everything it decodes to.
    while (status & CODEC_DEST_FULL) {
        const std::uint8_t *source = tool.input_buffer;
        std::uint16_t unconsumed = 0;
        std::uint8_t *destination = tool.output_buffer;
        std::uint16_t room = kOutputBufferSize;
        status = codec_decompress(&source, &destination, &unconsumed, &room, tool.work_area, 0);
        write_decompressed(static_cast<std::uint16_t>(kOutputBufferSize - room));
    }
    // Accepted only when the last byte of the file completed an end marker.
    if (!(status & CODEC_BLOCK_END)) report_message(MSG_DECOMPRESSION_FAILED, 0);
    std::printf("Decompressed %s\n", settings.file1_path);
}

}  // namespace qrvdemo
