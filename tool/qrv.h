// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv.h - qrv, the command line shaped like gzip, zstd and xz, over the same
// core as qrvdemo: its settings, its option parser and its file loop.
#ifndef QRVDEMO_QRV_H
#define QRVDEMO_QRV_H

#include <cstdint>

#include "tool.h"

namespace qrvdemo {

enum class QrvAction { compress, decompress, test, list };

// The presets -0 ... -9: a codec level and mode each.
struct LevelPreset {
    std::uint16_t level;
    std::uint16_t mode;
};
constexpr int kDefaultPreset = 6;
extern const LevelPreset kLevelPresets[10];

struct QrvSettings {
    QrvAction action = QrvAction::compress;
    bool to_stdout = false;             // -c
    const char *output_name = nullptr;  // -o FILE
    bool force = false;                 // -f
    bool remove_source = false;         // --rm
    bool recursive = false;             // -r
    bool sync = false;                  // --sync
    int verbosity = 1;                  // 0 with -q, 2 and more with -v
    const char *suffix = ".qrv";        // --suffix
    std::int32_t block_size = kDefaultBlockSize;
    std::uint16_t perf_level = kDefaultPerfLevel;
    std::uint16_t codec_flags = kDefaultCodecFlags;
    unsigned threads = 0;  // 0: every usable processor
    // The operands: indices into argv, in order; none means standard input.
    int *operands = nullptr;
    int operand_count = 0;
};

enum class QrvOutcome { ready, usage, help, version };

// Reads the command line into `out` (argv itself is left as it is).  The
// program name picks the default action: "unqrv" restores, "qrvcat" restores
// to the standard output.  On a usage error, `problem` holds the line that
// names it.
QrvOutcome parse_qrv_arguments(int argc, char **argv, QrvSettings &out, char *problem,
                               std::size_t problem_size);
void print_qrv_help(std::FILE *stream);

// The whole program; returns its exit code (0 all done, 1 an error, 2 a
// warning only).
int run_qrv(int argc, char **argv);

// The file loop (qrv_files.cpp): every operand, recursing into directories
// with -r; returns the exit code.
// `closed` tells which standard streams were closed at start.
int process_qrv_operands(const QrvSettings &settings, const StandardDescriptors &closed,
                         char **argv);

}  // namespace qrvdemo

#endif  // QRVDEMO_QRV_H
