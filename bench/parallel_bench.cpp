// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parallel_bench - the parallel compressor's targets table.
//
//   parallel_bench [--corpus DIR] [--size-mb N] [--threads N] [--all N]
//                  [--tool PATH] [--work DIR] [--segment BYTES] [--real FILE...]
//   parallel_bench --restore [--files-from DIR] [--size-mb N] [--heal-mb N]
//                  [--threads N] [--all N] [--corpus DIR]
//
// With --restore it prints the parallel decoder's targets table instead:
// N MB (default 1,024) of the regular files under DIR (default /usr) one
// after the other in name order, as one block at level 7 mode 2, restored
// into memory by the restore loop and by the parallel decoder at --threads
// and --all threads; the corpus' xml.xml repeated with small changes up to
// --heal-mb MB (default 300), whose window never heals; the output of every
// run against the loop's; the medians of three runs, alternated.
//
// Builds one input of N MB (default 1,024) from the corpus files repeated
// with variations (each copy with a few bytes changed and its start moved, so
// no two copies are equal), then in one run measures, at level 7 mode 2:
//   - /B 1M blocks: --threads threads (default 8) against the sequential loop,
//   - one block: --threads threads and --all threads (default: the online
//     processors) against the sequential loop,
//   - the output of every parallel run against the sequential stream,
//   - the memory with --threads threads on one block: the buffers the
//     component counts against its limit, and the peak resident set of
//     qrvdemo -jN on the input as a file,
//   - qrvdemo's wall time on the input as a file (in --work, default the
//     current directory) with its default threads against -j1,
// and the stitch statistics of one block on each corpus file, on the big
// input and on the --real files: how often the first shared stretch proved a
// stitch, how far into it, and the work thrown away (input compressed by all
// engines over the input).  Pin it with taskset to the cores it may use.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "parallel_decompressor.h"
#include "parallel_internal.h"
#include "qrv_parallel.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

const char *const kCorpusFiles[] = {"text.txt", "source.tar", "binary.so",
                                    "xml.xml",  "random.bin", "zeros.bin"};

// The corpus files one after the other, again and again, each copy starting
// at a moved offset and with one byte in 4,096 changed, up to `size` bytes.
std::vector<std::uint8_t> big_input(const std::vector<std::vector<std::uint8_t>> &files,
                                    std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    std::mt19937_64 rng(2026);
    while (out.size() < size) {
        for (const auto &f : files) {
            if (f.empty() || out.size() >= size) continue;
            const std::size_t from = rng() % std::min<std::size_t>(f.size(), 65536);
            const std::size_t start = out.size();
            out.insert(out.end(), f.begin() + static_cast<std::ptrdiff_t>(from), f.end());
            for (std::size_t i = start + rng() % 4096; i < out.size(); i += 4096)
                out[i] = static_cast<std::uint8_t>(rng());
        }
    }
    out.resize(size);
    return out;
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Timed {
    double seconds = 0;
    bool identical = true;
    qrv::parallel::Statistics stats;
};

// A run of the library: its threads, blocks and segments.
struct BenchRun {
    unsigned threads = 0;
    std::size_t block_size = 2147483647;
    std::size_t segment_size = 0;  // 0: the library's choice
};

struct ReadCompare {
    const std::vector<std::uint8_t> &input;
    const std::vector<std::uint8_t> &reference;
    std::size_t at = 0;
    std::size_t out_at = 0;
    bool identical = true;

    static int read(void *context, std::uint8_t *buffer, std::size_t size, std::size_t *got) {
        ReadCompare &c = *static_cast<ReadCompare *>(context);
        const std::size_t n = std::min(size, c.input.size() - c.at);
        std::memcpy(buffer, c.input.data() + c.at, n);
        c.at += n;
        *got = n;
        return 0;
    }
    static int write(void *context, const std::uint8_t *data, std::size_t size) {
        ReadCompare &c = *static_cast<ReadCompare *>(context);
        if (c.out_at + size > c.reference.size() ||
            std::memcmp(c.reference.data() + c.out_at, data, size) != 0)
            c.identical = false;
        c.out_at += size;
        return 0;
    }
};

// The library over the whole input, through its C interface (the pool's
// threads started within the time, as a one-off caller starts them), its
// stream compared with `reference` as it is written (nothing is kept).
Timed run_parallel(const std::vector<std::uint8_t> &input, const BenchRun &s,
                   const std::vector<std::uint8_t> &reference) {
    Timed t;
    ReadCompare c{input, reference};
    const auto start = Clock::now();
    const qrv_parallel_options options{sizeof options, s.threads, 0};
    qrv_parallel_pool *pool = nullptr;
    qrv_parallel_cstream *stream = nullptr;
    int result = qrv_parallel_pool_create(&options, &pool);
    if (result == QRV_OK)
        result =
            qrv_parallel_cstream_create(pool, s.block_size, 7, CODEC_MODE_2, input.size(), &stream);
    qrv::parallel::Tuning tuning;
    tuning.segment_size = s.segment_size;
    if (result == QRV_OK) result = qrv::parallel::set_tuning(stream, tuning);
    if (result == QRV_OK)
        result = qrv_parallel_compress_callbacks(stream, ReadCompare::read, ReadCompare::write, &c);
    t.stats = qrv::parallel::statistics(stream);
    qrv_parallel_cstream_free(stream);
    qrv_parallel_pool_free(pool);
    t.seconds = seconds_since(start);
    t.identical = result == QRV_OK && c.identical && c.out_at == reference.size();
    return t;
}

Timed run_sequential(const std::vector<std::uint8_t> &input, std::uint64_t block,
                     std::vector<std::uint8_t> &stream) {
    Timed t;
    const auto start = Clock::now();
    stream = qrv::parallel::compress_sequential(input, 0x10, 7, block);
    t.seconds = seconds_since(start);
    return t;
}

// Runs the tool; its wall time (-1: it failed), and its peak resident set in
// KiB (sampled every 5 ms).
double run_tool(const std::string &tool, const std::vector<std::string> &args,
                long *max_rss_kb = nullptr) {
    std::vector<char *> argv;
    std::vector<std::string> all = {tool};
    all.insert(all.end(), args.begin(), args.end());
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    // The child's peak resident set, read from its status while it runs
    // (the peak of its rusage would include this process's, which it shared
    // until its exec).
    int status = 0;
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    long peak = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        std::ifstream f(status_path);
        for (std::string line; std::getline(f, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                peak = std::max(peak, std::strtol(line.c_str() + 6, nullptr, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double s = seconds_since(start);
    if (max_rss_kb != nullptr) *max_rss_kb = peak;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

void print_stitch_line(const char *name, std::size_t size, const qrv::parallel::Statistics &st) {
    const double first =
        st.boundaries == 0 ? 100.0 : 100.0 * double(st.stitched) / double(st.boundaries);
    const double waste = st.input_bytes == 0
                             ? 0.0
                             : 100.0 * (double(st.bytes_compressed) - double(st.input_bytes)) /
                                   double(st.input_bytes);
    const double distance =
        st.stitched == 0 ? 0.0 : double(st.stitch_distance) / double(st.stitched);
    std::printf("| %-22s | %8.1f MB | %6llu | %6llu (%5.1f %%) | %6llu | %8.0f | %5.2f %% |\n",
                name, double(size) / 1e6, static_cast<unsigned long long>(st.boundaries),
                static_cast<unsigned long long>(st.stitched), first,
                static_cast<unsigned long long>(st.carried_on), distance, waste);
}

// The regular files under `root`, in name order, one after the other, up to
// `size` bytes.
std::vector<std::uint8_t> files_from(const fs::path &root, std::size_t size) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        if (it->is_regular_file(e2) && !it->is_symlink(e2)) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::uint8_t> out;
    out.reserve(size);
    for (const auto &p : paths) {
        if (out.size() >= size) break;
        const std::vector<std::uint8_t> f = read_file(p);
        out.insert(out.end(), f.begin(),
                   f.begin() + static_cast<std::ptrdiff_t>(std::min(f.size(), size - out.size())));
    }
    return out;
}

// `unit` again and again up to `size` bytes, each copy with one byte in
// 65,536 changed: repeated structure that copies carry on and on.
std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t> &unit, std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    std::mt19937_64 rng(21);
    while (out.size() < size && !unit.empty()) {
        const std::size_t start = out.size();
        out.insert(out.end(), unit.begin(), unit.end());
        for (std::size_t i = start + rng() % 65536; i < out.size(); i += 65536)
            out[i] = static_cast<std::uint8_t>(out[i] + 1);
    }
    out.resize(std::min(out.size(), size));
    return out;
}

struct RestoreTimes {
    double sequential = 0, threads = 0, all = 0;
    bool identical = true;
    qrv::parallel::DecompressStatistics stats;  // of the run at --threads
};

// Median of three alternated runs of the loop and of the decoder at `threads`
// and `all` threads, each writing into one buffer of the output's size.
RestoreTimes time_restore(const std::vector<std::uint8_t> &stream,
                          const std::vector<std::uint8_t> &original, unsigned threads,
                          unsigned all) {
    RestoreTimes r;
    std::vector<std::uint8_t> out(original.size());
    std::size_t at = 0;
    bool fits = true;
    const auto write = [&](const std::uint8_t *data, std::size_t size) {
        if (at + size > out.size()) {
            fits = false;
            return false;
        }
        std::memcpy(out.data() + at, data, size);
        at += size;
        return true;
    };
    const auto check = [&] {
        r.identical = r.identical && fits && at == original.size() && out == original;
        at = 0;
        fits = true;
    };
    std::vector<double> seq, par, par_all;
    for (int round = 0; round < 3; ++round) {
        auto t = Clock::now();
        const bool ok_seq = qrv::parallel::decompress_sequential_stream(stream, write).complete;
        seq.push_back(seconds_since(t));
        r.identical = r.identical && ok_seq;
        check();
        for (const unsigned n : {threads, all}) {
            qrv::parallel::DecompressSettings s;
            s.threads = n;
            qrv::parallel::DecompressStatistics stats;
            t = Clock::now();
            const bool ok =
                qrv::parallel::decompress_stream(stream, s, write, nullptr, &stats).complete;
            (n == threads ? par : par_all).push_back(seconds_since(t));
            r.identical = r.identical && ok;
            if (n == threads) r.stats = stats;
            check();
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    r.sequential = median(seq);
    r.threads = median(par);
    r.all = median(par_all);
    return r;
}

int restore_table(const std::string &root, const std::string &corpus, std::size_t size_mb,
                  std::size_t heal_mb, unsigned threads, unsigned all) {
    const std::vector<std::uint8_t> real = files_from(root, size_mb << 20);
    const std::vector<std::uint8_t> xml = read_file(fs::path(corpus) / "xml.xml");
    if (real.empty() || xml.empty()) {
        std::fprintf(stderr, "parallel_bench: no files under %s, or no xml.xml in %s\n",
                     root.c_str(), corpus.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> heal = repeated(xml, heal_mb << 20);
    // Level 7, mode 2, one block, on all threads.
    qrv_parallel_pool *pool = nullptr;
    if (qrv_parallel_pool_create(nullptr, &pool) != QRV_OK) return 1;
    const auto compressed = [&](const std::vector<std::uint8_t> &input) {
        std::vector<std::uint8_t> out(input.size() + input.size() / 8 + 4096);
        std::size_t size = 0;
        if (qrv_parallel_compress_buffer(pool, input.data(), input.size(), out.data(), out.size(),
                                         &size, 0, 7, 0x10) != QRV_OK)
            size = 0;
        out.resize(size);
        return out;
    };
    const std::vector<std::uint8_t> real_stream = compressed(real);
    const std::vector<std::uint8_t> heal_stream = compressed(heal);
    qrv_parallel_pool_free(pool);
    if (real_stream.empty() || heal_stream.empty()) return 1;
    std::printf(
        "restore: %zu MB of the files under %s (stream %zu MB) and %zu MB of xml.xml repeated "
        "(stream %zu MB), one block, level 7, mode 2; %u threads and %u (all); medians of 3\n\n",
        real.size() >> 20, root.c_str(), real_stream.size() >> 20, heal.size() >> 20,
        heal_stream.size() >> 20, threads, all);
    const RestoreTimes a = time_restore(real_stream, real, threads, all);
    const RestoreTimes h = time_restore(heal_stream, heal, threads, all);
    std::printf("| figure | must reach | aim | measured |\n|---|---:|---:|---|\n");
    std::printf(
        "| restore of the real files into memory, %u threads / 1 | 6.0x | 7.5x | %.2fx (%.3f s vs "
        "%.3f s) |\n",
        threads, a.sequential / a.threads, a.threads, a.sequential);
    std::printf("| the same, %u threads (all) | 9x | 12x | %.2fx (%.3f s) |\n", all,
                a.sequential / a.all, a.all);
    std::printf(
        "| never heals (xml.xml repeated), %u threads / 1 | 3.5x | 6x | %.2fx (%.3f s vs %.3f s) "
        "|\n",
        threads, h.sequential / h.threads, h.threads, h.sequential);
    std::printf(
        "| memory of the decoder, %u threads (values held at most, 2 bytes each) | <= 256 MB | <= "
        "96 MB | %.1f MB (real files), %.1f MB (never heals) |\n",
        threads, a.stats.peak_values * 2 / 1048576.0, h.stats.peak_values * 2 / 1048576.0);
    std::printf("| output | identical | identical | %s |\n",
                a.identical && h.identical ? "identical" : "DIFFERENT");
    std::printf(
        "\nranges joined / carried on / without a start: real files %llu / %llu / %llu; "
        "never heals %llu / %llu / %llu\n",
        static_cast<unsigned long long>(a.stats.joined),
        static_cast<unsigned long long>(a.stats.carried_on),
        static_cast<unsigned long long>(a.stats.no_start),
        static_cast<unsigned long long>(h.stats.joined),
        static_cast<unsigned long long>(h.stats.carried_on),
        static_cast<unsigned long long>(h.stats.no_start));
    return a.identical && h.identical ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string corpus = QRV_BENCH_DEFAULT_CORPUS;
    std::size_t size_mb = 1024;
    unsigned threads = 8;
    unsigned all = qrv::parallel::available_processors();
    std::string tool;
#ifdef QRV_BENCH_TOOL
    tool = QRV_BENCH_TOOL;
#endif
    std::string work = ".";
    std::vector<std::string> real;
    std::size_t segment = 0;
    bool restore = false;
    std::string files_root = "/usr";
    std::size_t heal_mb = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--corpus")
            corpus = value();
        else if (a == "--size-mb")
            size_mb = std::strtoull(value().c_str(), nullptr, 10);
        else if (a == "--threads")
            threads = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 10));
        else if (a == "--all")
            all = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 10));
        else if (a == "--tool")
            tool = value();
        else if (a == "--work")
            work = value();
        else if (a == "--segment")
            segment = std::strtoull(value().c_str(), nullptr, 10);
        else if (a == "--restore")
            restore = true;
        else if (a == "--files-from")
            files_root = value();
        else if (a == "--heal-mb")
            heal_mb = std::strtoull(value().c_str(), nullptr, 10);
        else if (a == "--real") {
            while (i + 1 < argc && argv[i + 1][0] != '-') real.emplace_back(argv[++i]);
        } else {
            std::fprintf(
                stderr,
                "usage: parallel_bench [--corpus DIR] [--size-mb N] [--threads N] [--all N] "
                "[--tool PATH] [--work DIR] [--segment BYTES] [--real FILE...]\n"
                "       parallel_bench --restore [--files-from DIR] [--size-mb N] [--heal-mb N] "
                "[--threads N] [--all N] [--corpus DIR]\n");
            return 2;
        }
    }
    if (restore) return restore_table(files_root, corpus, size_mb, heal_mb, threads, all);
    std::vector<std::vector<std::uint8_t>> files;
    for (const char *name : kCorpusFiles) files.push_back(read_file(fs::path(corpus) / name));
    if (std::all_of(files.begin(), files.end(), [](const auto &f) { return f.empty(); })) {
        std::fprintf(stderr, "parallel_bench: no corpus files in %s\n", corpus.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> input = big_input(files, size_mb << 20);
    std::printf(
        "input: %zu MB of the corpus repeated with variations; level 7, mode 2; "
        "%u threads and %u (all)\n\n",
        input.size() >> 20, threads, all);

    std::vector<std::uint8_t> blocks_ref, block_ref;
    const Timed seq_blocks = run_sequential(input, 1 << 20, blocks_ref);
    BenchRun s;
    s.segment_size = segment;
    s.block_size = 1 << 20;
    s.threads = threads;
    const Timed par_blocks = run_parallel(input, s, blocks_ref);
    blocks_ref = {};

    const Timed seq_block = run_sequential(input, 2147483647, block_ref);
    s.block_size = 2147483647;
    s.threads = threads;
    const Timed par_block = run_parallel(input, s, block_ref);
    s.threads = all;
    const Timed par_all = run_parallel(input, s, block_ref);
    const std::size_t stream_size = block_ref.size();
    block_ref = {};

    double tool_one = -1, tool_default = -1;
    long tool_rss_kb = 0;
    if (!tool.empty()) {
        const std::string in_path = work + "/parallel_bench.in";
        const std::string out_path = work + "/parallel_bench.qrv";
        {
            std::ofstream f(in_path, std::ios::binary);
            f.write(reinterpret_cast<const char *>(input.data()),
                    static_cast<std::streamsize>(input.size()));
        }
        tool_one = run_tool(tool, {"-q", "-f", "-j1", in_path, out_path});
        const std::vector<std::uint8_t> one = read_file(out_path);
        tool_default = run_tool(tool, {"-q", "-f", in_path, out_path});
        if (read_file(out_path) != one) tool_default = -2;
        const std::string j = "-j" + std::to_string(threads);
        if (run_tool(tool, {"-q", "-f", j, in_path, out_path}, &tool_rss_kb) < 0 ||
            read_file(out_path) != one)
            tool_rss_kb = -1;
        fs::remove(in_path);
        fs::remove(out_path);
    }

    const auto ratio = [](const Timed &seq, const Timed &par) { return seq.seconds / par.seconds; };
    std::printf("| figure | must reach | aim | measured |\n|---|---|---|---|\n");
    std::printf(
        "| /B 1M blocks, %u threads vs 1 thread, L7 M2 | 6.5x | 7.5x | %.2fx (%.2f s vs %.2f s) "
        "|\n",
        threads, ratio(seq_blocks, par_blocks), par_blocks.seconds, seq_blocks.seconds);
    std::printf(
        "| one block, %u threads vs 1 thread, L7 M2 | 5.5x | 7.0x | %.2fx (%.2f s vs %.2f s) |\n",
        threads, ratio(seq_block, par_block), par_block.seconds, seq_block.seconds);
    std::printf("| one block, all %u threads vs 1 | 9x | 12x | %.2fx (%.2f s) |\n", all,
                ratio(seq_block, par_all), par_all.seconds);
    std::printf("| output vs the single-threaded stream | identical | identical | %s |\n",
                par_blocks.identical && par_block.identical && par_all.identical ? "identical"
                                                                                 : "DIFFERENT");
    const double seg_mb = (segment != 0 ? double(segment) : 1048576.0) / 1048576;
    std::printf(
        "| memory, %u threads, one block | at most %u x (2 segments) + 16 MB = %.0f MB | | "
        "buffers counted %.1f MB; qrvdemo -j%u peak resident set %.1f MB |\n",
        threads, threads, threads * 2 * seg_mb + 16, par_block.stats.peak_buffer_bytes / 1048576.0,
        threads, tool_rss_kb > 0 ? double(tool_rss_kb) / 1024.0 : -1.0);
    if (tool.empty()) {
        std::printf("| qrvdemo wall time, default threads, vs -j1 | 5x faster | | (no --tool) |\n");
    } else if (tool_one < 0 || tool_default < 0) {
        std::printf("| qrvdemo wall time, default threads, vs -j1 | 5x faster | | %s |\n",
                    tool_default == -2 ? "containers DIFFER" : "a run failed");
    } else {
        std::printf(
            "| qrvdemo wall time, default threads (%u), vs -j1 | 5x faster | | %.2fx (%.2f s vs "
            "%.2f s) |\n",
            qrv::parallel::available_processors(), tool_one / tool_default, tool_default, tool_one);
    }
    // Small blocks go to the threads in batches: no block size may make the
    // threads slower than one (at most 1.05 times its time), on the first
    // 16 MiB of the input.
    {
        const std::vector<std::uint8_t> head(
            input.begin(),
            input.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t{16} << 20,
                                                     static_cast<std::ptrdiff_t>(input.size())));
        for (const std::uint64_t block : {1u, 16u, 100u, 1000u, 100000u}) {
            std::vector<std::uint8_t> ref;
            const Timed seq = run_sequential(head, block, ref);
            BenchRun small;
            small.block_size = block;
            small.threads = all;
            const Timed par = run_parallel(head, small, ref);
            std::printf(
                "| /B %llu on %zu MB, all %u threads vs 1 thread: time ratio | at most 1.05 | | "
                "%.2f (%.3f s vs %.3f s)%s |\n",
                static_cast<unsigned long long>(block), head.size() >> 20, all,
                par.seconds / seq.seconds, par.seconds, seq.seconds,
                par.identical ? "" : ", output DIFFERENT");
        }
    }
    std::printf("\nstream: %zu bytes for %zu (one block)\n\n", stream_size, input.size());

    std::printf(
        "Stitch statistics, one block, %u threads, warm-up and overlap 8 KiB: the big input in "
        "the segments above, each file in segments of 256 KiB:\n\n",
        threads);
    std::printf(
        "| input | size | boundaries | stitched in the first stretch | carried on | mean distance "
        "(bytes from warm-up start) | work thrown away |\n|---|---|---|---|---|---|---|\n");
    print_stitch_line("the big input", input.size(), par_block.stats);
    // Small inputs are cut into 256 KiB segments, so that each has boundaries.
    const auto stitch_run = [&](const char *name, const std::vector<std::uint8_t> &bytes) {
        BenchRun st;
        st.threads = threads;
        st.segment_size = 262144;
        const Timed t =
            run_parallel(bytes, st, qrv::parallel::compress_sequential(bytes, 0x10, 7, 2147483647));
        print_stitch_line(name, bytes.size(), t.stats);
        if (!t.identical) std::printf("  (%s: output DIFFERENT)\n", name);
    };
    for (std::size_t i = 0; i < files.size(); ++i) stitch_run(kCorpusFiles[i], files[i]);
    for (const std::string &r : real) {
        const std::vector<std::uint8_t> bytes = read_file(r);
        stitch_run(fs::path(r).filename().c_str(), bytes);
    }
    return 0;
}
