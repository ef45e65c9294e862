// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// tool_timing.h - what qrvdemo adds to the codec: the tool compressing a file into a
// container and restoring it, against the codec alone doing the same work in memory
// with the tool's buffers (8,192-byte pieces, 9,832 bytes of room reused for every call,
// level 7 mode 2, one block).
#ifndef QRV_BENCH_TOOL_TIMING_H
#define QRV_BENCH_TOOL_TIMING_H

#include <cstdint>
#include <string>
#include <vector>

struct ToolTiming {
    uint64_t file_bytes = 0;
    uint64_t container_bytes = 0;
    // Best wall times of the runs, in seconds.
    double codec_compress = 0;
    double tool_compress = 0;  // `qrvdemo -j1 FILE CONTAINER`
    double codec_decompress = 0;
    double tool_decompress = 0;  // `qrvdemo CONTAINER FILE2`
};

// Writes `data` to a file in `folder`, then, `runs` times each and interleaved, times the
// codec alone and the tool (started with its standard output and error on /dev/null),
// compressing and then decompressing.  The container the tool writes must be the magic
// followed by the stream that the codec makes with the tool's buffers, and the file it
// restores must be `data`.  The files are removed at the end.  Returns an empty text, or
// what went wrong.
std::string time_tool(const std::string &qrvdemo, const std::vector<uint8_t> &data,
                      const std::string &folder, int runs, ToolTiming *timing);

#endif
