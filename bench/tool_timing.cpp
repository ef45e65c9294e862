// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// tool_timing.cpp - the tool against the codec alone, as wall time.
#include "tool_timing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "codec_streaming.h"
#include "qrvlib.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t TOOL_FLAGS = qrv::kDefaultMode;  // qrvdemo's defaults
constexpr uint16_t TOOL_LEVEL = qrv::kDefaultLevel;
constexpr char MAGIC[4] = {'q', 'O', 'r', 'V'};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The codec compressing `in` as the tool does, every call's output dropped into one
// reused buffer; the stream's length goes to *stream_bytes.
double codec_compress_alone(const std::vector<uint8_t> &in, void *work_area,
                            uint64_t *stream_bytes) {
    static uint8_t output[TOOL_BUFFERS.room];
    codec_init(work_area);
    const auto start = Clock::now();
    uint64_t produced = 0;
    size_t at = 0;
    bool last = false;
    while (!last) {
        last = at == in.size();
        const uint8_t *source = in.data() + at;
        auto source_count =
            static_cast<uint16_t>(std::min<size_t>(TOOL_BUFFERS.piece, in.size() - at));
        at += source_count;
        uint8_t *destination = output;
        uint16_t room = TOOL_BUFFERS.room;
        codec_compress(&source, &destination, &source_count, &room, work_area,
                       static_cast<uint16_t>(last ? TOOL_FLAGS | CODEC_END_BLOCK : TOOL_FLAGS),
                       TOOL_LEVEL);
        produced += TOOL_BUFFERS.room - room;
    }
    const double seconds = seconds_since(start);
    *stream_bytes = produced;
    return seconds;
}

// The codec decoding `stream` as the tool reads it (pieces of 8,192 bytes, the bytes
// a call leaves moved to the front before the next read), every call's output dropped
// into one reused buffer; the output's length goes to *output_bytes.
double codec_decompress_alone(const std::vector<uint8_t> &stream, void *work_area,
                              uint64_t *output_bytes) {
    static uint8_t output[TOOL_BUFFERS.room];
    codec_init(work_area);
    const auto start = Clock::now();
    uint64_t produced = 0;
    size_t at = 0;
    uint16_t status = 0;
    int stalled = 0;
    while ((status & CODEC_BLOCK_END) == 0 && stalled < 4) {
        const uint8_t *source = stream.data() + at;
        auto source_count =
            static_cast<uint16_t>(std::min<size_t>(TOOL_BUFFERS.piece, stream.size() - at));
        uint8_t *destination = output;
        uint16_t room = TOOL_BUFFERS.room;
        status = codec_decompress(&source, &destination, &source_count, &room, work_area, 0);
        const auto consumed = static_cast<size_t>(source - (stream.data() + at));
        at += consumed;
        produced += TOOL_BUFFERS.room - room;
        stalled = consumed == 0 && room == TOOL_BUFFERS.room ? stalled + 1 : 0;
    }
    const double seconds = seconds_since(start);
    *output_bytes = (status & CODEC_BLOCK_END) != 0 && at == stream.size() ? produced : 0;
    return seconds;
}

// Runs the program with its standard output and error on /dev/null; the wall time, or a
// negative one when it could not be started or did not exit with 0.
double run_program(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    int status = 0;
    if (started) waitpid(pid, &status, 0);
    const double seconds = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

bool read_whole(const std::string &path, std::vector<uint8_t> *data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool write_whole(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

std::string time_tool(const std::string &qrvdemo, const std::vector<uint8_t> &data,
                      const std::string &folder, int runs, ToolTiming *timing) {
    const std::string file = folder + "/qrv_tool_timing.bin";
    const std::string container = file + ".qrv";
    const std::string restored = file + ".restored";
    auto remove_all = [&] {
        std::remove(file.c_str());
        std::remove(container.c_str());
        std::remove(restored.c_str());
    };
    remove_all();
    if (!write_whole(file, data)) {
        remove_all();
        return "cannot write " + file;
    }
    std::vector<uint8_t> work_area(CODEC_WORK_AREA_SIZE);

    // The container the tool must write: the magic, then the stream of the codec's calls.
    std::vector<uint8_t> expected(stream_capacity(data.size(), TOOL_BUFFERS));
    size_t stream_size = 0;
    codec_init(work_area.data());
    if (!compress_stream(data.data(), data.size(), expected.data(), expected.size(), &stream_size,
                         work_area.data(), TOOL_FLAGS, TOOL_LEVEL, TOOL_BUFFERS)) {
        remove_all();
        return "the codec stopped making progress";
    }
    expected.resize(stream_size);
    const std::vector<uint8_t> stream = expected;
    expected.insert(expected.begin(), MAGIC, MAGIC + sizeof MAGIC);

    *timing = ToolTiming{};
    timing->file_bytes = data.size();
    timing->container_bytes = expected.size();
    timing->codec_compress = timing->tool_compress = 1e30;
    timing->codec_decompress = timing->tool_decompress = 1e30;
    std::string failure;
    for (int r = 0; r < runs && failure.empty(); ++r) {
        uint64_t bytes = 0;
        timing->codec_compress =
            std::min(timing->codec_compress, codec_compress_alone(data, work_area.data(), &bytes));
        if (bytes != stream.size()) failure = "the codec alone made a stream of another length";
        std::remove(container.c_str());
        // -j1: the tool's own sequential loop, the one the codec alone is
        // compared with (on more cores it would hand the file to the
        // parallel compressor, which parallel_bench measures).
        const double seconds = run_program({qrvdemo, "-j1", file, container});
        if (seconds < 0) failure = "`" + qrvdemo + " -j1 FILE CONTAINER` failed";
        timing->tool_compress = std::min(timing->tool_compress, seconds);
    }
    std::vector<uint8_t> written;
    if (failure.empty() && (!read_whole(container, &written) || written != expected))
        failure = "the tool's container is not the magic and the codec's stream";
    for (int r = 0; r < runs && failure.empty(); ++r) {
        uint64_t bytes = 0;
        timing->codec_decompress = std::min(
            timing->codec_decompress, codec_decompress_alone(stream, work_area.data(), &bytes));
        if (bytes != data.size()) failure = "the codec alone did not decode the stream";
        std::remove(restored.c_str());
        const double seconds = run_program({qrvdemo, container, restored});
        if (seconds < 0) failure = "`" + qrvdemo + " CONTAINER FILE` failed";
        timing->tool_decompress = std::min(timing->tool_decompress, seconds);
    }
    if (failure.empty() && (!read_whole(restored, &written) || written != data))
        failure = "the file the tool restored differs from the input";
    remove_all();
    return failure;
}
