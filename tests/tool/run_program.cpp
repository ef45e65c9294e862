// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// run_program.cpp - child processes and temporary directories for the
// end-to-end tests of qrvdemo.
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace qrv_test {

// Runs a built program as a child process and gathers what it did, so that tests can compare its
// exit code, streams and files with expected values. A test fills a TempDir, runs the program in
// it and then reads the directory back. Both run functions pass through spawn_and_wait, which
// sends output to files rather than pipes, so the child can't block on a full pipe while the
// parent merely polls for its end. The remaining helpers build repeatable inputs and expected
// text, and share no state.
const char *const kBanner =
    "QRVDEMO - 3.1, a demonstration of the QRVLIB codec by the QRV developers\n"
    "QRVLIB Compression Demonstration\n\n";

// A const object at namespace scope has internal linkage by default; the extern declarations in
// run_program.h are what let other files link to this text and the banner.
const char *const kUsage =
    "\n\nUSAGE: QRVDEMO [-c] [-bxxx[K|M|G]] [-pxxx] [-mx] [-jxxx] [-t] [-f] [-q] file1 [file2]\n"
    "\t-c - Compress Only. (Default will decompress already compressed files)\n"
    "\t-b - Set fixed input block size (default - compress as single block)\n"
    "\t\txxx - number of bytes, or KiB, MiB or GiB if 'K', 'M' or 'G' specified.\n"
    "\t-p - Set the performance level of compression (0-255) (default is 7)\n"
    "\t-m - Set the performance mode of compression (0-2) (default is 2)\n"
    "\t-j - Set the number of threads to compress and restore on (default - one per processor)\n"
    "\t-t - Measure compression speed\n"
    "\t-f - Force. (Replace 'file2' if it already exists)\n"
    "\t\tBeware: the shell expands wildcards before the tool sees them, so\n"
    "\t\t'qrvdemo -f *.txt' with exactly two matches replaces the second\n"
    "\t\tfile with the first one's container.\n"
    "\t-q - Quiet. (No banner and no line for each file; errors are still shown)\n"
    "\t-h, --help - Show this text\n"
    "\t--version - Show the version number\n"
    "\nCompress a file or directory.  If 'file1' is already compressed, then\n"
    "\tdecompress it.\n"
    "\nIf 'file2' is specified, the new compressed (or decompressed) 'file1' is\n"
    "\tsaved as 'file2'.\n"
    "\nIf 'file1' contains wildcards, all matching files will be compressed,\n"
    "\tbut not saved.  A 'file2' after wildcards or a directory is refused.\n"
    "\nIf 'file1' is '-', standard input is read; if 'file2' is '-', the result\n"
    "\tis written to standard output.  Arguments after '--' are file names.\n";

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qrvdemo-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the writable buffer of a std::string. The
    // directory must exist before canonical can resolve it.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing, which would terminate the
    // program inside a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void TempDir::write(const std::string &relative, const std::string &contents) const {
    const fs::path target = fs::path(path_) / relative;
    fs::create_directories(target.parent_path());
    // The temporary stream is closed at the end of this statement, so the contents are flushed
    // before a child process is started.
    std::ofstream(target, std::ios::binary) << contents;
}

void TempDir::make_dir(const std::string &relative) const {
    fs::create_directories(fs::path(path_) / relative);
}

std::string TempDir::read(const std::string &relative) const {
    return read_file(path_ + "/" + relative);
}

std::map<std::string, std::string> TempDir::files() const {
    std::map<std::string, std::string> result;
    for (const auto &entry : fs::recursive_directory_iterator(path_)) {
        // is_regular_file follows links, so links have to be ruled out first. Directories are
        // skipped too, which means an empty one leaves no trace in the result.
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), path_).string();
        result[relative] = read(relative);
    }
    return result;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

namespace {

// No real user has this ID, so it can mark a run that keeps the caller's identity.
constexpr uid_t kSameUser = static_cast<uid_t>(-1);

RunResult spawn_and_wait(uid_t uid, const std::string &program,
                         const std::vector<std::string> &args, const std::string &directory,
                         int time_limit_seconds) {
    // The captured streams go to a directory of their own, so that they are
    // not among the files the run leaves behind.
    TempDir capture;
    const std::string out_path = capture.path() + "/stdout";
    const std::string err_path = capture.path() + "/stderr";

    // storage must be complete before pointers are taken from it, since growing the vector could
    // move the strings. Building argv before the fork also spares the child any allocation.
    std::vector<std::string> storage;
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The streams are opened before the identity changes, because the capture directory and
        // its 0600 files belong to the test's own user.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        if (in < 0 || out < 0 || err < 0 || chdir(directory.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Groups go first and the user last: once setuid has given up root, the other two calls
        // would be refused.
        if (uid != kSameUser &&
            (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
            _exit(125);
        // This comes after chdir, so a relative program path is resolved against the run's
        // directory. execv returns only on failure.
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    RunResult result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie stays behind and its output is final before it
            // is read. exit_code keeps its default of -1, and the marker in err tells this case
            // from death by another signal.
            waitpid(pid, &status, 0);
            result.out = read_file(out_path);
            result.err = read_file(err_path) + "\n[killed: time limit]";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

}  // namespace

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &directory, int time_limit_seconds) {
    return spawn_and_wait(kSameUser, program, args, directory, time_limit_seconds);
}

RunResult run_program_as(uid_t uid, const std::string &program,
                         const std::vector<std::string> &args, const std::string &directory,
                         int time_limit_seconds) {
    return spawn_and_wait(uid, program, args, directory, time_limit_seconds);
}

std::string random_bytes(std::size_t count, std::uint64_t seed) {
    std::string bytes(count, '\0');
    // The added 1 gives seed 0 the state 1; a state of 0 would yield zeros for good. From state 1
    // the shifts give 0x2000001, and the top byte of the product is 0x47, so the first byte is
    // 'G'.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char &c : bytes) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        c = static_cast<char>((x * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return bytes;
}

std::string with_directory(const std::string &text, const std::string &directory) {
    std::string result;
    std::size_t pos = 0;
    // The search resumes after the token in text, not in the result, so a directory name that
    // itself contains the token is not expanded again.
    for (std::size_t found; (found = text.find("@D@", pos)) != std::string::npos; pos = found + 3) {
        result.append(text, pos, found - pos);
        result += directory;
    }
    result.append(text, pos);
    return result;
}

bool make_sparse_file(const std::string &path, std::int64_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool sized = ftruncate(fd, size) == 0;
    // close stands first so that it runs even when ftruncate has failed; the other order would
    // leak the descriptor.
    return close(fd) == 0 && sized;
}

std::string statistics_line(std::int64_t in, std::int64_t out, const std::string &path) {
    char line[256 + 4096];
    // Zero sizes are caught before either division. For 3 in and 5 out, -200 / 3 truncates toward
    // zero to -66%, and the ratio prints as 0.60.
    std::snprintf(line, sizeof line, "%7" PRId64 "-->%7" PRId64 " %3d%% %5.2f:1  %s\n", in, out,
                  static_cast<int>(in == 0 ? 0 : (in - out) * 100 / in),
                  out == 0 ? 0.0 : static_cast<double>(in) / static_cast<double>(out),
                  path.c_str());
    return line;
}

}  // namespace qrv_test
