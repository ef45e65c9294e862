// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv_program_test.cpp - what qrv owes beyond the side-by-side table: its
// containers are qrvdemo's byte for byte at the same settings, the listing
// counts what decoding finds, every cut of a container fails its test, an
// interrupt leaves no file, the result keeps the source's mode and times,
// and the messages name what went wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"

namespace qrv_test {
namespace {

const std::string kQrv = std::string(QRV_DIR) + "/qrv";

// Text that compresses, with some noise, `size` bytes.
std::string mixed_input(std::size_t size) {
    std::string out;
    const std::string noise = random_bytes(size / 8 + 16, 7);
    std::size_t n = 0;
    while (out.size() < size) {
        out += "record " + std::to_string(n * 7919 % 10007) + " holds ";
        out += noise.substr((n * 13) % (noise.size() - 16), 5 + n % 7);
        out += '\n';
        ++n;
    }
    out.resize(size);
    return out;
}

RunResult bash(const std::string &script, const std::string &dir, int limit = 60) {
    return run_program("/bin/bash", {"-o", "pipefail", "-c", script}, dir, limit);
}

struct SameBytes {
    std::vector<std::string> qrv;
    std::vector<std::string> qrvdemo;
};

// Each preset, the exact level and mode, blocks and threads against the
// qrvdemo switches that mean the same.
const SameBytes kSameBytes[] = {
    {{}, {}},
    {{"-6"}, {"-p7", "-m2"}},
    {{"-0"}, {"-p0", "-m1"}},
    {{"-1"}, {"-p0", "-m2"}},
    {{"-2"}, {"-p2", "-m1"}},
    {{"-3"}, {"-p2", "-m2"}},
    {{"-4"}, {"-p3", "-m2"}},
    {{"-5"}, {"-p5", "-m2"}},
    {{"-7"}, {"-p16", "-m2"}},
    {{"-8"}, {"-p48", "-m2"}},
    {{"-9"}, {"-p255", "-m2"}},
    {{"--level=3"}, {"-p3"}},
    {{"--level=200", "--mode=0"}, {"-p200", "-m0"}},
    {{"--mode=1", "--level=9"}, {"-m1", "-p9"}},
    {{"--block-size=4K"}, {"-b4k"}},
    {{"--block-size=1M", "-T1"}, {"-b1024k", "-j1"}},
    {{"--block-size=100"}, {"-b100"}},
    {{"-T1"}, {"-j1"}},
    {{"-T4"}, {"-j4"}},
    {{"--threads=0", "-9"}, {"-p255", "-m2"}},
};

TEST(QrvContainer, ByteForByteWhatQrvdemoWrites) {
    TempDir dir;
    // Past the size from which both hand a file to the parallel compressor.
    const std::string input = mixed_input(1536 * 1024 + 77);
    dir.write("in", input);
    for (const SameBytes &c : kSameBytes) {
        std::vector<std::string> qrv_args = c.qrv;
        qrv_args.insert(qrv_args.end(), {"-f", "-o", "in.qrv", "in"});
        const RunResult q = run_program(kQrv, qrv_args, dir.path());
        ASSERT_EQ(q.exit_code, 0) << q.err;
        std::vector<std::string> demo_args = c.qrvdemo;
        demo_args.insert(demo_args.end(), {"-q", "-f", "in", "in.ref"});
        const RunResult d = run_program(QRVDEMO_PATH, demo_args, dir.path());
        ASSERT_EQ(d.exit_code, 0) << d.err;
        const std::string ours = dir.read("in.qrv");
        EXPECT_TRUE(ours == dir.read("in.ref")) << c.qrv.size() << " " << ours.size();
        // And it restores, through qrvdemo too.
        const RunResult back =
            run_program(QRVDEMO_PATH, {"-q", "-f", "in.qrv", "back"}, dir.path());
        ASSERT_EQ(back.exit_code, 0) << back.err;
        EXPECT_TRUE(dir.read("back") == input);
    }
    // The presets differ: each level of the table is a setting of its own.
    std::vector<std::string> sizes;
    for (int n = 0; n <= 9; ++n) {
        const RunResult r = bash(kQrv + " -" + std::to_string(n) + " -c in | wc -c", dir.path());
        sizes.push_back(r.out);
    }
    EXPECT_NE(sizes.front(), sizes.back());
}

TEST(QrvList, CountsMembersBlocksAndSizesByDecoding) {
    TempDir dir;
    dir.write("a", mixed_input(5000));
    dir.write("b", mixed_input(3000));
    dir.write("e", "");
    // a in blocks of 1 KiB (five), b and e in one each, joined end to end.
    const RunResult made =
        bash(kQrv + " --block-size=1K -c a > j.qrv && " + kQrv + " -c b >> j.qrv && " + kQrv +
                 " -c e >> j.qrv && " + kQrv + " e",
             dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string size = std::to_string(dir.read("j.qrv").size());
    const std::string e_size = std::to_string(dir.read("e.qrv").size());
    const RunResult r = run_program(kQrv, {"-l", "j.qrv", "e.qrv"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    char expect[512];
    std::snprintf(
        expect, sizeof expect,
        "%12s %14s %7s %8s %8s  %s\n"
        "%12s %14s %6.1f%% %8d %8d  %s\n"
        "%12s %14s %6.1f%% %8d %8d  %s\n"
        "%12lld %14s %6.1f%% %8d %8d  %s\n",
        "compressed", "uncompressed", "saved", "members", "blocks", "name", size.c_str(), "8000",
        100.0 * (8000.0 - std::stod(size)) / 8000.0, 3, 7, "j.qrv", e_size.c_str(), "0", 0.0, 1, 1,
        "e.qrv", static_cast<long long>(std::stoll(size) + std::stoll(e_size)), "8000",
        100.0 * (8000.0 - std::stod(size) - std::stod(e_size)) / 8000.0, 4, 8, "(totals)");
    EXPECT_EQ(r.out, expect);
    // -v gives the same sizes, the container's with its magic.
    const RunResult verbose = run_program(kQrv, {"-v", "-f", "b"}, dir.path());
    const std::size_t b_size = dir.read("b.qrv").size();
    char line[128];
    std::snprintf(line, sizeof line, "b: %5.1f%% (3000 => %zu bytes) -- written to b.qrv\n",
                  100.0 * (3000.0 - static_cast<double>(b_size)) / 3000.0, b_size);
    EXPECT_EQ(verbose.err, line);
    // A damaged one among them: its error, the others still listed.
    dir.write("bad.qrv", dir.read("j.qrv").substr(0, 40));
    const RunResult bad = run_program(kQrv, {"-l", "e.qrv", "bad.qrv", "j.qrv"}, dir.path());
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("qrv: bad.qrv: damaged"), std::string::npos) << bad.err;
    EXPECT_NE(bad.out.find("j.qrv"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("bad.qrv"), std::string::npos) << bad.out;
}

TEST(QrvTest, EveryCutAndEveryAdditionFails) {
    TempDir dir;
    dir.write("a", mixed_input(20000));
    ASSERT_EQ(run_program(kQrv, {"a"}, dir.path()).exit_code, 0);
    const std::string whole = dir.read("a.qrv");
    ASSERT_EQ(run_program(kQrv, {"-t", "a.qrv"}, dir.path()).exit_code, 0);
    std::vector<std::string> damaged;
    for (std::size_t cut = 0; cut < whole.size(); cut += 1 + whole.size() / 60)
        damaged.push_back(whole.substr(0, cut));
    damaged.push_back(whole.substr(0, whole.size() - 1));
    damaged.push_back(whole + "x");                   // a trailing byte
    damaged.push_back(whole + "qOrV");                // a magic with no stream
    damaged.push_back(whole + whole.substr(0, 100));  // a second member cut short
    damaged.push_back("not a container\n");
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        dir.write("d.qrv", damaged[i]);
        const RunResult t = run_program(kQrv, {"-t", "d.qrv"}, dir.path());
        EXPECT_EQ(t.exit_code, 1) << "case " << i << " of " << damaged[i].size() << " bytes";
        EXPECT_EQ(t.err.rfind("qrv: d.qrv: ", 0), 0u) << t.err;
        // Restoring it leaves nothing, and --rm keeps the source.
        const RunResult d = run_program(kQrv, {"-d", "--rm", "d.qrv"}, dir.path());
        EXPECT_EQ(d.exit_code, 1);
        EXPECT_EQ(access((dir.path() + "/d").c_str(), F_OK), -1) << "case " << i;
        EXPECT_EQ(access((dir.path() + "/d.qrv").c_str(), F_OK), 0) << "case " << i;
    }
    // Two whole members are one good container.
    dir.write("two.qrv", whole + whole);
    EXPECT_EQ(run_program(kQrv, {"-t", "two.qrv"}, dir.path()).exit_code, 0);
}

// An interrupt while a result is being written leaves neither the result
// nor a temporary file.
TEST(QrvSignals, InterruptLeavesNoFile) {
    for (const char *signal : {"INT", "TERM", "HUP"}) {
        TempDir dir;
        const std::string script =
            "set -m; { head -c 3000000 /dev/urandom; sleep 1.5; } 2>/dev/null | " + kQrv +
            " -T1 --rm -o out.qrv - & pid=$!; sleep 0.5; kill -" + signal +
            " $pid; wait $pid; echo status=$?; ls -A";
        const RunResult r = bash(script, dir.path(), 40);
        EXPECT_EQ(r.out, std::string("status=") +
                             (std::string(signal) == "INT"    ? "130"
                              : std::string(signal) == "TERM" ? "143"
                                                              : "129") +
                             "\n")
            << signal << ": " << r.err;
    }
}

TEST(QrvMetadata, ResultKeepsModeTimesAndOwner) {
    TempDir dir;
    dir.write("a", mixed_input(3000));
    const std::string a = dir.path() + "/a";
    ASSERT_EQ(chmod(a.c_str(), 0640), 0);
    const RunResult touch = bash("touch -d '2001-02-03 04:05:06.5' a", dir.path());
    ASSERT_EQ(touch.exit_code, 0);
    // As root, the owner and group are kept too.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(a.c_str(), 1234, 5678), 0);
    }
    struct stat source;
    ASSERT_EQ(stat(a.c_str(), &source), 0);
    ASSERT_EQ(run_program(kQrv, {"--rm", "a"}, dir.path()).exit_code, 0);
    for (const char *name : {"a.qrv", "a"}) {
        struct stat result;
        ASSERT_EQ(stat((dir.path() + "/" + name).c_str(), &result), 0) << name;
        EXPECT_EQ(result.st_mode & 07777, 0640u) << name;
        EXPECT_EQ(result.st_mtim.tv_sec, source.st_mtim.tv_sec) << name;
        EXPECT_EQ(result.st_mtim.tv_nsec, source.st_mtim.tv_nsec) << name;
        if (root) {
            EXPECT_EQ(result.st_uid, 1234u) << name;
            EXPECT_EQ(result.st_gid, 5678u) << name;
        }
        if (std::string(name) == "a.qrv") {
            ASSERT_EQ(run_program(kQrv, {"-d", "--rm", "a.qrv"}, dir.path()).exit_code, 0);
        }
    }
}

// --sync flushes the result before the rename; without it there is no
// flush (strace counts the calls).
TEST(QrvSync, FlushesBeforeRename) {
    TempDir dir;
    if (bash("command -v strace", dir.path()).exit_code != 0)
        GTEST_SKIP() << "strace is not installed (CI installs it)";
    dir.write("a", mixed_input(3000));
    const RunResult with =
        bash("strace -f -e trace=fsync,fdatasync,rename,renameat,renameat2 " + kQrv +
                 " --sync a 2>&1 >/dev/null | grep -E '^(\\[pid +[0-9]+\\] "
                 ")?(fsync|fdatasync|rename)' | cut -c1-5",
             dir.path());
    EXPECT_EQ(with.out, "fsync\nrenam\n") << with.err;
    const RunResult without = bash("strace -f -e trace=fsync,fdatasync " + kQrv +
                                       " -f a 2>&1 >/dev/null | grep -c -E '^(fsync|fdatasync)'",
                                   dir.path());
    EXPECT_EQ(without.out, "0\n");
}

struct Message {
    std::vector<std::string> args;
    int exit_code;
    const char *err;  // the whole standard error
};

const Message kMessages[] = {
    {{"-x", "a"}, 1, "qrv: unknown option '-x'\nTry 'qrv --help' for more information.\n"},
    {{"--lvel=3"}, 1, "qrv: unknown option '--lvel=3'\nTry 'qrv --help' for more information.\n"},
    {{"--level=256"},
     1,
     "qrv: invalid level '256' (0 to 255)\nTry 'qrv --help' for more information.\n"},
    {{"-19"},
     1,
     "qrv: unknown option '-19' (the levels are -0 to -9; --level=N sets the codec's 0 to "
     "255)\nTry 'qrv --help' for more information.\n"},
    {{"-T"}, 1, "qrv: option '-T' needs a value\nTry 'qrv --help' for more information.\n"},
    {{"--block-size=0"},
     1,
     "qrv: invalid block size '0' (1 to 2147483647 bytes; K, M, G)\nTry 'qrv --help' for more "
     "information.\n"},
    {{"--block-size=2G"},
     1,
     "qrv: invalid block size '2G' (1 to 2147483647 bytes; K, M, G)\nTry 'qrv --help' for more "
     "information.\n"},
    {{"--rm=1", "a"},
     1,
     "qrv: option '--rm=1' takes no value\nTry 'qrv --help' for more information.\n"},
    {{"missing"}, 1, "qrv: missing: No such file or directory\n"},
    {{"-d", "a"}, 2, "qrv: a: unknown suffix -- ignored\n"},
    {{"-q", "-d", "a"}, 2, ""},
    {{"-d", "n.qrv"}, 1, "qrv: n.qrv: not in qrv format\n"},
    {{"-o", "x", "a", "b"},
     1,
     "qrv: -o names the result of one input only\nTry 'qrv --help' for more information.\n"},
};

TEST(QrvMessages, NameTheProblem) {
    TempDir dir;
    dir.write("a", "plain\n");
    dir.write("b", "plain\n");
    dir.write("n.qrv", "plain, not a container\n");
    for (const Message &m : kMessages) {
        const RunResult r = run_program(kQrv, m.args, dir.path());
        EXPECT_EQ(r.exit_code, m.exit_code) << m.args[0];
        EXPECT_EQ(r.err, m.err) << m.args[0];
    }
    const RunResult help = run_program(kQrv, {"--help"}, dir.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: qrv [OPTION]... [FILE]...\n", 0), 0u);
    const RunResult version = run_program(std::string(QRV_DIR) + "/unqrv", {"-V"}, dir.path());
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("qrv 3.", 0), 0u) << version.out;
}

}  // namespace
}  // namespace qrv_test

namespace qrv_test {
namespace {

// The progress line of a long file shows on a terminal, and not with -q or
// when the standard error stream is no terminal.
TEST(QrvProgress, OnATerminalUnlessQuiet) {
    TempDir dir;
    const RunResult made = bash("head -c 70M /dev/urandom > big", dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string command = kQrv + " -T1 --level=255 -c big > /dev/null";
    const RunResult shown = bash("script -qec '" + command + "' /dev/null", dir.path(), 120);
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.out.find("MiB/s"), std::string::npos) << shown.out;
    const RunResult quiet = bash("script -qec '" + command + " -q' /dev/null", dir.path(), 120);
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "");
    const RunResult piped = bash(command + " 2> log && wc -c < log", dir.path(), 120);
    EXPECT_EQ(piped.out, "0\n") << piped.err;
}

}  // namespace
}  // namespace qrv_test
