// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrvdemo -jN end to end: the container written on N threads is the one that
// -j1 (the sequential loop) writes, for files, the standard input and the
// standard output, with and without blocks; and a failing read, a failing
// write and an interrupt in a parallel run end the run as they end a
// sequential one: the same exit code, messages, files and bytes written.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "run_program.h"

namespace qrv_test {
namespace {

// About 3 MB (above the 1 MiB from which the tool goes parallel): words,
// numbers and stretches of noise and of repeats, so that segments stitch.
const std::string &input_bytes() {
    static const std::string bytes = [] {
        const char *const words[] = {"stream ", "block ", "copy ", "literal ", "window ",
                                     "hash ",   "chain ", "and ",  "the ",     "segment\n"};
        const std::string noise = random_bytes(1 << 20, 5);
        std::string s;
        std::size_t k = 0;
        while (s.size() < 3'000'000) {
            const auto r = static_cast<unsigned char>(noise[k++ % noise.size()]);
            if (r < 200) {
                s += words[r % 10];
            } else if (r < 250) {
                s += std::to_string(r * 7919u + k) + ' ';
            } else {
                s += noise.substr((k * 4099) % (noise.size() - 5000), 2000 + r * 10);
            }
        }
        return s;
    }();
    return bytes;
}

struct ToolRun {
    RunResult result;
    std::map<std::string, std::string> files;
};

ToolRun run_in_fresh_directory(const std::string &program, std::vector<std::string> args,
                               const std::string &shell_command = {}) {
    TempDir dir;
    dir.write("in", input_bytes());
    RunResult r;
    if (shell_command.empty()) {
        r = run_program(program, args, dir.path(), 120);
    } else {
        r = run_program("/bin/sh", {"-c", shell_command, "sh", program}, dir.path(), 120);
    }
    // The directory's name appears in the lines; the rest must match.
    const auto strip = [&](std::string text) {
        for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;)
            text.replace(at, dir.path().size(), "@D@");
        return text;
    };
    r.out = strip(r.out);
    r.err = strip(r.err);
    return {r, dir.files()};
}

void expect_same_run(const ToolRun &sequential, const ToolRun &parallel, const std::string &what) {
    EXPECT_EQ(sequential.result.exit_code, parallel.result.exit_code) << what;
    EXPECT_TRUE(sequential.result.out == parallel.result.out) << what << ": standard output";
    EXPECT_EQ(sequential.result.err, parallel.result.err) << what;
    ASSERT_EQ(sequential.files.size(), parallel.files.size()) << what;
    for (const auto &[name, contents] : sequential.files) {
        const auto it = parallel.files.find(name);
        ASSERT_TRUE(it != parallel.files.end()) << what << ": " << name;
        EXPECT_TRUE(contents == it->second) << what << ": " << name << " differs";
    }
}

TEST(ParallelTool, SameContainerAsOneThread) {
    const std::vector<std::vector<std::string>> settings = {
        {},      {"-b1000000"}, {"-b1k"},    {"-p0"}, {"-p255", "-m1"}, {"-b2100000", "-p1"},
        {"-b1"}, {"-b16"},      {"-b300000"}};
    for (const auto &switches : settings) {
        std::vector<std::string> one = switches;
        one.insert(one.end(), {"-j1", "in", "out.qrv"});
        const ToolRun sequential = run_in_fresh_directory(QRVDEMO_PATH, one);
        ASSERT_EQ(0, sequential.result.exit_code) << sequential.result.err;
        for (const char *threads : {"-j2", "-j3", "-j8", "-j16", ""}) {
            std::vector<std::string> n = switches;
            if (*threads != 0) n.push_back(threads);
            n.insert(n.end(), {"in", "out.qrv"});
            std::string what;
            for (const auto &a : n) what += a + " ";
            expect_same_run(sequential, run_in_fresh_directory(QRVDEMO_PATH, n), what);
        }
    }
}

TEST(ParallelTool, StandardStreams) {
    // From the standard input (size unknown: parallel whatever its length),
    // to a file and to the standard output.
    for (const char *target : {"out.qrv", "-"}) {
        const std::string tail = std::string(" - ") + target + " < in";
        const ToolRun sequential = run_in_fresh_directory(QRVDEMO_PATH, {}, "\"$1\" -j1" + tail);
        ASSERT_EQ(0, sequential.result.exit_code) << sequential.result.err;
        for (const char *threads : {"-j4", "-j16"})
            expect_same_run(
                sequential,
                run_in_fresh_directory(QRVDEMO_PATH, {}, "\"$1\" " + std::string(threads) + tail),
                std::string(threads) + tail);
    }
}

// A result cut short by a read error on the standard output: the stream's
// bytes up to some point, then the byte 0xFF that leaves it unfinished.  The
// threads write the stream later than one thread does, so of two such
// results one is a beginning of the other.
void expect_cut_streams(const std::string &a, const std::string &b, const std::string &what) {
    ASSERT_FALSE(a.empty()) << what;
    ASSERT_FALSE(b.empty()) << what;
    EXPECT_EQ('\xFF', a.back()) << what;
    EXPECT_EQ('\xFF', b.back()) << what;
    const std::string sa = a.substr(0, a.size() - 1), sb = b.substr(0, b.size() - 1);
    const std::string &shorter = sa.size() < sb.size() ? sa : sb;
    const std::string &longer = sa.size() < sb.size() ? sb : sa;
    EXPECT_TRUE(longer.compare(0, shorter.size(), shorter) == 0) << what;
}

// The fault-injecting build fails read N of the run (the magic test is read
// 1; the input is read in pieces of 8,192 bytes): early, mid-file, in a later
// block, once or for good.  To the standard output both results are cut
// short and restore as damaged.
TEST(ParallelTool, ReadErrorsEndTheRunAsInOneThread) {
    for (const char *fault : {"2", "37", "200", "367"})
        for (const char *kind : {"once", "forever"})
            for (const std::vector<std::string> &tail : {std::vector<std::string>{"in", "out.qrv"},
                                                         {"-b100000", "in", "out.qrv"},
                                                         {"-f", "in", "-"}}) {
                std::vector<std::string> one = {fault, kind, "-j1"}, four = {fault, kind, "-j4"};
                one.insert(one.end(), tail.begin(), tail.end());
                four.insert(four.end(), tail.begin(), tail.end());
                const ToolRun sequential = run_in_fresh_directory(QRVDEMO_FAULT_PATH, one);
                EXPECT_EQ(2, sequential.result.exit_code) << fault << " " << kind;
                ToolRun parallel = run_in_fresh_directory(QRVDEMO_FAULT_PATH, four);
                const std::string what =
                    std::string("read ") + fault + " " + kind + " " + tail.back();
                if (tail.back() == "-") {
                    expect_cut_streams(sequential.result.out, parallel.result.out, what);
                    // Restoring it reports damage.
                    TempDir dir;
                    dir.write("cut.qrv", parallel.result.out);
                    const RunResult restored =
                        run_program(QRVDEMO_PATH, {"cut.qrv", "out"}, dir.path());
                    EXPECT_EQ(1, restored.exit_code) << what;
                    parallel.result.out = sequential.result.out;
                }
                expect_same_run(sequential, parallel, what);
            }
}

// A sanitizer reserves terabytes of address space: a program built with one
// does not start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitsWork = false;
#else
constexpr bool kAddressSpaceLimitsWork = true;
#endif

// Threads that cannot be started: with a stack limit of 1 GB a thread's
// stack does not fit under a 600 MB address-space limit, so no thread starts.
// The run goes on on fewer threads (here the calling one), says so, and
// writes the same container.
TEST(ParallelTool, ThreadsThatCannotStartFallBackToFewer) {
    if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "a sanitizer build ignores ulimit -v";
    const ToolRun sequential = run_in_fresh_directory(QRVDEMO_PATH, {"-j1", "in", "out.qrv"});
    ASSERT_EQ(0, sequential.result.exit_code) << sequential.result.err;
    const ToolRun limited = run_in_fresh_directory(
        QRVDEMO_PATH, {}, "ulimit -s 1000000 && ulimit -v 600000 && exec \"$1\" -q -j8 in out.qrv");
    EXPECT_EQ(0, limited.result.exit_code) << limited.result.err;
    EXPECT_EQ(
        "qrvdemo: @D@/in: could not start 8 threads (Resource temporarily unavailable); "
        "used 1\n",
        limited.result.err);
    ASSERT_EQ(1u, limited.files.count("out.qrv"));
    EXPECT_TRUE(sequential.files.at("out.qrv") == limited.files.at("out.qrv"));
}

// Too little memory, at any of these address-space limits: the container,
// or message 2 and exit code 1; never an abort, never a temporary file left.
TEST(ParallelTool, OutOfMemoryIsAMessageNotAnAbort) {
    if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "a sanitizer build ignores ulimit -v";
    const ToolRun sequential = run_in_fresh_directory(QRVDEMO_PATH, {"-j1", "in", "out.qrv"});
    ASSERT_EQ(0, sequential.result.exit_code) << sequential.result.err;
    for (const char *limit : {"20000", "30000", "40000", "60000", "90000", "150000"}) {
        for (const char *threads : {"-j2", "-j8"}) {
            const std::string what = std::string(limit) + " " + threads;
            const ToolRun r =
                run_in_fresh_directory(QRVDEMO_PATH, {},
                                       std::string("ulimit -v ") + limit + " && exec \"$1\" -q " +
                                           threads + " in out.qrv");
            if (r.result.exit_code == 0) {
                ASSERT_EQ(1u, r.files.count("out.qrv")) << what;
                EXPECT_TRUE(sequential.files.at("out.qrv") == r.files.at("out.qrv")) << what;
            } else {
                EXPECT_EQ(1, r.result.exit_code) << what << "\n" << r.result.err;
                EXPECT_NE(std::string::npos, r.result.err.find("\nNot enough memory\n"))
                    << what << "\n"
                    << r.result.err;
                EXPECT_EQ(1u, r.files.size()) << what;  // the input alone
            }
        }
    }
    // A small input from a pipe needs no thread at all.
    const ToolRun small = run_in_fresh_directory(
        QRVDEMO_PATH, {}, "echo hi | (ulimit -v 50000 && exec \"$1\" -q - -)");
    EXPECT_EQ(0, small.result.exit_code) << small.result.err;
    EXPECT_TRUE(small.result.out.compare(0, 4, "qOrV") == 0);
}

// A full device: message 5 and exit code 1, as with one thread.
TEST(ParallelTool, WriteErrorEndsTheRunAsInOneThread) {
    for (const char *threads : {"-j2", "-j8"}) {
        const ToolRun sequential = run_in_fresh_directory(QRVDEMO_PATH, {"-j1", "in", "/dev/full"});
        EXPECT_EQ(1, sequential.result.exit_code);
        expect_same_run(sequential,
                        run_in_fresh_directory(QRVDEMO_PATH, {threads, "in", "/dev/full"}),
                        threads);
    }
}

// The container of input_bytes() as -j1 writes it.
const std::string &container_bytes() {
    static const std::string bytes = [] {
        const ToolRun r = run_in_fresh_directory(QRVDEMO_PATH, {"-j1", "-b700000", "in", "c.qrv"});
        return r.files.at("c.qrv");
    }();
    return bytes;
}

// Runs in a directory holding `files` (and "in"), as run_in_fresh_directory.
ToolRun run_with(const std::map<std::string, std::string> &files, const std::string &program,
                 const std::vector<std::string> &args, const std::string &shell_command = {}) {
    TempDir dir;
    for (const auto &[name, contents] : files) dir.write(name, contents);
    RunResult r =
        shell_command.empty()
            ? run_program(program, args, dir.path(), 120)
            : run_program("/bin/sh", {"-c", shell_command, "sh", program}, dir.path(), 120);
    for (std::string *text : {&r.out, &r.err})
        for (std::size_t at; (at = text->find(dir.path())) != std::string::npos;)
            text->replace(at, dir.path().size(), "@D@");
    return {r, dir.files()};
}

// Restoring on N threads gives the bytes, messages and exit code of -j1: for
// whole containers, cut ones, bytes after the last block, joined containers,
// a magic with nothing after it, from a file and from the standard input, to
// a file and to the standard output.
TEST(ParallelTool, RestoresAsOneThread) {
    const std::string c = container_bytes();
    ASSERT_GT(c.size(), std::size_t{1} << 20);
    const std::string magic = "qOrV";
    const std::vector<std::pair<const char *, std::string>> containers = {
        {"whole", c},
        {"cut", c.substr(0, c.size() - 777)},
        {"cut_early", c.substr(0, 600'000 + (1 << 20))},
        {"trailing", c + "xyz"},
        {"joined", c + c},
        {"joined_cut", c + c.substr(0, c.size() / 2)},
        {"magic_alone_after", c + magic},
        // A first block that copies from before its start is damage.
        {"first_block_damaged", magic + c},
        {"joined_second_damaged", c + magic + c},
        {"joined_three", c + c.substr(0, 1000) + c.substr(4, 5000)},
        {"flipped",
         [&] {
             std::string d = c;
             d[d.size() / 3] = static_cast<char>(d[d.size() / 3] ^ 0x10);
             return d;
         }()},
    };
    for (const auto &[name, bytes] : containers) {
        const std::map<std::string, std::string> files = {{"c.qrv", bytes}};
        const ToolRun one = run_with(files, QRVDEMO_PATH, {"-j1", "c.qrv", "out"});
        for (const char *threads : {"-j2", "-j8", ""}) {
            std::vector<std::string> args;
            if (*threads != 0) args.push_back(threads);
            args.insert(args.end(), {"c.qrv", "out"});
            expect_same_run(one, run_with(files, QRVDEMO_PATH, args),
                            std::string(name) + " " + threads);
        }
        const std::string tail = " - - < c.qrv";
        const ToolRun piped_one = run_with(files, QRVDEMO_PATH, {}, "\"$1\" -j1" + tail);
        expect_same_run(piped_one, run_with(files, QRVDEMO_PATH, {}, "\"$1\" -j4" + tail),
                        std::string(name) + " piped");
    }
}

// A failing read and a full device end a parallel restore as they end one
// on one thread.
TEST(ParallelTool, RestoreErrorsAsOneThread) {
    const std::map<std::string, std::string> files = {{"c.qrv", container_bytes()}};
    for (const char *fault : {"2", "40", "150"})
        for (const char *kind : {"once", "forever"}) {
            const ToolRun one =
                run_with(files, QRVDEMO_FAULT_PATH, {fault, kind, "-j1", "c.qrv", "out"});
            EXPECT_EQ(2, one.result.exit_code) << fault << " " << kind;
            expect_same_run(
                one, run_with(files, QRVDEMO_FAULT_PATH, {fault, kind, "-j4", "c.qrv", "out"}),
                std::string("read ") + fault + " " + kind);
        }
    const ToolRun one = run_with(files, QRVDEMO_PATH, {"-j1", "c.qrv", "/dev/full"});
    EXPECT_EQ(1, one.result.exit_code);
    expect_same_run(one, run_with(files, QRVDEMO_PATH, {"-j8", "c.qrv", "/dev/full"}), "/dev/full");
}

// Restoring under the limits of the compression tests above: threads that
// cannot start mean fewer threads (finally the one-thread loop) with the
// same message, too little memory means message 2 and exit code 1 with file2
// as it was; never an abort, never a temporary file left.
TEST(ParallelTool, RestoreThreadsThatCannotStartFallBackToFewer) {
    if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "a sanitizer build ignores ulimit -v";
    const std::map<std::string, std::string> files = {{"c.qrv", container_bytes()}};
    const ToolRun one = run_with(files, QRVDEMO_PATH, {"-j1", "c.qrv", "out"});
    ASSERT_EQ(0, one.result.exit_code) << one.result.err;
    for (const char *target : {"out", "-"}) {
        const ToolRun limited =
            run_with(files, QRVDEMO_PATH, {},
                     std::string("ulimit -s 1000000 && ulimit -v 600000 && exec \"$1\" -q -j8 "
                                 "c.qrv ") +
                         target + " > stdout");
        EXPECT_EQ(0, limited.result.exit_code) << target << "\n" << limited.result.err;
        EXPECT_EQ(
            "qrvdemo: @D@/c.qrv: could not start 8 threads (Resource temporarily unavailable); "
            "used 1\n",
            limited.result.err)
            << target;
        const std::string name = *target == '-' ? "stdout" : "out";
        ASSERT_EQ(1u, limited.files.count(name)) << target;
        EXPECT_TRUE(one.files.at("out") == limited.files.at(name)) << target;
    }
}

TEST(ParallelTool, RestoreOutOfMemoryIsAMessageNotAnAbort) {
    if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "a sanitizer build ignores ulimit -v";
    const std::string c = container_bytes();
    const std::map<std::string, std::string> files = {{"c.qrv", c}, {"old", "old contents"}};
    const ToolRun one = run_with(files, QRVDEMO_PATH, {"-j1", "c.qrv", "out"});
    ASSERT_EQ(0, one.result.exit_code) << one.result.err;
    bool some_failed = false;
    for (const char *limit : {"20000", "40000", "60000", "90000", "120000", "150000", "250000"}) {
        for (const char *threads : {"-j2", "-j8"}) {
            for (const char *target : {"out", "old"}) {
                const std::string what = std::string(limit) + " " + threads + " " + target;
                const ToolRun r =
                    run_with(files, QRVDEMO_PATH, {},
                             std::string("ulimit -v ") + limit + " && exec \"$1\" -q -f " +
                                 threads + " c.qrv " + target);
                if (r.result.exit_code == 0) {
                    ASSERT_EQ(1u, r.files.count(target)) << what;
                    EXPECT_TRUE(one.files.at("out") == r.files.at(target)) << what;
                } else {
                    some_failed = true;
                    EXPECT_EQ(1, r.result.exit_code) << what << "\n" << r.result.err;
                    EXPECT_NE(std::string::npos, r.result.err.find("\nNot enough memory\n"))
                        << what << "\n"
                        << r.result.err;
                    // The input and file2 as they were, nothing else.
                    EXPECT_EQ(files.size(), r.files.size()) << what;
                    EXPECT_EQ("old contents", r.files.at("old")) << what;
                }
            }
        }
    }
    EXPECT_TRUE(some_failed) << "no limit was low enough to fail";
}

}  // namespace
}  // namespace qrv_test
