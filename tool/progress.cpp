// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// progress.cpp - the one-line progress display of long files.
//
// Shown only when the standard error stream is a terminal, the run is not
// quiet and the input is a file of more than 64 MiB; redrawn at most four
// times a second and erased before the file's own line is printed.
#include <cinttypes>
#include <cstdio>

#include "tool.h"

namespace qrvdemo {

namespace {

constexpr std::int64_t kShownFrom = std::int64_t{64} << 20;
constexpr std::int64_t kRedrawMilliseconds = 250;

}  // namespace

Progress::Progress(const Run &run) {
    total_ = input_size(run.input);
    if (run.settings.quiet || total_ <= kShownFrom || !is_terminal(stderr)) return;
    shown_ = true;
    start_ = clock_milliseconds();
    last_ = start_;
}

void Progress::draw(std::int64_t done) {
    const std::int64_t now = clock_milliseconds();
    if (now - last_ < kRedrawMilliseconds) return;
    last_ = now;
    const double seconds = static_cast<double>(now - start_) / 1000.0;
    const double rate = static_cast<double>(done) / 1048576.0 / seconds;
    width_ = std::fprintf(stderr, "\r%" PRId64 " MiB  %3d%%  %.1f MiB/s ", done >> 20,
                          static_cast<int>(done * 100 / total_), rate);
}

void Progress::clear() {
    if (!shown_ || width_ <= 0) return;
    std::fprintf(stderr, "\r%*s\r", width_, "");
    width_ = 0;
}

}  // namespace qrvdemo
