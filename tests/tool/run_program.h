// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// run_program.h - helpers for tests that run a built program: a fresh
// temporary directory, a child process with captured output and a time
// limit, and a listing of the files a run leaves behind.
#ifndef QRV_TESTS_TOOL_RUN_PROGRAM_H
#define QRV_TESTS_TOOL_RUN_PROGRAM_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qrv_test {

// A directory under the system's temporary directory, removed with all its
// contents on destruction.  path() is fully resolved (no symbolic links), as
// the tool prints it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes a file below the directory, creating its parent directories.
    void write(const std::string &relative, const std::string &contents) const;
    void make_dir(const std::string &relative) const;
    std::string read(const std::string &relative) const;
    // Every regular file below the directory (not following symbolic links),
    // by relative path, with its contents.
    std::map<std::string, std::string> files() const;

  private:
    std::string path_;
};

struct RunResult {
    int exit_code = -1;  // -1: killed (time limit) or ended by a signal
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `directory`, standard input from /dev/null,
// and kills it after `time_limit_seconds`.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &directory, int time_limit_seconds = 60);

// The same, with the child taking the user and group `uid` (and no
// supplementary groups) before it starts the program.  A child that cannot
// set up its streams ends with 126, one that cannot change its identity with
// 125, one that cannot start the program with 127.
RunResult run_program_as(uid_t uid, const std::string &program,
                         const std::vector<std::string> &args, const std::string &directory,
                         int time_limit_seconds = 60);

// The whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string &path);

// Deterministic bytes that no compressor shrinks much.
std::string random_bytes(std::size_t count, std::uint64_t seed);

// Replaces every "@D@" in `text` by `directory`.
std::string with_directory(const std::string &text, const std::string &directory);

// The first two lines that the tool prints on the standard error stream.
extern const char *const kBanner;
// The usage text, switches shown with this host's '-'.
extern const char *const kUsage;

// Creates `path` as a sparse file of `size` bytes: a hole that reads as zeros
// and costs no disk.  False when it cannot be made.
bool make_sparse_file(const std::string &path, std::int64_t size);

// The statistics line the tool prints for a compressed file.
std::string statistics_line(std::int64_t in, std::int64_t out, const std::string &path);

}  // namespace qrv_test

#endif  // QRV_TESTS_TOOL_RUN_PROGRAM_H
