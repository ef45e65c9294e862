// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fault_injection_test.cpp - qrvdemo when its files fight back: inputs that
// cannot be read for their permissions, directories and missing directories
// where a file is expected, containers cut short, followed by stray bytes or
// made of random bytes, and a sparse file past 4 GiB.
//
// What a damaged container must leave in the second file is taken from the
// codec itself, driven plainly over the whole stream: the tool's loop must keep
// every byte that the decoder produces for the bytes it was given, and accept
// the stream exactly when the decoder's last step read an end marker.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qrvlib.h"
#include "run_program.h"
#include "token_stream.h"

using namespace std::string_literals;

namespace qrv_test {
namespace {

using Files = std::map<std::string, std::string>;

std::string message(const char *text) {
    return "\n"s + text + "\n\a";
}

// A message about one file, with its detail line.
std::string message(const char *text, const std::string &name, const std::string &reason) {
    return message(text) + "qrvdemo: " + name + ": " + reason + "\n";
}
std::string cannot_open_file1(const std::string &name,
                              const std::string &reason = "Permission denied") {
    return message("Cannot open file1", name, reason);
}
std::string cannot_open_file2(const std::string &name, const std::string &reason) {
    return message("Cannot open file2", name, reason);
}
const std::string kDecompressionFailed =
    message("Decompression Unsuccesfull", "@D@/c.qrv", "damaged or incomplete compressed data");

// --- The decoder's own account of a stream --------------------------------

struct Decoding {
    std::string output;
    bool accepted = false;  // the last step read an end marker
    // The first block of a container copies from before its own start: the
    // tool stops there, having written a beginning of `output` that holds at
    // least the first `kept_at_least` bytes (what the containers before it
    // decode to).
    bool first_block_damaged = false;
    std::size_t kept_at_least = 0;
};

// Whether the first block of the stream at `bytes` copies from before its
// start, within the 2,047 bytes that such a copy can reach.
bool first_block_reaches_back(const std::uint8_t *bytes, std::size_t size) {
    const std::vector<std::uint8_t> head(bytes, bytes + std::min<std::size_t>(size, 8192));
    std::uint64_t produced = 0;
    for (const qrv::test::Token &t : qrv::test::parse_tokens(head).tokens) {
        if (t.kind == qrv::test::Token::End || produced >= 2047) return false;
        if (t.kind == qrv::test::Token::Copy && t.distance > produced) return true;
        produced += t.kind == qrv::test::Token::Copy ? t.length : 1;
    }
    return false;
}

// Feeds the whole stream to a freshly prepared decoder, with more room than
// any call can fill, until the bytes are used up and nothing is left pending.
// The magic right after a block's end marker starts a further container,
// which must hold a block of its own.
Decoding decode_with_codec(const std::string &stream) {
    std::vector<std::uint8_t> work_area(CODEC_WORK_AREA_SIZE);
    codec_init(work_area.data());
    std::vector<std::uint8_t> room(65535);
    const auto *source = reinterpret_cast<const std::uint8_t *>(stream.data());
    std::size_t left = stream.size();
    std::uint16_t status = 0;
    Decoding d;
    const auto check_first_block = [&] {
        if (!d.first_block_damaged && first_block_reaches_back(source, left)) {
            d.first_block_damaged = true;
            d.kept_at_least = d.output.size();
        }
    };
    check_first_block();
    while (left != 0 || (status & CODEC_DEST_FULL)) {
        if ((status & CODEC_BLOCK_END) && left >= 4 && std::memcmp(source, "qOrV", 4) == 0) {
            source += 4;
            left -= 4;
            status = 0;
            check_first_block();
            continue;
        }
        auto count = static_cast<std::uint16_t>(std::min<std::size_t>(left, 65535));
        const std::uint16_t given = count;
        std::uint8_t *destination = room.data();
        auto room_left = static_cast<std::uint16_t>(room.size());
        status = codec_decompress(&source, &destination, &count, &room_left, work_area.data(), 0);
        left -= given - count;
        d.output.append(reinterpret_cast<const char *>(room.data()), room.size() - room_left);
    }
    d.accepted = (status & CODEC_BLOCK_END) != 0 && !d.first_block_damaged;
    return d;
}

// The container that the tool itself writes for `data` with the default settings.
std::string container_of(const std::string &data) {
    TempDir dir;
    dir.write("in", data);
    const RunResult run = run_program(QRVDEMO_PATH, {"in", "in.qrv"}, dir.path());
    EXPECT_EQ(0, run.exit_code) << run.err;
    return dir.read("in.qrv");
}

// Literals, short and long copies, a copy whose length needs several 4-bit
// groups, and a copy from more than 127 bytes back.
std::string mixed_data() {
    const std::string noise = random_bytes(150, 3);
    return noise + "abcabcabcabcab" + std::string(300, 'z') +
           "the cat sat on the mat; the cat sat." + noise + random_bytes(40, 4);
}

// --- Runs that permissions must be able to stop ---------------------------

constexpr uid_t kNobody = 65534;

// Runs qrvdemo in `directory`.  Root reads and writes whatever the modes say,
// so as root the child becomes the user and group nobody before it starts the
// program.  `skip` is set when that cannot be done here: the identity cannot
// be changed, or nobody cannot run the program where it was built.
RunResult run_unprivileged(const std::vector<std::string> &args, const std::string &directory,
                           std::string &skip) {
    if (geteuid() != 0) return run_program(QRVDEMO_PATH, args, directory, 20);
    RunResult result = run_program_as(kNobody, QRVDEMO_PATH, args, directory, 20);
    // The tool itself ends only with 0 or 1.
    if (result.exit_code == 126) skip = "the child could not set up its streams";
    if (result.exit_code == 125) skip = "cannot change to user and group nobody (65534)";
    if (result.exit_code == 127) skip = "user nobody cannot execute " QRVDEMO_PATH;
    return result;
}

struct PermissionCase {
    std::string name;
    Files files;
    std::map<std::string, mode_t> modes;  // applied after the files are written
    std::vector<std::string> args;
    int exit_code = 0;
    std::string out;  // "@D@" stands for the directory
    std::string err;  // what follows the banner; "@D@" stands for the directory
};

void PrintTo(const PermissionCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<PermissionCase> permission_cases() {
    const std::string ten_a = "AAAAAAAAAA";
    const std::string ten_a_container = "qOrV\x20\xE0\x7C\x70\x00"s;
    std::vector<PermissionCase> c;
    c.push_back({.name = "unreadable_file_alone",
                 .files = {{"locked", ten_a}},
                 .modes = {{"locked", 0000}},
                 .args = {"locked"},
                 .exit_code = 2,
                 .err = cannot_open_file1("@D@/locked")});
    // The file that cannot be opened still counts as visited (so the overall
    // line is printed) but adds nothing to the totals: 1 in, 3 out.
    c.push_back({.name = "unreadable_file_among_matches",
                 .files = {{"a.txt", "A"}, {"locked.txt", ten_a}},
                 .modes = {{"locked.txt", 0200}},
                 .args = {"*.txt"},
                 .exit_code = 2,
                 .out = "      1-->      3 -200%  0.33:1  @D@/a.txt\n"
                        "\n\tOverall Compression Ratio =  0.3:1\n",
                 .err = cannot_open_file1("@D@/locked.txt")});
    c.push_back({.name = "unreadable_file_in_a_directory_run",
                 .files = {{"d/locked", ten_a}, {"d/z", ten_a}},
                 .modes = {{"d/locked", 0000}},
                 .args = {"d"},
                 .exit_code = 2,
                 .out = "     10-->      5  50%  2.00:1  @D@/d/z\n"
                        "\n\tOverall Compression Ratio =  2.0:1\n",
                 .err = cannot_open_file1("@D@/d/locked")});
    // The input is opened first: no second file is created for it.
    c.push_back({.name = "unreadable_file_with_second_name",
                 .files = {{"locked", ten_a}},
                 .modes = {{"locked", 0000}},
                 .args = {"locked", "out"},
                 .exit_code = 2,
                 .err = cannot_open_file1("@D@/locked")});
    c.push_back({.name = "unreadable_container_with_second_name",
                 .files = {{"locked.qrv", ten_a_container}, {"out", "old contents"}},
                 .modes = {{"locked.qrv", 0000}},
                 .args = {"locked.qrv", "out"},
                 .exit_code = 2,
                 .err = cannot_open_file1("@D@/locked.qrv")});
    c.push_back({.name = "read_only_second_file",
                 .files = {{"b", "A"}, {"ro", "old contents"}},
                 .modes = {{"ro", 0444}},
                 .args = {"b", "ro"},
                 .exit_code = 1,
                 .err = cannot_open_file2("@D@/ro", "File exists; use -f to overwrite")});
    c.push_back({.name = "second_file_in_a_read_only_directory",
                 .files = {{"c.qrv", ten_a_container}, {"ro/keep", ""}},
                 .modes = {{"ro", 0555}},
                 .args = {"c.qrv", "ro/out"},
                 .exit_code = 1,
                 .err = cannot_open_file2("@D@/ro/out", "Permission denied")});
    return c;
}

class PermissionTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionTest, ExitCodeOutputAndFiles) {
    const PermissionCase &tc = GetParam();
    TempDir dir;
    for (const auto &[name, contents] : tc.files) dir.write(name, contents);
    const Files before = dir.files();
    // Every directory open to the unprivileged user, so that only the modes
    // of the case can stop it.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
    for (const auto &[name, contents] : tc.files) {
        const std::string parent =
            name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/'));
        if (!parent.empty()) {
            ASSERT_EQ(0, chmod((dir.path() + "/" + parent).c_str(), 0777));
        }
    }
    for (const auto &[name, mode] : tc.modes)
        ASSERT_EQ(0, chmod((dir.path() + "/" + name).c_str(), mode));

    std::string skip;
    const RunResult result = run_unprivileged(tc.args, dir.path(), skip);
    // Back to modes the test can read and remove, whoever runs it.
    for (const auto &[name, mode] : tc.modes) chmod((dir.path() + "/" + name).c_str(), 0755);
    if (!skip.empty()) GTEST_SKIP() << skip;

    EXPECT_EQ(tc.exit_code, result.exit_code);
    EXPECT_EQ(with_directory(tc.out, dir.path()), result.out);
    EXPECT_EQ(kBanner + with_directory(tc.err, dir.path()), result.err);
    EXPECT_EQ(before, dir.files());
}

INSTANTIATE_TEST_SUITE_P(Table, PermissionTest, ::testing::ValuesIn(permission_cases()),
                         [](const ::testing::TestParamInfo<PermissionCase> &info) {
                             return info.param.name;
                         });

// --- Names that are directories, or lie in directories that do not exist --

struct NameCase {
    std::string name;
    std::vector<std::string> args;  // "@D@" stands for the directory
    std::string err;  // what follows the banner ("@D@" stands for the directory); exit code 1,
                      // nothing written
};

void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<NameCase> name_cases() {
    return {
        // A directory as the second name cannot be opened for writing.
        {"second_name_is_a_directory", {"b", "d"}, cannot_open_file2("@D@/d", "Is a directory")},
        {"second_name_is_a_directory_with_slash",
         {"b", "d/"},
         cannot_open_file2("@D@/d/", "Is a directory")},
        {"second_name_is_the_current_directory",
         {"b", "."},
         cannot_open_file2("@D@/", "Is a directory")},
        {"container_into_a_directory",
         {"c.qrv", "@D@/d"},
         cannot_open_file2("@D@/d", "Is a directory")},
        {"second_name_is_a_link_to_a_directory",
         {"b", "ld"},
         cannot_open_file2("@D@/ld", "Is a directory")},
        // A second name whose directory does not exist, or is a file.
        {"second_name_in_missing_directories",
         {"b", "no/such/dir/out"},
         cannot_open_file2("@D@/no/such/dir/out", "No such file or directory")},
        {"container_into_a_missing_directory",
         {"c.qrv", "nodir/out"},
         cannot_open_file2("@D@/nodir/out", "No such file or directory")},
        {"second_name_below_a_file",
         {"b", "b/out"},
         cannot_open_file2("@D@/b/out", "Not a directory")},
        {"second_name_below_a_container",
         {"c.qrv", "c.qrv/out"},
         cannot_open_file2("@D@/c.qrv/out", "Not a directory")},
        // A directory as the first name admits no second name: the existing
        // second file is left as it was.
        {"current_directory_with_existing_second_file", {".", "out"}, kUsage},
        {"absolute_directory_with_existing_second_file", {"@D@/d", "out"}, kUsage},
        {"link_to_a_directory_with_second_name", {"ld", "out"}, kUsage},
        {"parent_spelling_of_a_directory_with_second_name", {"d/../d", "out"}, kUsage},
    };
}

class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, RefusedAndNothingWritten) {
    const NameCase &tc = GetParam();
    TempDir dir;
    dir.write("b", "A");
    dir.write("c.qrv", "qOrV\x20\xE0\x7C\x70\x00"s);
    dir.write("out", "old contents");
    dir.write("d/x", "x");
    ASSERT_EQ(0, symlink("d", (dir.path() + "/ld").c_str()));
    const Files before = dir.files();

    std::vector<std::string> args;
    for (const std::string &arg : tc.args) args.push_back(with_directory(arg, dir.path()));
    const RunResult result = run_program(QRVDEMO_PATH, args, dir.path(), 20);
    EXPECT_EQ(1, result.exit_code);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(kBanner + with_directory(tc.err, dir.path()), result.err);
    EXPECT_EQ(before, dir.files());
}

INSTANTIATE_TEST_SUITE_P(Table, NameTest, ::testing::ValuesIn(name_cases()),
                         [](const ::testing::TestParamInfo<NameCase> &info) {
                             return info.param.name;
                         });

// --- Damaged containers ---------------------------------------------------

// Runs the tool on `container` and checks it against the decoder's account of
// the stream after the magic; `must_fail` adds the expectation that the stream
// is refused.  Returns whether everything matched.
bool check_container(const TempDir &dir, const std::string &container, bool must_fail) {
    dir.write("c.qrv", container);
    // A new file2 each time: an existing one is never replaced by a partial result.
    std::remove((dir.path() + "/out").c_str());
    const Decoding expected = decode_with_codec(container.substr(4));
    const RunResult run = run_program(QRVDEMO_PATH, {"-f", "c.qrv", "out"}, dir.path(), 20);
    const int want_exit = expected.accepted ? 0 : 1;
    const std::string want_out = expected.accepted ? "Decompressed " + dir.path() + "/c.qrv\n" : "";
    const std::string want_err =
        expected.accepted ? kBanner : kBanner + with_directory(kDecompressionFailed, dir.path());
    const std::string out = dir.read("out");
    if (must_fail) {
        EXPECT_FALSE(expected.accepted) << "the decoder accepts this stream";
    }
    EXPECT_EQ(want_exit, run.exit_code);
    EXPECT_EQ(want_out, run.out);
    EXPECT_EQ(want_err, run.err);
    // Stopped at a damaged first block: a beginning of the decoder's output.
    const bool output_ok = expected.first_block_damaged
                               ? out.size() >= expected.kept_at_least &&
                                     out.size() <= expected.output.size() &&
                                     expected.output.compare(0, out.size(), out) == 0
                               : out == expected.output;
    EXPECT_TRUE(output_ok) << "second file " << out.size() << " bytes, decoder "
                           << expected.output.size() << ", kept at least "
                           << expected.kept_at_least;
    return !(must_fail && expected.accepted) && run.exit_code == want_exit && run.out == want_out &&
           run.err == want_err && output_ok;
}

// Every cut of a good container, from the magic alone to one byte short,
// ends in message 9 and keeps exactly what the bytes before the cut decode to,
// which is a prefix of the original data.  The long run is one copy of 4 bits
// per 15 bytes: cuts inside it decode to more than one call's room, and at some
// cut the room runs out just as the last byte is taken.  Each cut is a run of
// the program, so the cuts are shared among a few threads; a thread stops at
// the first failure of any.
TEST(DamagedContainer, CutAtEveryLength) {
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"mixed tokens", mixed_data()},
        {"a long run", "x" + std::string(12000, 'z') + "y"},
    };
    for (const auto &[what, data] : inputs) {
        SCOPED_TRACE(what);
        const std::string container = container_of(data);
        ASSERT_GT(container.size(), 100u);
        {
            TempDir dir;
            ASSERT_TRUE(check_container(dir, container, false));
            ASSERT_TRUE(dir.read("out") == data) << "the whole container must restore the data";
        }

        std::atomic<std::size_t> next_length{4};
        std::atomic<bool> failed{false};
        const auto sweep = [&, &data = data, &what = what] {
            SCOPED_TRACE(what);
            TempDir dir;
            for (std::size_t length; !failed && (length = next_length++) < container.size();) {
                SCOPED_TRACE("cut to " + std::to_string(length) + " of " +
                             std::to_string(container.size()) + " bytes");
                const bool ok = check_container(dir, container.substr(0, length), true);
                const std::string out = dir.read("out");
                const bool prefix =
                    out.size() <= data.size() && data.compare(0, out.size(), out) == 0;
                EXPECT_TRUE(prefix) << "the second file is not a prefix of the data";
                if (!ok || !prefix) failed = true;
            }
        };
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < std::clamp(std::thread::hardware_concurrency(), 1u, 8u); ++i) {
            threads.emplace_back(sweep);
        }
        for (std::thread &t : threads) t.join();
    }
}

// Bytes after the end marker that do not make a whole block: refused, after
// all the data up to the marker has been written.
TEST(DamagedContainer, TrailingBytesAfterTheLastBlock) {
    const std::string data = mixed_data();
    const std::string container = container_of(data);
    const std::string stream = container.substr(4);
    const std::vector<std::pair<std::string, std::string>> trailers = {
        {"one zero byte", "\x00"s},
        {"one 0xFF byte", "\xFF"},
        {"three bytes", "abc"},
        {"a partial block", stream.substr(0, stream.size() / 2)},
        {"a block without its last byte", stream.substr(0, stream.size() - 1)},
        {"the magic again", "qOrV"},
    };
    TempDir dir;
    for (const auto &[what, trailer] : trailers) {
        SCOPED_TRACE(what);
        check_container(dir, container + trailer, true);
        EXPECT_EQ(0, dir.read("out").compare(0, data.size(), data))
            << "the data before the trailer is not kept";
    }
}

// The bytes after the magic are random: whatever they decode to is written,
// and the run is accepted only if they happen to end on an end marker.  The
// sizes put the end before, at and after the first 8,192-byte read.
TEST(DamagedContainer, RandomBytesAfterTheMagic) {
    TempDir dir;
    for (const std::size_t size : {1u, 2u, 9u, 100u, 8191u, 8192u, 8193u, 20000u}) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::to_string(size) + " random bytes, seed " + std::to_string(seed));
            check_container(dir, "qOrV" + random_bytes(size, 100 * seed + size), false);
        }
    }
}

// A block whose end marker ends on the last byte of the first read is passed;
// what follows in the next read is decoded as a new block.
TEST(DamagedContainer, MarkerAtTheEndOfTheFirstRead) {
    // 7,280 literals and the end marker: 65,529 bits, the last byte of the
    // 8,192 holding the marker's last bit.
    std::vector<qrv::test::Token> tokens;
    const std::string literals = random_bytes(7280, 9);
    for (const char c : literals)
        tokens.push_back(qrv::test::Token::literal(static_cast<std::uint8_t>(c)));
    tokens.push_back(qrv::test::Token::end());
    const std::vector<std::uint8_t> bits = qrv::test::encode_tokens(tokens);
    const std::string stream(bits.begin(), bits.end());
    ASSERT_EQ(8192u, stream.size());

    TempDir dir;
    {
        SCOPED_TRACE("the block alone");
        check_container(dir, "qOrV" + stream, false);
        EXPECT_TRUE(dir.read("out") == literals);
    }
    {
        SCOPED_TRACE("then one stray byte");
        check_container(dir, "qOrV" + stream + "\x00"s, true);
        EXPECT_TRUE(dir.read("out") == literals);
    }
    {
        SCOPED_TRACE("then a block of one byte");
        check_container(dir, "qOrV" + stream + "\x20\xE0\x00"s, false);
        EXPECT_TRUE(dir.read("out") == literals + "A");
    }
    {
        SCOPED_TRACE("then that block cut short");
        check_container(dir, "qOrV" + stream + "\x20\xE0"s, true);
        EXPECT_TRUE(dir.read("out") == literals + "A");
    }
}

// --- Past 4 GiB -----------------------------------------------------------

// The stream size the codec writes for blocks of zero bytes of the given
// sizes, one after another in one work area, fed in the tool's chunks with the
// tool's default mode and level.
std::int64_t compressed_zeros(const std::vector<std::int64_t> &blocks) {
    std::vector<std::uint8_t> work_area(CODEC_WORK_AREA_SIZE);
    codec_init(work_area.data());
    const std::vector<std::uint8_t> zeros(8192, 0);
    std::vector<std::uint8_t> room(9832);
    std::int64_t produced = 0;
    const auto call = [&](std::uint16_t size, std::uint16_t flags) {
        const std::uint8_t *source = zeros.data();
        std::uint8_t *destination = room.data();
        std::uint16_t source_count = size;
        auto room_left = static_cast<std::uint16_t>(room.size());
        codec_compress(&source, &destination, &source_count, &room_left, work_area.data(), flags,
                       7);
        produced += static_cast<std::int64_t>(room.size() - room_left);
    };
    for (const std::int64_t block : blocks) {
        for (std::int64_t left = block; left > 0; left -= 8192) {
            call(static_cast<std::uint16_t>(std::min<std::int64_t>(left, 8192)), CODEC_MODE_2);
        }
        call(0, CODEC_MODE_2 | CODEC_END_BLOCK);
    }
    return produced;
}

// A sparse file of 4 GiB and 7 bytes reads as zeros.  The default block is
// 2,147,483,647 bytes, so the file is three blocks: two full ones and one of 9
// bytes.  Zeros code as one copy per block that grows by a byte every 30 bytes
// of input, so the expected size is the codec's for blocks of the same lengths
// modulo 30, plus that slope; the slope is checked first, across many
// 65,536-byte wraps of the compressor's positions.
TEST(LargeFileFault, CountsPastFourGibibytesAreTrue) {
    const std::int64_t size = (std::int64_t{1} << 32) + 7;
    const std::int64_t full_block = 2147483647;
    const std::int64_t last_block = size - 2 * full_block;
    ASSERT_EQ(9, last_block);
    const std::int64_t short_block = 300000 + full_block % 30;
    const std::int64_t short_out = compressed_zeros({short_block, short_block, last_block});
    const std::int64_t longer_block = short_block + 30 * 70000;
    ASSERT_EQ(short_out + 2 * 70000, compressed_zeros({longer_block, longer_block, last_block}))
        << "zeros do not grow by a byte per 30";
    const std::int64_t expected_out = short_out + 2 * ((full_block - short_block) / 30);

    TempDir dir;
    const std::string path = dir.path() + "/big";
    ASSERT_TRUE(make_sparse_file(path, size));

    const RunResult run = run_program(QRVDEMO_PATH, {"big"}, dir.path(), 280);
    ASSERT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ(kBanner, run.err);
    EXPECT_EQ(statistics_line(size, expected_out, path), run.out);
    EXPECT_NE(std::string::npos, run.out.find("4294967303-->"));
}

}  // namespace
}  // namespace qrv_test
