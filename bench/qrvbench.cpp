// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrvbench - QRVLIB's speed and compression ratio on a folder of files, beside zlib,
// libdeflate and lz4 measured in the same run on the same core.
//
// Every figure is the median of several timed samples after one warm-up run; a sample
// repeats the run until it has lasted a minimum time, and the state each run needs (work
// area, peer state) is prepared outside the timed region.  QRVLIB is driven
// through codec/include/qrvlib.h only, one block per file: with qrvdemo's buffer sizes, and
// through the library's one-call helpers (qrv_compress_buffer, qrv_decompress_buffer),
// which make the largest calls the 16-bit counts allow.  Every stream is checked: both
// ways must give the same bytes, and every stream must decode to its input.
//
// The size-optimised build of the codec (QRV_SMALL) is linked beside the default one
// under other names (small_codec.h) and measured the same way; its streams must be the
// default build's, byte for byte.  qrvdemo itself is timed on a file of about 100 MB
// made of the corpus's real files, against the codec alone doing the same work
// (tool_timing.h).  The report ends with the table of targets: the ratios that the
// engines' work is judged by, from this one run.
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec_streaming.h"
#include "peer_codecs.h"
#include "qrvlib.h"
#include "report_table.h"
#include "tool_timing.h"

#ifndef QRV_BENCH_DEFAULT_CORPUS
#define QRV_BENCH_DEFAULT_CORPUS "corpus"
#endif
#ifndef QRV_BENCH_DEFAULT_TOOL
#define QRV_BENCH_DEFAULT_TOOL ""
#endif
#ifndef QRV_BENCH_DEFAULT_WORK_FOLDER
#define QRV_BENCH_DEFAULT_WORK_FOLDER "."
#endif

#if defined(__clang__)
#define COMPILER_TEXT "clang " __clang_version__
#else
#define COMPILER_TEXT "g++ " __VERSION__
#endif

namespace {

namespace fs = std::filesystem;

constexpr int EXIT_CHECK_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr size_t PEER_COUNT = 4;    // as made by make_peer_codecs()
constexpr size_t LIBDEFLATE_1 = 1;  // index among the peers
constexpr size_t LIBDEFLATE_6 = 2;

// The corpus files that hold real data (the others are random bytes and zeros): the
// targets are set on these four together, and the tool's large file is made of them.
constexpr std::array<std::string_view, 4> REAL_FILES{"binary.so", "source.tar", "text.txt",
                                                     "xml.xml"};
constexpr std::string_view RANDOM_FILE = "random.bin";

// One line of a result table: the default build's rows, the small build's same rows,
// then the peers in the order of make_peer_codecs().
enum Row : size_t {
    COMPRESS_L7_TOOL,
    COMPRESS_L7_LARGE,
    COMPRESS_L0_TOOL,
    COMPRESS_L0_LARGE,
    COMPRESS_L255_TOOL,
    COMPRESS_L255_LARGE,
    DECOMPRESS_L7_TOOL,
    DECOMPRESS_L7_LARGE,
    BUILD_ROW_COUNT,                // the rows of one build of the codec
    SMALL_FIRST = BUILD_ROW_COUNT,  // SMALL_FIRST + r: row r of the small build
    PEER_COMPRESS_FIRST = SMALL_FIRST + BUILD_ROW_COUNT,
    PEER_DECOMPRESS_FIRST = PEER_COMPRESS_FIRST + PEER_COUNT,
    ROW_COUNT = PEER_DECOMPRESS_FIRST + PEER_COUNT
};

Row small_row(Row row) {
    return static_cast<Row>(SMALL_FIRST + row);
}

struct BuildRows {
    const CodecBuild *build;
    size_t first;  // 0 or SMALL_FIRST
};
constexpr size_t BUILD_COUNT = 2;

struct CompressSetting {
    const char *label;
    uint16_t flags;
    uint16_t level;
    Row tool_row;
    Row large_row;
};

constexpr std::array<CompressSetting, 3> COMPRESS_SETTINGS{{
    {"L7 M2", CODEC_MODE_2, 7, COMPRESS_L7_TOOL, COMPRESS_L7_LARGE},
    {"L0 M0", 0, 0, COMPRESS_L0_TOOL, COMPRESS_L0_LARGE},
    {"L255 M2", CODEC_MODE_2, 255, COMPRESS_L255_TOOL, COMPRESS_L255_LARGE},
}};

struct Figure {
    uint64_t input_bytes =
        0;  // uncompressed bytes: read by a compression, written by a decompression
    uint64_t stream_bytes = 0;  // compressed bytes
    double seconds = 0;         // median of the timed runs (a sum over files for the corpus)
    bool ok = true;             // every run completed
    bool verified = true;       // the stream made decodes to the input (compressions of ours)
};

using Figures = std::array<Figure, ROW_COUNT>;

struct FileResult {
    std::string name;
    uint64_t size = 0;
    Figures figures;
};

struct Options {
    std::string corpus = QRV_BENCH_DEFAULT_CORPUS;
    std::string tool = QRV_BENCH_DEFAULT_TOOL;
    std::string work_folder = QRV_BENCH_DEFAULT_WORK_FOLDER;
    int tool_megabytes = 100;
    int tool_runs = 3;
    int repetitions = 5;
    int min_sample_ms = 20;
    bool pin = true;
    bool markdown_stdout = false;
    std::string markdown_file;
    std::string reference;  // a markdown report of an earlier run
};

void print_usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: qrvbench [options] [FOLDER]\n"
                 "Measures QRVLIB, zlib, libdeflate and lz4 on every file of FOLDER\n"
                 "(default: %s, made by the build target `qrv_corpus`,\n"
                 "or by scripts/make-corpus.sh FOLDER).\n"
                 "  --reps N          timed samples per figure, median taken (default 5)\n"
                 "  --min-ms N        repeat the run until a sample lasts N ms (default 20)\n"
                 "  --quick           one sample per figure, one run of the tool\n"
                 "  --tool PATH       the qrvdemo to time (default: %s)\n"
                 "  --tool-mb N       size of the tool's file in 10^6 bytes, 0: no tool\n"
                 "                    figures (default 100)\n"
                 "  --tool-runs N     runs of the tool and of the codec alone, best taken\n"
                 "                    (default 3)\n"
                 "  --work DIR        where the tool's files are written (default %s)\n"
                 "  --reference FILE  the markdown report of an earlier run (another build),\n"
                 "                    for the targets that compare with the current engine\n"
                 "  --markdown        print markdown tables instead of aligned text\n"
                 "  --markdown=FILE   also write the markdown tables to FILE\n"
                 "  --no-pin          do not pin the process to one core\n"
                 "  -h, --help        this text\n",
                 QRV_BENCH_DEFAULT_CORPUS,
                 QRV_BENCH_DEFAULT_TOOL[0] != '\0' ? QRV_BENCH_DEFAULT_TOOL : "none",
                 QRV_BENCH_DEFAULT_WORK_FOLDER);
}

bool parse_count(const char *text, long lowest, long highest, int *count) {
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < lowest || value > highest) return false;
    *count = static_cast<int>(value);
    return true;
}

// Returns -1 to go on, otherwise the exit code.
int parse_options(int argc, char **argv, Options *options) {
    bool corpus_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            print_usage(stdout);
            return 0;
        }
        struct CountOption {
            std::string_view name;
            int lowest;
            int highest;
            int *value;
        };
        const CountOption counts[] = {
            {"--reps", 1, 1000, &options->repetitions},
            {"--min-ms", 0, 10000, &options->min_sample_ms},
            {"--tool-mb", 0, 4000, &options->tool_megabytes},
            {"--tool-runs", 1, 100, &options->tool_runs},
        };
        const CountOption *count = nullptr;
        for (const CountOption &c : counts)
            if (arg == c.name) count = &c;
        if (arg == "--quick") {
            options->repetitions = 1;
            options->tool_runs = 1;
        } else if (count != nullptr) {
            if (i + 1 >= argc ||
                !parse_count(argv[i + 1], count->lowest, count->highest, count->value)) {
                std::fprintf(stderr, "qrvbench: %s takes a count from %d to %d\n", argv[i],
                             count->lowest, count->highest);
                return EXIT_USAGE;
            }
            ++i;
        } else if (arg == "--tool" || arg == "--work" || arg == "--reference") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qrvbench: %s takes a path\n", argv[i]);
                return EXIT_USAGE;
            }
            std::string &path = arg == "--tool"   ? options->tool
                                : arg == "--work" ? options->work_folder
                                                  : options->reference;
            path = argv[++i];
        } else if (arg == "--markdown") {
            options->markdown_stdout = true;
        } else if (arg.starts_with("--markdown=") && arg.size() > 11) {
            options->markdown_file = std::string(arg.substr(11));
        } else if (arg == "--no-pin") {
            options->pin = false;
        } else if (!arg.starts_with("-") && !corpus_given) {
            options->corpus = std::string(arg);
            corpus_given = true;
        } else {
            std::fprintf(stderr, "qrvbench: unexpected argument '%s'\n", argv[i]);
            print_usage(stderr);
            return EXIT_USAGE;
        }
    }
    return -1;
}

// Pins the process to the core it runs on, so that the peers and QRVLIB share caches and
// clock behaviour; returns a line for the report.
std::string pin_to_current_core() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return "not pinned (sched_getcpu failed)";
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return "not pinned (sched_setaffinity failed)";
    return "pinned to CPU " + std::to_string(cpu);
}

std::string cpu_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.starts_with("model name")) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos && colon + 2 <= line.size())
                return line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

struct Timing {
    int repetitions;            // timed samples per figure; the median is taken
    double min_sample_seconds;  // a sample repeats the run until it has lasted this long
};

// Runs prepare() and run() once untimed (the warm-up, whose time also sets how many runs
// make one sample), then takes timing.repetitions samples of that many runs, with only
// run() timed; returns the median time of one run.  *ok is false when any run failed.
template <class Prepare, class Run>
double median_seconds(const Timing &timing, Prepare prepare, Run run, bool *ok) {
    using clock = std::chrono::steady_clock;
    prepare();
    const auto warm_start = clock::now();
    *ok = run();
    const double warm_seconds = std::chrono::duration<double>(clock::now() - warm_start).count();
    const double wanted = timing.min_sample_seconds / std::max(warm_seconds, 1e-7);
    const int runs_per_sample = static_cast<int>(std::clamp(std::ceil(wanted), 1.0, 10000.0));
    std::vector<double> times;
    times.reserve(static_cast<size_t>(timing.repetitions));
    for (int i = 0; i < timing.repetitions; ++i) {
        double sample = 0;
        for (int k = 0; k < runs_per_sample; ++k) {
            prepare();
            const auto start = clock::now();
            const bool run_ok = run();
            const auto stop = clock::now();
            *ok = *ok && run_ok;
            sample += std::chrono::duration<double>(stop - start).count();
        }
        times.push_back(sample / runs_per_sample);
    }
    std::sort(times.begin(), times.end());
    const size_t middle = times.size() / 2;
    return times.size() % 2 != 0 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

class Bench {
  public:
    Bench(Timing timing, std::vector<std::unique_ptr<PeerCodec>> peers)
        : timing_(timing), peers_(std::move(peers)), work_area_(CODEC_WORK_AREA_SIZE) {
        if (peers_.size() != PEER_COUNT)
            throw std::logic_error("the result rows expect " + std::to_string(PEER_COUNT) +
                                   " peers");
    }

    const std::vector<std::unique_ptr<PeerCodec>> &peers() const { return peers_; }
    const std::vector<std::string> &failures() const { return failures_; }

    FileResult measure(const std::string &name, const std::vector<uint8_t> &data) {
        FileResult result;
        result.name = name;
        result.size = data.size();
        for (Figure &figure : result.figures) figure.input_bytes = data.size();
        // The default build's tool-buffer streams, which the small build must make too.
        std::array<std::vector<uint8_t>, COMPRESS_SETTINGS.size()> streams;
        const BuildRows builds[BUILD_COUNT] = {{&DEFAULT_BUILD, 0}, {&SMALL_BUILD, SMALL_FIRST}};
        for (const BuildRows &b : builds) {
            const bool small = b.first != 0;
            for (size_t k = 0; k < COMPRESS_SETTINGS.size(); ++k)
                measure_compression(result, data, COMPRESS_SETTINGS[k], b,
                                    small ? nullptr : &streams[k], small ? &streams[k] : nullptr);
            // Both builds decode the default build's level-7 stream (which the small build
            // was just checked to make as well).
            const std::vector<uint8_t> &level7_stream = streams[0];
            measure_decompression(result, data, level7_stream, b, DECOMPRESS_L7_TOOL, true);
            measure_decompression(result, data, level7_stream, b, DECOMPRESS_L7_LARGE, false);
        }
        for (size_t i = 0; i < peers_.size(); ++i) measure_peer(result, data, i);
        return result;
    }

  private:
    void fail(const FileResult &result, Row row, const std::string &what);

    // Compresses with the tool's buffer sizes and with the library's one-call helper, checks
    // that they give the same stream and that it decodes to the input; hands the
    // tool-buffer stream to *kept when asked, and checks it against *expected when given
    // (the default build's stream, for the small build).
    void measure_compression(FileResult &result, const std::vector<uint8_t> &data,
                             const CompressSetting &setting, const BuildRows &b,
                             std::vector<uint8_t> *kept, const std::vector<uint8_t> *expected) {
        const CodecBuild &build = *b.build;
        std::vector<uint8_t> streams[2];
        const Row rows[2] = {static_cast<Row>(b.first + setting.tool_row),
                             static_cast<Row>(b.first + setting.large_row)};
        for (int k = 0; k < 2; ++k) {
            Figure &figure = result.figures[rows[k]];
            const bool tool = k == 0;
            // The helper is given exactly the bound: it needs no room beyond the stream.
            streams[k].resize(tool ? stream_capacity(data.size(), TOOL_BUFFERS)
                                   : qrv_compress_bound(data.size(), 0));
            size_t stream_size = 0;
            figure.seconds = median_seconds(
                timing_, [&] { build.init(work_area_.data()); },
                [&] {
                    if (tool)
                        return compress_stream(data.data(), data.size(), streams[k].data(),
                                               streams[k].size(), &stream_size, work_area_.data(),
                                               setting.flags, setting.level, TOOL_BUFFERS, build);
                    return build.compress_buffer(data.data(), data.size(), streams[k].data(),
                                                 streams[k].size(), &stream_size, 0, setting.level,
                                                 setting.flags, work_area_.data()) == QRV_OK;
                },
                &figure.ok);
            streams[k].resize(stream_size);
            figure.stream_bytes = stream_size;
            if (!figure.ok) {
                fail(result, rows[k], "the compressor stopped making progress");
                continue;
            }
            std::vector<uint8_t> output(data.size());
            size_t output_size = 0;
            if (build.decompress_buffer(streams[k].data(), streams[k].size(), output.data(),
                                        output.size(), &output_size, work_area_.data()) != QRV_OK ||
                output_size != data.size() ||
                !std::equal(data.begin(), data.end(), output.begin())) {
                figure.verified = false;
                fail(result, rows[k],
                     "the stream does not decode to the input (" + std::to_string(output_size) +
                         " of " + std::to_string(data.size()) + " bytes decoded)");
            }
        }
        if (result.figures[rows[0]].ok && result.figures[rows[1]].ok && streams[0] != streams[1]) {
            result.figures[rows[1]].verified = false;
            fail(result, rows[1], "the stream differs from the one made with tool buffers");
        }
        if (expected != nullptr && result.figures[rows[0]].ok && streams[0] != *expected) {
            result.figures[rows[0]].verified = false;
            fail(result, rows[0], "the stream differs from the default build's");
        }
        if (kept != nullptr && result.figures[rows[0]].ok && result.figures[rows[0]].verified)
            *kept = std::move(streams[0]);
    }

    // Decodes with the tool's buffer sizes (tool), or with the library's one-call helper
    // into exactly the output's size.
    void measure_decompression(FileResult &result, const std::vector<uint8_t> &data,
                               const std::vector<uint8_t> &stream, const BuildRows &b,
                               Row build_row, bool tool) {
        const CodecBuild &build = *b.build;
        const Row row = static_cast<Row>(b.first + build_row);
        Figure &figure = result.figures[row];
        const Figure &source = result.figures[COMPRESS_L7_TOOL];
        if (!source.ok || !source.verified) {
            figure.ok = false;
            fail(result, row, "no valid stream to decode");
            return;
        }
        figure.stream_bytes = stream.size();
        std::vector<uint8_t> output(tool ? output_capacity(data.size(), TOOL_BUFFERS)
                                         : data.size());
        size_t output_size = 0;
        figure.seconds = median_seconds(
            timing_, [&] { build.init(work_area_.data()); },
            [&] {
                if (tool)
                    return decompress_stream(stream.data(), stream.size(), output.data(),
                                             data.size(), &output_size, work_area_.data(),
                                             TOOL_BUFFERS, build);
                return build.decompress_buffer(stream.data(), stream.size(), output.data(),
                                               output.size(), &output_size,
                                               work_area_.data()) == QRV_OK &&
                       output_size == data.size();
            },
            &figure.ok);
        if (!figure.ok || !std::equal(data.begin(), data.end(), output.begin())) {
            figure.ok = false;
            fail(result, row,
                 "the output differs from the input (" + std::to_string(output_size) + " of " +
                     std::to_string(data.size()) + " bytes decoded)");
        }
    }

    void measure_peer(FileResult &result, const std::vector<uint8_t> &data, size_t index) {
        PeerCodec &peer = *peers_[index];
        Figure &compressed = result.figures[PEER_COMPRESS_FIRST + index];
        Figure &decompressed = result.figures[PEER_DECOMPRESS_FIRST + index];
        // One spare byte keeps every pointer handed to a peer valid for an empty file.
        std::vector<uint8_t> stream(peer.bound(data.size()) + 1);
        size_t stream_size = 0;
        compressed.seconds = median_seconds(
            timing_, [] {},
            [&] {
                return peer.compress(data.data(), data.size(), stream.data(), stream.size(),
                                     &stream_size);
            },
            &compressed.ok);
        compressed.stream_bytes = stream_size;
        decompressed.stream_bytes = stream_size;
        if (!compressed.ok) {
            decompressed.ok = false;
            fail(result, static_cast<Row>(PEER_COMPRESS_FIRST + index), "the compressor failed");
            return;
        }
        std::vector<uint8_t> output(data.size() + 1);
        decompressed.seconds = median_seconds(
            timing_, [] {},
            [&] { return peer.decompress(stream.data(), stream_size, output.data(), data.size()); },
            &decompressed.ok);
        if (!decompressed.ok || !std::equal(data.begin(), data.end(), output.begin())) {
            decompressed.ok = false;
            fail(result, static_cast<Row>(PEER_DECOMPRESS_FIRST + index),
                 "the output differs from the input");
        }
    }

    Timing timing_;
    std::vector<std::unique_ptr<PeerCodec>> peers_;
    std::vector<uint8_t> work_area_;
    std::vector<std::string> failures_;
};

struct RowLabel {
    std::string measurement;
    std::string buffers;
};

RowLabel row_label(Row row, const std::vector<std::unique_ptr<PeerCodec>> &peers) {
    if (row >= SMALL_FIRST && row < PEER_COMPRESS_FIRST) {
        RowLabel label = row_label(static_cast<Row>(row - SMALL_FIRST), peers);
        label.measurement.replace(0, 3, "qrv-small");
        return label;
    }
    switch (row) {
        case COMPRESS_L7_TOOL:
            return {"qrv compress L7 M2", "tool"};
        case COMPRESS_L7_LARGE:
            return {"qrv compress L7 M2", "large"};
        case COMPRESS_L0_TOOL:
            return {"qrv compress L0 M0", "tool"};
        case COMPRESS_L0_LARGE:
            return {"qrv compress L0 M0", "large"};
        case COMPRESS_L255_TOOL:
            return {"qrv compress L255 M2", "tool"};
        case COMPRESS_L255_LARGE:
            return {"qrv compress L255 M2", "large"};
        case DECOMPRESS_L7_TOOL:
            return {"qrv decompress L7 M2", "tool"};
        case DECOMPRESS_L7_LARGE:
            return {"qrv decompress L7 M2", "large"};
        default:
            break;
    }
    if (row < PEER_DECOMPRESS_FIRST)
        return {peers[row - PEER_COMPRESS_FIRST]->name() + " compress", "whole"};
    return {peers[row - PEER_DECOMPRESS_FIRST]->name() + " decompress", "whole"};
}

void Bench::fail(const FileResult &result, Row row, const std::string &what) {
    const RowLabel label = row_label(row, peers_);
    failures_.push_back(result.name + ": " + label.measurement + " (" + label.buffers +
                        " buffers): " + what);
}

double megabytes_per_second(const Figure &figure) {
    return figure.seconds > 0 ? static_cast<double>(figure.input_bytes) / figure.seconds / 1e6 : 0;
}

std::string format(const char *pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string speed_cell(const Figure &figure) {
    if (!figure.ok) return "FAIL";
    if (figure.seconds <= 0) return "-";
    return format("%.1f", megabytes_per_second(figure)) + (figure.verified ? "" : "*");
}

std::string ratio_cell(const Figure &figure) {
    if (figure.stream_bytes == 0) return "-";
    return format(
        "%.2f", static_cast<double>(figure.input_bytes) / static_cast<double>(figure.stream_bytes));
}

// Speed of one measurement over another's, both from this run.
std::string versus_cell(const Figure &ours, const Figure &theirs) {
    if (!ours.ok || !theirs.ok || ours.seconds <= 0 || theirs.seconds <= 0 || ours.input_bytes == 0)
        return "-";
    return format("%.2f", megabytes_per_second(ours) / megabytes_per_second(theirs));
}

// The libdeflate rows a row of ours is set against, and the large-buffer row of a
// tool-buffer row.
struct Comparisons {
    const Figure *libdeflate_1 = nullptr;
    const Figure *libdeflate_6 = nullptr;
    const Figure *large = nullptr;
    const Figure *default_build = nullptr;  // for a row of the small build
};

Comparisons comparisons_of(Row row, const Figures &figures) {
    Comparisons c;
    if (row >= SMALL_FIRST && row < PEER_COMPRESS_FIRST) {
        c = comparisons_of(static_cast<Row>(row - SMALL_FIRST), figures);
        if (c.large != nullptr) c.large = &figures[row + 1];
        c.default_build = &figures[row - SMALL_FIRST];
        return c;
    }
    switch (row) {
        case COMPRESS_L7_TOOL:
        case COMPRESS_L0_TOOL:
            c.large = &figures[row + 1];
            [[fallthrough]];
        case COMPRESS_L7_LARGE:
        case COMPRESS_L0_LARGE:
            c.libdeflate_1 = &figures[PEER_COMPRESS_FIRST + LIBDEFLATE_1];
            break;
        case COMPRESS_L255_TOOL:
            c.large = &figures[row + 1];
            [[fallthrough]];
        case COMPRESS_L255_LARGE:
            c.libdeflate_1 = &figures[PEER_COMPRESS_FIRST + LIBDEFLATE_1];
            c.libdeflate_6 = &figures[PEER_COMPRESS_FIRST + LIBDEFLATE_6];
            break;
        case DECOMPRESS_L7_TOOL:
            c.large = &figures[row + 1];
            [[fallthrough]];
        case DECOMPRESS_L7_LARGE:
            c.libdeflate_1 = &figures[PEER_DECOMPRESS_FIRST + LIBDEFLATE_1];
            c.libdeflate_6 = &figures[PEER_DECOMPRESS_FIRST + LIBDEFLATE_6];
            break;
        default:
            break;
    }
    return c;
}

ReportTable figures_table(const std::string &title, const Figures &figures,
                          const std::vector<std::unique_ptr<PeerCodec>> &peers) {
    ReportTable table;
    table.title = title;
    table.left_columns = 2;
    table.header = {"measurement",     "buffers",         "ratio",         "MB/s",
                    "vs libdeflate-1", "vs libdeflate-6", "tool vs large", "small vs default"};
    for (size_t i = 0; i < ROW_COUNT; ++i) {
        const Row row = static_cast<Row>(i);
        const RowLabel label = row_label(row, peers);
        const Comparisons c = comparisons_of(row, figures);
        auto versus = [&](const Figure *other) {
            return other != nullptr ? versus_cell(figures[row], *other) : std::string();
        };
        table.rows.push_back({label.measurement, label.buffers, ratio_cell(figures[row]),
                              speed_cell(figures[row]), versus(c.libdeflate_1),
                              versus(c.libdeflate_6), versus(c.large), versus(c.default_build)});
    }
    return table;
}

bool is_real_file(const std::string &name) {
    return std::find(REAL_FILES.begin(), REAL_FILES.end(), name) != REAL_FILES.end();
}

// A set of the files as one file: bytes summed, median times summed; all of them when
// `only_real` is false, else the real files among them.
Figures corpus_figures(const std::vector<FileResult> &results, bool only_real = false) {
    Figures total;
    for (const FileResult &result : results) {
        if (only_real && !is_real_file(result.name)) continue;
        for (size_t i = 0; i < ROW_COUNT; ++i) {
            total[i].input_bytes += result.figures[i].input_bytes;
            total[i].stream_bytes += result.figures[i].stream_bytes;
            total[i].seconds += result.figures[i].seconds;
            total[i].ok = total[i].ok && result.figures[i].ok;
            total[i].verified = total[i].verified && result.figures[i].verified;
        }
    }
    return total;
}

// One line per comparison, one column per file and the corpus.
ReportTable summary_table(const std::vector<FileResult> &results, const Figures &corpus) {
    struct Line {
        const char *label;
        Row row;
        size_t against;  // a row, or ROW_COUNT for the row's large-buffer twin
    };
    const Line LINES[] = {
        {"compress L7 M2, tool / libdeflate-1", COMPRESS_L7_TOOL,
         PEER_COMPRESS_FIRST + LIBDEFLATE_1},
        {"compress L7 M2, large / libdeflate-1", COMPRESS_L7_LARGE,
         PEER_COMPRESS_FIRST + LIBDEFLATE_1},
        {"compress L0 M0, tool / libdeflate-1", COMPRESS_L0_TOOL,
         PEER_COMPRESS_FIRST + LIBDEFLATE_1},
        {"compress L0 M0, large / libdeflate-1", COMPRESS_L0_LARGE,
         PEER_COMPRESS_FIRST + LIBDEFLATE_1},
        {"compress L255 M2, tool / libdeflate-1", COMPRESS_L255_TOOL,
         PEER_COMPRESS_FIRST + LIBDEFLATE_1},
        {"compress L255 M2, tool / libdeflate-6", COMPRESS_L255_TOOL,
         PEER_COMPRESS_FIRST + LIBDEFLATE_6},
        {"compress L255 M2, large / libdeflate-6", COMPRESS_L255_LARGE,
         PEER_COMPRESS_FIRST + LIBDEFLATE_6},
        {"decompress L7 M2, tool / libdeflate-1", DECOMPRESS_L7_TOOL,
         PEER_DECOMPRESS_FIRST + LIBDEFLATE_1},
        {"decompress L7 M2, large / libdeflate-1", DECOMPRESS_L7_LARGE,
         PEER_DECOMPRESS_FIRST + LIBDEFLATE_1},
        {"decompress L7 M2, tool / libdeflate-6", DECOMPRESS_L7_TOOL,
         PEER_DECOMPRESS_FIRST + LIBDEFLATE_6},
        {"decompress L7 M2, tool / large buffers", DECOMPRESS_L7_TOOL, ROW_COUNT},
        {"small build, compress L7 M2, tool / default build", small_row(COMPRESS_L7_TOOL),
         COMPRESS_L7_TOOL},
        {"small build, compress L0 M0, tool / default build", small_row(COMPRESS_L0_TOOL),
         COMPRESS_L0_TOOL},
        {"small build, compress L255 M2, tool / default build", small_row(COMPRESS_L255_TOOL),
         COMPRESS_L255_TOOL},
        {"small build, decompress L7 M2, tool / default build", small_row(DECOMPRESS_L7_TOOL),
         DECOMPRESS_L7_TOOL},
        {"small build, decompress L7 M2, large / default build", small_row(DECOMPRESS_L7_LARGE),
         DECOMPRESS_L7_LARGE},
    };
    ReportTable table;
    table.title = "Speed ratios (same run)";
    table.header = {"comparison"};
    for (const FileResult &result : results) table.header.push_back(result.name);
    table.header.push_back("corpus");
    for (const Line &line : LINES) {
        std::vector<std::string> cells{line.label};
        auto add = [&](const Figures &figures) {
            const size_t against = line.against == ROW_COUNT ? line.row + 1 : line.against;
            cells.push_back(versus_cell(figures[line.row], figures[against]));
        };
        for (const FileResult &result : results) add(result.figures);
        add(corpus);
        table.rows.push_back(std::move(cells));
    }
    return table;
}

// What the tool's figures rest on: the timing, or why there is none.
struct ToolResult {
    bool measured = false;
    std::string status;  // what was timed, or why nothing was
    ToolTiming timing;
};

std::string tool_cell(const ToolResult &tool, double tool_seconds, double codec_seconds) {
    if (!tool.measured) return "-";
    return format("%.3f", tool_seconds / codec_seconds) +
           format(" (%.1f MB: ", static_cast<double>(tool.timing.file_bytes) / 1e6) +
           format("qrvdemo %.3f s", tool_seconds) + format(", codec %.3f s)", codec_seconds);
}

// The cells of one markdown table line, trimmed; none for a line that is no table line.
std::vector<std::string> markdown_cells(const std::string &line) {
    std::vector<std::string> cells;
    if (!line.starts_with("|")) return cells;
    size_t start = 1;
    for (size_t bar = line.find('|', start); bar != std::string::npos;
         bar = line.find('|', start)) {
        std::string cell = line.substr(start, bar - start);
        const size_t first = cell.find_first_not_of(' ');
        const size_t last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        start = bar + 1;
    }
    return cells;
}

// From the markdown report of an earlier run: the cell of the speed-ratio table (the
// one whose header begins with "comparison") in line `label` and column `column`;
// 0 when the report has none.
double reference_ratio(const std::string &path, std::string_view label, std::string_view column) {
    std::ifstream in(path);
    std::string line;
    size_t index = 0;
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = markdown_cells(line);
        if (cells.empty()) continue;
        if (cells[0] == "comparison") {
            index = 0;
            for (size_t i = 1; i < cells.size(); ++i)
                if (cells[i] == column) index = i;
        } else if (index != 0 && cells[0] == label && index < cells.size()) {
            return std::strtod(cells[index].c_str(), nullptr);
        }
    }
    return 0;
}

// What the targets are judged against besides this run: an earlier run's report.
struct Reference {
    std::string path;  // empty: none given
    double random_l0_vs_libdeflate_1 = 0;
};

// The figures the engines' work is judged by, with the levels they must reach and aim
// at: compression with the tool's buffers (the streams of both buffer sizes are the
// same), decompression against libdeflate's of its level-1 stream.
ReportTable targets_table(const Figures &real, size_t real_count, const Figures &corpus,
                          const FileResult *random, const ToolResult &tool,
                          const Reference &reference) {
    ReportTable table;
    table.title = "Targets (ratios from this run)";
    table.header = {"figure",       "must reach", "aim", std::to_string(real_count) + " real files",
                    "whole corpus", "one file"};
    struct Line {
        const char *label;
        const char *must;
        const char *aim;
        Row row;
        size_t against;
    };
    const Line LINES[] = {
        {"compress L7 M2 vs libdeflate-1", "0.62", "0.75", COMPRESS_L7_TOOL,
         PEER_COMPRESS_FIRST + LIBDEFLATE_1},
        {"compress L0 M0 vs libdeflate-1", "1.05", "1.30", COMPRESS_L0_TOOL,
         PEER_COMPRESS_FIRST + LIBDEFLATE_1},
        {"compress L255 M2 vs libdeflate-6", "1.45", "1.80", COMPRESS_L255_TOOL,
         PEER_COMPRESS_FIRST + LIBDEFLATE_6},
        {"decompress (large buffers) vs libdeflate", "0.70", "1.00", DECOMPRESS_L7_LARGE,
         PEER_DECOMPRESS_FIRST + LIBDEFLATE_1},
        {"decompress, tool buffers / large buffers", "0.95", "1.00", DECOMPRESS_L7_TOOL,
         DECOMPRESS_L7_LARGE},
    };
    for (const Line &line : LINES) {
        table.rows.push_back(
            {line.label, line.must, line.aim,
             real_count == 0 ? std::string("-") : versus_cell(real[line.row], real[line.against]),
             versus_cell(corpus[line.row], corpus[line.against]), ""});
    }
    table.rows.push_back({"qrvdemo on a 100 MB file vs the codec alone (wall)", "1.08", "1.03", "",
                          "",
                          tool_cell(tool, tool.timing.tool_compress, tool.timing.codec_compress)});
    table.rows.push_back(
        {"qrvdemo restoring that file vs the codec alone (wall)", "", "", "", "",
         tool_cell(tool, tool.timing.tool_decompress, tool.timing.codec_decompress)});
    // Against the current engine: our speed over libdeflate-1's in this run, over the
    // same in the reference run.
    std::string random_cell = "-";
    if (random != nullptr) {
        const Figure &ours = random->figures[COMPRESS_L0_TOOL];
        const std::string versus =
            versus_cell(ours, random->figures[PEER_COMPRESS_FIRST + LIBDEFLATE_1]);
        const std::string figures = speed_cell(ours) + " MB/s, " + versus + " x libdeflate-1";
        const double now = std::strtod(versus.c_str(), nullptr);
        if (reference.path.empty()) {
            random_cell = figures + " (--reference REPORT for the ratio)";
        } else if (reference.random_l0_vs_libdeflate_1 <= 0 || now <= 0) {
            random_cell = figures + " (no random.bin figure in the reference)";
        } else {
            random_cell = format("%.2f", now / reference.random_l0_vs_libdeflate_1) + " (" +
                          figures +
                          format("; reference %.2f x)", reference.random_l0_vs_libdeflate_1);
        }
    }
    table.rows.push_back(
        {"random.bin compress L0 M0 vs the current engine", "0.97", "", "", "", random_cell});
    return table;
}

// The small build beside the default one: speeds on the real files and the ratios.
ReportTable small_build_table(const Figures &real, size_t real_count, const Figures &corpus,
                              const std::vector<std::unique_ptr<PeerCodec>> &peers) {
    ReportTable table;
    table.title = "The small build (QRV_SMALL) beside the default build, same run";
    table.left_columns = 2;
    const std::string real_name = std::to_string(real_count) + " real files";
    table.header = {"measurement",
                    "buffers",
                    "default MB/s, " + real_name,
                    "small MB/s, " + real_name,
                    "small / default, " + real_name,
                    "small / default, corpus"};
    for (size_t i = 0; i < BUILD_ROW_COUNT; ++i) {
        const Row row = static_cast<Row>(i);
        const RowLabel label = row_label(row, peers);
        const bool have_real = real_count != 0;
        table.rows.push_back({label.measurement.substr(4), label.buffers,
                              have_real ? speed_cell(real[row]) : "-",
                              have_real ? speed_cell(real[small_row(row)]) : "-",
                              have_real ? versus_cell(real[small_row(row)], real[row]) : "-",
                              versus_cell(corpus[small_row(row)], corpus[row])});
    }
    return table;
}

bool read_file(const fs::path &path, std::vector<uint8_t> *data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) return false;
    data->resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char *>(data->data()), static_cast<std::streamsize>(size));
    return static_cast<uint64_t>(in.gcount()) == size;
}

// The regular files of the folder whose names do not start with a dot, by name.
std::vector<fs::path> corpus_files(const fs::path &folder) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void print_report(std::FILE *out, bool markdown, const std::vector<std::string> &header,
                  const std::vector<ReportTable> &tables) {
    for (const std::string &line : header)
        std::fprintf(out, markdown ? "- %s\n" : "%s\n", line.c_str());
    std::fputc('\n', out);
    for (const ReportTable &table : tables) {
        if (markdown)
            print_markdown(out, table);
        else
            print_plain(out, table);
    }
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (const int code = parse_options(argc, argv, &options); code >= 0) return code;

    std::error_code error;
    if (!fs::is_directory(options.corpus, error)) {
        std::fprintf(stderr,
                     "qrvbench: '%s' is not a folder (the build target `qrv_corpus` makes the "
                     "default one)\n",
                     options.corpus.c_str());
        return EXIT_USAGE;
    }
    if (!options.reference.empty() && !std::ifstream(options.reference)) {
        std::fprintf(stderr, "qrvbench: cannot read the reference '%s'\n",
                     options.reference.c_str());
        return EXIT_USAGE;
    }
    const std::vector<fs::path> files = corpus_files(options.corpus);
    if (files.empty()) {
        std::fprintf(stderr, "qrvbench: no files in '%s'\n", options.corpus.c_str());
        return EXIT_USAGE;
    }

    const std::string pinning = options.pin ? pin_to_current_core() : "not pinned (--no-pin)";
    Bench bench(Timing{options.repetitions, options.min_sample_ms / 1000.0}, make_peer_codecs());

    std::vector<FileResult> results;
    std::vector<uint8_t> data;
    for (const fs::path &path : files) {
        const std::string name = path.filename().string();
        if (!read_file(path, &data)) {
            std::fprintf(stderr, "qrvbench: cannot read '%s'\n", path.string().c_str());
            return EXIT_USAGE;
        }
        std::fprintf(stderr, "qrvbench: %s (%zu bytes)\n", name.c_str(), data.size());
        results.push_back(bench.measure(name, data));
    }
    const Figures corpus = corpus_figures(results);
    const Figures real = corpus_figures(results, true);
    std::vector<fs::path> real_paths;
    for (const fs::path &path : files)
        if (is_real_file(path.filename().string())) real_paths.push_back(path);
    const FileResult *random = nullptr;
    for (const FileResult &result : results)
        if (result.name == RANDOM_FILE) random = &result;

    // The tool on one large file: the real files (or, without them, all files) one after
    // the other, repeated up to the size asked for.
    ToolResult tool;
    std::vector<std::string> tool_failures;
    if (options.tool_megabytes == 0) {
        tool.status = "not timed (--tool-mb 0)";
    } else if (options.tool.empty()) {
        tool.status = "not timed (no qrvdemo in this build; --tool PATH names one)";
    } else {
        const std::vector<fs::path> &parts = real_paths.empty() ? files : real_paths;
        const size_t wanted = static_cast<size_t>(options.tool_megabytes) * 1000000;
        std::vector<uint8_t> large;
        large.reserve(wanted);
        bool grew = true;
        while (large.size() < wanted && grew) {
            grew = false;
            for (const fs::path &path : parts) {
                if (!read_file(path, &data)) {
                    std::fprintf(stderr, "qrvbench: cannot read '%s'\n", path.string().c_str());
                    return EXIT_USAGE;
                }
                const size_t take = std::min(data.size(), wanted - large.size());
                large.insert(large.end(), data.begin(), data.begin() + static_cast<long>(take));
                grew = grew || take != 0;
            }
        }
        std::fprintf(stderr, "qrvbench: qrvdemo on %zu bytes in %s\n", large.size(),
                     options.work_folder.c_str());
        const std::string failure =
            time_tool(options.tool, large, options.work_folder, options.tool_runs, &tool.timing);
        if (failure.empty()) {
            tool.measured = true;
            std::string made_of;
            for (const fs::path &path : parts)
                made_of += (made_of.empty() ? "" : ", ") + path.filename().string();
            tool.status = "timed on " + std::to_string(large.size()) + " bytes (" + made_of +
                          " repeated), best of " + std::to_string(options.tool_runs) +
                          " runs, wall time; " + options.tool;
        } else {
            tool.status = "FAILED: " + failure;
            tool_failures.push_back("qrvdemo: " + failure);
        }
    }

    std::vector<std::string> header;
    header.push_back("qrvbench: " + options.corpus + ", " + std::to_string(files.size()) +
                     " files, " + std::to_string(corpus[0].input_bytes) + " bytes");
    header.push_back(std::to_string(options.repetitions) +
                     (options.repetitions == 1 ? " timed sample" : " timed samples (median)") +
                     " per figure after one warm-up, each sample of at least " +
                     std::to_string(options.min_sample_ms) +
                     " ms (the run repeated); single thread, " + pinning + "; " + cpu_model());
    std::string versions = "peers in the same process:";
    for (const auto &peer : bench.peers())
        versions += " " + peer->name() + " (" + peer->version() + ")";
    header.push_back(versions + "; compiled by " COMPILER_TEXT);
    header.push_back(
        "MB/s: 10^6 bytes per second of input (compression) or output "
        "(decompression); ratio: input bytes / compressed bytes");
    header.push_back(
        "buffers: tool = 8192-byte source pieces and 9832-byte destinations; "
        "large = the library's one-call helpers (qrv_compress_buffer, "
        "qrv_decompress_buffer: source pieces and rooms of up to 65535, the work "
        "area prepared inside the timed run); one block per file; whole = one call "
        "on the whole file");
    header.push_back(
        "vs: this row's speed / the named row's speed; corpus = total bytes / "
        "sum of median times; FAIL: a run failed; *: the stream does not round-trip "
        "(details on stderr)");
    header.push_back(
        "qrv-small: the codec's sources built again with QRV_SMALL and linked beside the "
        "default build under other names; its streams are checked to be the default "
        "build's");
    header.push_back("qrvdemo: " + tool.status);
    if (!options.reference.empty())
        header.push_back("current engine: the report " + options.reference);

    std::vector<ReportTable> tables;
    for (const FileResult &result : results)
        tables.push_back(figures_table(result.name + " (" + std::to_string(result.size) + " bytes)",
                                       result.figures, bench.peers()));
    tables.push_back(figures_table("corpus (" + std::to_string(corpus[0].input_bytes) + " bytes)",
                                   corpus, bench.peers()));
    tables.push_back(summary_table(results, corpus));
    tables.push_back(small_build_table(real, real_paths.size(), corpus, bench.peers()));
    Reference reference;
    reference.path = options.reference;
    if (!reference.path.empty())
        reference.random_l0_vs_libdeflate_1 =
            reference_ratio(reference.path, "compress L0 M0, tool / libdeflate-1", RANDOM_FILE);
    tables.push_back(targets_table(real, real_paths.size(), corpus, random, tool, reference));

    print_report(stdout, options.markdown_stdout, header, tables);
    std::fflush(stdout);
    if (!options.markdown_file.empty()) {
        std::FILE *out = std::fopen(options.markdown_file.c_str(), "w");
        if (out == nullptr) {
            std::fprintf(stderr, "qrvbench: cannot write '%s'\n", options.markdown_file.c_str());
            return EXIT_USAGE;
        }
        print_report(out, true, header, tables);
        std::fclose(out);
    }

    std::vector<std::string> failures = bench.failures();
    failures.insert(failures.end(), tool_failures.begin(), tool_failures.end());
    for (const std::string &failure : failures)
        std::fprintf(stderr, "qrvbench: FAILED %s\n", failure.c_str());
    return failures.empty() ? 0 : EXIT_CHECK_FAILED;
}
