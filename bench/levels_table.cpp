// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// levels_table: the ratio and the speed of each performance level and mode on
// the benchmark corpus, as one Markdown table for the README.
//
//   qrv_levels_table [CORPUS_DIR] [--runs N] [LEVEL:MODE...]
//
// With LEVEL:MODE arguments only those settings are measured (qrv's presets
// were chosen so: docs/qrv.1).
// Every file of the folder (default: the build tree's corpus, made by the
// target qrv_corpus) is compressed whole as one block through
// qrv_compress_buffer and restored through qrv_decompress_buffer, on one
// thread; each time is the median of N runs (default 3) of the whole corpus.
// Ratio: corpus bytes / stream bytes.  Speeds: input MB/s to compress,
// output MB/s to restore (MB = 10^6 bytes).  Every stream is checked to
// restore the file.
#include <qrvlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef QRV_BENCH_DEFAULT_CORPUS
#define QRV_BENCH_DEFAULT_CORPUS "corpus"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

struct Setting {
    unsigned level;
    unsigned mode;  // 0, 1 or 2
};

// The levels at which the trade visibly changes (0 to 2 head-only and short
// chains, 7 the default, then ever longer chains), each in the mode qrvdemo
// gives it without -m and in mode 2.
const Setting kSettings[] = {{0, 0}, {0, 2}, {2, 0},  {2, 2},  {3, 1},   {5, 1},
                             {5, 2}, {7, 2}, {15, 2}, {63, 2}, {255, 1}, {255, 2}};

unsigned mode_flags(unsigned mode) {
    if (mode == 2) return CODEC_MODE_2;
    if (mode == 1) return CODEC_MODE_1;
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    std::string folder = QRV_BENCH_DEFAULT_CORPUS;
    int runs = 3;
    std::vector<Setting> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned level = 0;
        unsigned mode = 0;
        char end = 0;
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::sscanf(arg.c_str(), "%u:%u%c", &level, &mode, &end) == 2 && level <= 255 &&
                   mode <= 2) {
            settings.push_back({level, mode});
        } else if (!arg.empty() && arg[0] != '-') {
            folder = arg;
        } else {
            std::fprintf(stderr,
                         "usage: qrv_levels_table [CORPUS_DIR] [--runs N] [LEVEL:MODE...]\n");
            return 1;
        }
    }
    std::vector<fs::path> paths;
    std::error_code error;
    for (const fs::directory_entry &e : fs::directory_iterator(folder, error))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            paths.push_back(e.path());
    if (error || paths.empty()) {
        std::fprintf(stderr,
                     "qrv_levels_table: no files in '%s' (build the target qrv_corpus, or run "
                     "scripts/make-corpus.sh DIR)\n",
                     folder.c_str());
        return 1;
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Bytes> files;
    size_t total = 0;
    for (const fs::path &p : paths) {
        std::ifstream in(p, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        total += files.back().size();
    }

    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    std::vector<Bytes> streams(files.size());
    Bytes restored;
    std::printf("%zu files, %zu bytes; one block a file, %d run%s, median\n\n", files.size(), total,
                runs, runs == 1 ? "" : "s");
    std::printf("| level | mode | ratio | compress MB/s | restore MB/s |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    if (settings.empty()) settings.assign(std::begin(kSettings), std::end(kSettings));
    for (const Setting &s : settings) {
        std::vector<double> compress_times, restore_times;
        size_t stream_bytes = 0;
        for (int run = 0; run < runs; ++run) {
            double seconds = 0;
            stream_bytes = 0;
            for (size_t f = 0; f < files.size(); ++f) {
                streams[f].resize(qrv_compress_bound(files[f].size(), 0));
                size_t size = 0;
                const Clock::time_point start = Clock::now();
                const int r = qrv_compress_buffer(files[f].data(), files[f].size(),
                                                  streams[f].data(), streams[f].size(), &size, 0,
                                                  s.level, mode_flags(s.mode), work.data());
                seconds += std::chrono::duration<double>(Clock::now() - start).count();
                if (r != QRV_OK) {
                    std::fprintf(stderr, "%s: %s\n", paths[f].c_str(), qrv_error_text(r));
                    return 1;
                }
                streams[f].resize(size);
                stream_bytes += size;
            }
            compress_times.push_back(seconds);
            seconds = 0;
            for (size_t f = 0; f < files.size(); ++f) {
                restored.resize(files[f].size());
                size_t size = 0;
                const Clock::time_point start = Clock::now();
                const int r =
                    qrv_decompress_buffer(streams[f].data(), streams[f].size(), restored.data(),
                                          restored.size(), &size, work.data());
                seconds += std::chrono::duration<double>(Clock::now() - start).count();
                if (r != QRV_OK || size != files[f].size() || restored != files[f]) {
                    std::fprintf(stderr, "%s: level %u mode %u does not restore\n",
                                 paths[f].c_str(), s.level, s.mode);
                    return 1;
                }
            }
            restore_times.push_back(seconds);
        }
        std::printf("| %u | %u | %.3f | %.1f | %.1f |\n", s.level, s.mode,
                    double(total) / double(stream_bytes),
                    double(total) / 1e6 / median(compress_times),
                    double(total) / 1e6 / median(restore_times));
        std::fflush(stdout);
    }
    return 0;
}
