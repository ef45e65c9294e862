// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// tool_overhead: what qrvdemo adds to the codec.
//
//   tool_overhead QRVDEMO EMPTY_PROGRAM FILE [REPS]
//
// Times the codec alone on FILE held in memory, fed as the tool feeds it
// (8,192-byte pieces, 9,832 bytes of room, one end-of-block call, level 7,
// mode 2), then the tool compressing a copy of FILE into a container on disk,
// and the same for the way back (tool_timing.h); prints the wall times (best
// of REPS) and their ratios.  It also prints the peak resident memory of the
// tool and of EMPTY_PROGRAM, an empty C++ program, as GNU time reports it
// (/usr/bin/time -f %M): a child's peak counts the memory of the process that
// started it, so both are started by that small program rather than by this
// one, which holds FILE in memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qrvlib.h"
#include "tool_timing.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct ProgramRun {
    double seconds = 0;
    int status = -1;
};

ProgramRun run_program(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProgramRun run;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.status = status;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Peak resident memory of one run of `args`, in KiB, by GNU time; -1 without it.
long peak_rss_kib(std::vector<std::string> args) {
    const char *time_program = "/usr/bin/time";
    if (access(time_program, X_OK) != 0) return -1;
    char report[] = "/tmp/qrv_overhead_rss_XXXXXX";
    const int fd = mkstemp(report);
    if (fd < 0) return -1;
    close(fd);
    args.insert(args.begin(), {time_program, "-f", "%M", "-o", report});
    const ProgramRun r = run_program(args);
    long kib = -1;
    if (std::FILE *f = std::fopen(report, "r")) {
        if (std::fscanf(f, "%ld", &kib) != 1) kib = -1;
        std::fclose(f);
    }
    std::remove(report);
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0 ? kib : -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: tool_overhead QRVDEMO EMPTY_PROGRAM FILE [REPS]\n");
        return 2;
    }
    const std::string tool = argv[1], empty = argv[2], file = argv[3];
    const int reps = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    std::ifstream f(file, std::ios::binary);
    const std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), {});
    if (in.empty()) {
        std::fprintf(stderr, "tool_overhead: %s is empty or unreadable\n", file.c_str());
        return 2;
    }
    const std::string container = file + ".overhead.qrv";
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    ToolTiming t;
    const std::string failure = time_tool(tool, in, folder, reps, &t);
    if (!failure.empty()) {
        std::fprintf(stderr, "tool_overhead: %s\n", failure.c_str());
        return 1;
    }
    std::remove(container.c_str());
    const long tool_rss = peak_rss_kib({tool, file, container});
    std::remove(container.c_str());
    const long empty_rss = peak_rss_kib({empty});
    const double mb = double(in.size()) / 1e6;
    std::printf("file                %s (%.1f MB)\n", file.c_str(), mb);
    std::printf("codec compress      %.3f s  %.1f MB/s\n", t.codec_compress, mb / t.codec_compress);
    std::printf("qrvdemo -j1 FILE OUT %.3f s  %.1f MB/s\n", t.tool_compress, mb / t.tool_compress);
    std::printf("tool / codec        %.3f (wall time, best of %d)\n",
                t.tool_compress / t.codec_compress, reps);
    std::printf("codec decompress    %.3f s  %.1f MB/s\n", t.codec_decompress,
                mb / t.codec_decompress);
    std::printf("qrvdemo OUT FILE2   %.3f s  %.1f MB/s\n", t.tool_decompress,
                mb / t.tool_decompress);
    std::printf("tool / codec        %.3f (wall time, best of %d)\n",
                t.tool_decompress / t.codec_decompress, reps);
    std::printf("peak RSS qrvdemo    %ld KiB\n", tool_rss);
    std::printf("peak RSS empty C++  %ld KiB\n", empty_rss);
    std::printf("difference          %+ld KiB\n", tool_rss - empty_rss);
    return 0;
}
