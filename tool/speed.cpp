// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// speed.cpp - the speed measurement of /T: one buffer of the file handed to
// the codec again and again for ten seconds.  Nothing is written; the figure
// is thousands of bytes per second over the window.
#include <cinttypes>

#include "qrvlib.h"
#include "tool.h"

namespace qrvdemo {

namespace {

constexpr std::int64_t kWindowMilliseconds = 10000;

std::uint16_t read_timing_buffer(Run &run) {
    const auto count =
        static_cast<std::uint16_t>(read_input(run.input, run.input_buffer, kInputBufferSize));
    if (run.input.error) {
        report_message(MSG_ERROR_READING, 1);
        report_detail(run.input_name, read_error_text(run.input));
        run.incomplete = true;
    }
    return count;
}

}  // namespace

std::int64_t speed_figure(std::int64_t byte_total) {
    return byte_total / 10 / 1000;
}

void time_compression(Run &run) {
    const ToolSettings &settings = run.settings;
    std::int64_t byte_total = 0;
    const std::uint16_t count = read_timing_buffer(run);
    const std::int64_t end_time = clock_milliseconds() + kWindowMilliseconds;

    std::uint8_t *destination = run.output_buffer;
    std::uint16_t room = kOutputBufferSize;
    for (std::int64_t now = clock_milliseconds(); now <= end_time; now = clock_milliseconds()) {
        // Every pass continues the same block, with the previous passes'
        // bytes in the history.
        const std::uint8_t *source = run.input_buffer;
        std::uint16_t source_count = count;
        destination = run.output_buffer;
        room = kOutputBufferSize;
        codec_compress(&source, &destination, &source_count, &room, run.work_area,
                       settings.codec_flags, settings.perf_level);
        byte_total += count;
    }
    // Close the block in the room the last pass left (at least the 600-odd
    // bytes that 8,192 input bytes cannot fill), so that the next file starts
    // a new block with a fresh history.
    const std::uint8_t *source = run.input_buffer;
    std::uint16_t source_count = 0;
    codec_compress(&source, &destination, &source_count, &room, run.work_area,
                   static_cast<std::uint16_t>(settings.codec_flags | CODEC_END_BLOCK),
                   settings.perf_level);

    std::fprintf(run.report, "Compression %4" PRId64 " Kbytes/s   %s\n", speed_figure(byte_total),
                 run.input_name);
}

void time_decompression(Run &run) {
    std::int64_t byte_total = 0;
    const std::uint16_t count = read_timing_buffer(run);
    const std::int64_t end_time = clock_milliseconds() + kWindowMilliseconds;

    for (std::int64_t now = clock_milliseconds(); now <= end_time; now = clock_milliseconds()) {
        // The restart makes every pass begin at a token boundary at the start
        // of the buffer, whatever the previous pass stopped in.
        const std::uint8_t *source = run.input_buffer;
        std::uint16_t source_count = count;
        std::uint8_t *destination = run.output_buffer;
        std::uint16_t room = kOutputBufferSize;
        codec_decompress(&source, &destination, &source_count, &room, run.work_area, CODEC_RESTART);
        byte_total += kOutputBufferSize - room;
    }

    std::fprintf(run.report, "Decompression %4" PRId64 " Kbytes/s   %s\n", speed_figure(byte_total),
                 run.input_name);
}

}  // namespace qrvdemo
