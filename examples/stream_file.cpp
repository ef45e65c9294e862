// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// stream_file.cpp - compresses a file into a QRVLIB stream and restores it,
// through the streaming classes of qrvlib.hpp (C++20).
//
//   qrv_example_cpp -c INPUT OUTPUT   compress INPUT into a stream of one block
//   qrv_example_cpp -d INPUT OUTPUT   restore a stream of one or more blocks
//
// The same program as stream_file.c, and the same stream: level 7, mode 2
// (qrv::Settings' defaults), one block.  qrv::Compressor and
// qrv::Decompressor loop over the codec's 16-bit calls themselves and take
// spans of any size; the loops here are the ones a caller writes around
// them.  As in the C program the destination is smaller than the source, so
// that every way a call can end comes up.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string_view>

#include "qrvlib.hpp"

namespace {

constexpr std::size_t kSourceSize = 16384;
constexpr std::size_t kDestinationSize = 4096;

std::array<std::uint8_t, kSourceSize> source_buffer;
std::array<std::uint8_t, kDestinationSize> destination_buffer;

// Reads up to the source buffer's size; a short count is the end of the file
// (or an error, which the caller finds in the stream's state).
std::span<const std::uint8_t> refill(std::ifstream &input) {
    input.read(reinterpret_cast<char *>(source_buffer.data()),
               static_cast<std::streamsize>(source_buffer.size()));
    return {source_buffer.data(), static_cast<std::size_t>(input.gcount())};
}

// Writes what one call produced, from the start of the destination.
bool write_produced(std::ofstream &output, const qrv::Step &step) {
    output.write(reinterpret_cast<const char *>(destination_buffer.data()),
                 static_cast<std::streamsize>(step.produced));
    return static_cast<bool>(output);
}

bool compress_file(std::ifstream &input, std::ofstream &output) {
    qrv::Compressor compressor;  // level 7, mode 2; a fresh work area inside
    for (;;) {
        // Refill the source.
        std::span<const std::uint8_t> source = refill(input);
        if (input.bad()) return false;
        // Call, write what was produced, and go on with the rest of the
        // source until the compressor has taken all of it (need_input); it
        // stops early when the room is used up (need_output).  Bytes it took
        // are in its history and are never passed again.
        for (;;) {
            const qrv::Step step = compressor.compress(source, destination_buffer);
            if (!write_produced(output, step)) return false;
            source = source.subspan(step.consumed);
            if (step.status == qrv::Status::need_input) break;
        }
        if (input.eof()) break;
    }
    // End the block: code what is pending and write the end marker, repeating
    // the call while it reports need_output, until it reports block_end.
    for (;;) {
        const qrv::Step step = compressor.end_block({}, destination_buffer);
        if (!write_produced(output, step)) return false;
        if (step.status == qrv::Status::block_end) return true;
    }
}

// True when the input was whole blocks and nothing else.
bool decompress_file(std::ifstream &input, std::ofstream &output) {
    qrv::Decompressor decompressor;
    std::span<const std::uint8_t> source;
    qrv::Status status = qrv::Status::need_input;
    for (;;) {
        // Refill once the source is used up, but after need_output call again
        // first: output may be waiting that needs no further source byte.
        if (source.empty() && status != qrv::Status::need_output) {
            source = refill(input);
            if (input.bad()) return false;
            if (source.empty()) break;  // end of file
        }
        // Call and write what was produced.  block_end leaves the bytes after
        // the end marker in the source: the next call decodes the next block.
        const qrv::Step step = decompressor.decompress(source, destination_buffer);
        if (!write_produced(output, step)) return false;
        source = source.subspan(step.consumed);
        status = step.status;
    }
    // The stream is complete when its last byte ended a block.
    return status == qrv::Status::block_end;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string_view mode = argc == 4 ? argv[1] : "";
    if (mode != "-c" && mode != "-d") {
        std::fprintf(stderr, "usage: %s -c|-d INPUT OUTPUT\n",
                     argc > 0 ? argv[0] : "qrv_example_cpp");
        return 2;
    }
    std::ifstream input(argv[2], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "%s: cannot open\n", argv[2]);
        return 1;
    }
    std::ofstream output(argv[3], std::ios::binary | std::ios::trunc);
    if (!output) {
        std::fprintf(stderr, "%s: cannot create\n", argv[3]);
        return 1;
    }
    const bool ok = mode == "-c" ? compress_file(input, output) : decompress_file(input, output);
    const bool read_error = input.bad();
    output.close();
    const bool write_error = !output;
    if (read_error) {
        std::fprintf(stderr, "%s: read error\n", argv[2]);
    } else if (write_error) {
        std::fprintf(stderr, "%s: write error\n", argv[3]);
    } else if (!ok) {
        std::fprintf(stderr, "%s: not a complete stream\n", argv[2]);
    }
    return ok && !read_error && !write_error ? 0 : 1;
}
