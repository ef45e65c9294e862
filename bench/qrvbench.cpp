// qrvbench - QRVLIB's speed and compression ratio on a folder of files, beside zlib,
// libdeflate and lz4 measured in the same run on the same core.
//
// Every figure is the median of several timed samples after one warm-up run; a sample
// repeats the run until it has lasted a minimum time, and the state each run needs (work
// area, peer state) is prepared outside the timed region.  QRVLIB is driven
// through codec/qrvlib.h only, one block per file: with qrvdemo's buffer sizes, and
// through the library's one-call helpers (qrv_compress_buffer, qrv_decompress_buffer),
// which make the largest calls the 16-bit counts allow.  Every stream is checked: both
// ways must give the same bytes, and every stream must decode to its input.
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

#ifndef QRV_BENCH_DEFAULT_CORPUS
#define QRV_BENCH_DEFAULT_CORPUS "corpus"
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

// One line of a result table.  The peers follow in the order of make_peer_codecs().
enum Row : size_t {
    COMPRESS_L7_TOOL,
    COMPRESS_L7_LARGE,
    COMPRESS_L0_TOOL,
    COMPRESS_L0_LARGE,
    COMPRESS_L255_TOOL,
    COMPRESS_L255_LARGE,
    DECOMPRESS_L7_TOOL,
    DECOMPRESS_L7_LARGE,
    PEER_COMPRESS_FIRST,
    PEER_DECOMPRESS_FIRST = PEER_COMPRESS_FIRST + PEER_COUNT,
    ROW_COUNT = PEER_DECOMPRESS_FIRST + PEER_COUNT
};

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
    int repetitions = 5;
    int min_sample_ms = 20;
    bool pin = true;
    bool markdown_stdout = false;
    std::string markdown_file;
};

void print_usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: qrvbench [options] [FOLDER]\n"
                 "Measures QRVLIB, zlib, libdeflate and lz4 on every file of FOLDER\n"
                 "(default: %s, made by the build target `corpus`).\n"
                 "  --reps N          timed samples per figure, median taken (default 5)\n"
                 "  --min-ms N        repeat the run until a sample lasts N ms (default 20)\n"
                 "  --quick           one sample per figure\n"
                 "  --markdown        print markdown tables instead of aligned text\n"
                 "  --markdown=FILE   also write the markdown tables to FILE\n"
                 "  --no-pin          do not pin the process to one core\n"
                 "  -h, --help        this text\n",
                 QRV_BENCH_DEFAULT_CORPUS);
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
        if (arg == "--quick") {
            options->repetitions = 1;
        } else if (arg == "--reps" || arg == "--min-ms") {
            const bool reps = arg == "--reps";
            const int lowest = reps ? 1 : 0;
            const int highest = reps ? 1000 : 10000;
            if (i + 1 >= argc ||
                !parse_count(argv[i + 1], lowest, highest,
                             reps ? &options->repetitions : &options->min_sample_ms)) {
                std::fprintf(stderr, "qrvbench: %s takes a count from %d to %d\n", argv[i], lowest,
                             highest);
                return EXIT_USAGE;
            }
            ++i;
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
        std::vector<uint8_t> level7_stream;
        for (const CompressSetting &setting : COMPRESS_SETTINGS)
            measure_compression(result, data, setting,
                                setting.tool_row == COMPRESS_L7_TOOL ? &level7_stream : nullptr);
        measure_decompression(result, data, level7_stream, DECOMPRESS_L7_TOOL, true);
        measure_decompression(result, data, level7_stream, DECOMPRESS_L7_LARGE, false);
        for (size_t i = 0; i < peers_.size(); ++i) measure_peer(result, data, i);
        return result;
    }

  private:
    void fail(const FileResult &result, Row row, const std::string &what);

    // Compresses with the tool's buffer sizes and with the library's one-call helper, checks
    // that they give the same stream and that it decodes to the input; hands the
    // tool-buffer stream to *kept when asked.
    void measure_compression(FileResult &result, const std::vector<uint8_t> &data,
                             const CompressSetting &setting, std::vector<uint8_t> *kept) {
        std::vector<uint8_t> streams[2];
        const Row rows[2] = {setting.tool_row, setting.large_row};
        for (int k = 0; k < 2; ++k) {
            Figure &figure = result.figures[rows[k]];
            const bool tool = k == 0;
            // The helper is given exactly the bound: it needs no room beyond the stream.
            streams[k].resize(tool ? stream_capacity(data.size(), TOOL_BUFFERS)
                                   : qrv_compress_bound(data.size(), 0));
            size_t stream_size = 0;
            figure.seconds = median_seconds(
                timing_, [this] { codec_init(work_area_.data()); },
                [&] {
                    if (tool)
                        return compress_stream(data.data(), data.size(), streams[k].data(),
                                               streams[k].size(), &stream_size, work_area_.data(),
                                               setting.flags, setting.level, TOOL_BUFFERS);
                    return qrv_compress_buffer(data.data(), data.size(), streams[k].data(),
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
            if (qrv_decompress_buffer(streams[k].data(), streams[k].size(), output.data(),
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
        if (kept != nullptr && result.figures[rows[0]].ok && result.figures[rows[0]].verified)
            *kept = std::move(streams[0]);
    }

    // Decodes with the tool's buffer sizes (tool), or with the library's one-call helper
    // into exactly the output's size.
    void measure_decompression(FileResult &result, const std::vector<uint8_t> &data,
                               const std::vector<uint8_t> &stream, Row row, bool tool) {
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
            timing_, [this] { codec_init(work_area_.data()); },
            [&] {
                if (tool)
                    return decompress_stream(stream.data(), stream.size(), output.data(),
                                             data.size(), &output_size, work_area_.data(),
                                             TOOL_BUFFERS);
                return qrv_decompress_buffer(stream.data(), stream.size(), output.data(),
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
};

Comparisons comparisons_of(Row row, const Figures &figures) {
    Comparisons c;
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
    table.header = {"measurement",     "buffers",         "ratio",        "MB/s",
                    "vs libdeflate-1", "vs libdeflate-6", "tool vs large"};
    for (size_t i = 0; i < ROW_COUNT; ++i) {
        const Row row = static_cast<Row>(i);
        const RowLabel label = row_label(row, peers);
        const Comparisons c = comparisons_of(row, figures);
        auto versus = [&](const Figure *other) {
            return other != nullptr ? versus_cell(figures[row], *other) : std::string();
        };
        table.rows.push_back({label.measurement, label.buffers, ratio_cell(figures[row]),
                              speed_cell(figures[row]), versus(c.libdeflate_1),
                              versus(c.libdeflate_6), versus(c.large)});
    }
    return table;
}

// The corpus as one file: bytes summed, median times summed.
Figures corpus_figures(const std::vector<FileResult> &results) {
    Figures total;
    for (const FileResult &result : results) {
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
    constexpr Line LINES[] = {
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
                     "qrvbench: '%s' is not a folder (the build target `corpus` makes the "
                     "default one)\n",
                     options.corpus.c_str());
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

    std::vector<ReportTable> tables;
    for (const FileResult &result : results)
        tables.push_back(figures_table(result.name + " (" + std::to_string(result.size) + " bytes)",
                                       result.figures, bench.peers()));
    tables.push_back(figures_table("corpus (" + std::to_string(corpus[0].input_bytes) + " bytes)",
                                   corpus, bench.peers()));
    tables.push_back(summary_table(results, corpus));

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

    for (const std::string &failure : bench.failures())
        std::fprintf(stderr, "qrvbench: FAILED %s\n", failure.c_str());
    return bench.failures().empty() ? 0 : EXIT_CHECK_FAILED;
}
