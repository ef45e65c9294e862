// tool_overhead: what qrvdemo adds to the codec when it compresses a file.
//
//   tool_overhead QRVDEMO EMPTY_PROGRAM FILE [REPS]
//
// Times the codec alone on FILE held in memory, fed as the tool feeds it
// (8,192-byte pieces, 9,832 bytes of room, one end-of-block call, level 7,
// mode 2), then the tool compressing FILE into a container on disk, and
// prints both wall times (best of REPS) and their ratio.  It also prints the
// peak resident memory of the tool and of EMPTY_PROGRAM, an empty C++
// program, as GNU time reports it (/usr/bin/time -f %M): a child's peak
// counts the memory of the process that started it, so both are started by
// that small program rather than by this one, which holds FILE in memory.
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

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double codec_alone(const std::vector<uint8_t> &in) {
    alignas(16) static uint8_t work_area[CODEC_WORK_AREA_SIZE];
    static uint8_t output[9832];
    codec_init(work_area);
    const auto start = Clock::now();
    size_t at = 0;
    uint64_t produced = 0;
    while (at < in.size()) {
        const uint8_t *src = in.data() + at;
        uint16_t src_count = static_cast<uint16_t>(std::min<size_t>(8192, in.size() - at));
        uint8_t *dst = output;
        uint16_t room = sizeof output;
        at += src_count;
        codec_compress(&src, &dst, &src_count, &room, work_area, CODEC_MODE_2, 7);
        produced += sizeof output - room;
    }
    const uint8_t *src = in.data();
    uint16_t src_count = 0;
    uint8_t *dst = output;
    uint16_t room = sizeof output;
    codec_compress(&src, &dst, &src_count, &room, work_area, CODEC_MODE_2 | CODEC_END_BLOCK, 7);
    produced += sizeof output - room;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (produced == 0) std::abort();
    return seconds;
}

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

    double codec_best = 1e30, tool_best = 1e30;
    for (int r = 0; r < reps; ++r) {
        codec_best = std::min(codec_best, codec_alone(in));
        const ProgramRun t = run_program({tool, file, container});
        if (!WIFEXITED(t.status) || WEXITSTATUS(t.status) != 0) {
            std::fprintf(stderr, "tool_overhead: %s failed\n", tool.c_str());
            return 1;
        }
        tool_best = std::min(tool_best, t.seconds);
    }
    const long tool_rss = peak_rss_kib({tool, file, container});
    std::remove(container.c_str());
    const long empty_rss = peak_rss_kib({empty});
    const double mb = double(in.size()) / 1e6;
    std::printf("file                %s (%.1f MB)\n", file.c_str(), mb);
    std::printf("codec alone         %.3f s  %.1f MB/s\n", codec_best, mb / codec_best);
    std::printf("qrvdemo FILE OUT    %.3f s  %.1f MB/s\n", tool_best, mb / tool_best);
    std::printf("tool / codec        %.3f (wall time, best of %d)\n", tool_best / codec_best, reps);
    std::printf("peak RSS qrvdemo    %ld KiB\n", tool_rss);
    std::printf("peak RSS empty C++  %ld KiB\n", empty_rss);
    std::printf("difference          %+ld KiB\n", tool_rss - empty_rss);
    return 0;
}
