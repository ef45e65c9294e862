// cli_test.cpp - qrvdemo end to end: each case writes its input files into a
// fresh directory, runs the built program there and compares the exit code,
// the exact standard output and standard error, and every file left behind.
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

using namespace std::string_literals;

namespace qrv_test {
namespace {

using Files = std::map<std::string, std::string>;

struct CliCase {
    std::string name;
    Files files;                    // written before the run
    std::vector<std::string> args;  // "@D@" stands for the directory
    int exit_code = 0;
    std::string out;  // "@D@" stands for the directory
    std::string err;  // what follows the banner
    Files after;      // files created or changed; the rest must be as written
    std::string fault;  // "N once" or "N forever": run the fault-injecting build
    std::function<void(const TempDir &)> setup;
};

std::string message(const char *text) { return "\n"s + text + "\n\a"; }

const std::string kTenA = "AAAAAAAAAA";
// Containers whose streams are worked examples of the stream format.
const std::string kTenAContainer = "qOrV\x20\xE0\x7C\x70\x00"s;
const std::string kEmptyContainer = "qOrV\xC0\x00"s;
const std::string kAContainer = "qOrV\x20\xE0\x00"s;

std::vector<CliCase> cases() {
    std::vector<CliCase> c;
    const Files txt = {{"a.txt", ""}, {"b.txt", "A"}, {"c.txt", kTenA}, {"d.dat", "A"}, {".h.txt", "A"}};

    // --- The file loop: wildcards, directories, no match.
    // Hidden names, other extensions and directories are not visited; a
    // symbolic link to an ordinary file is, under its own name.
    c.push_back({.name = "three_files_by_wildcard_then_overall_line",
                 .files = txt,
                 .args = {"*.txt"},
                 .out = "      0-->      2   0%  0.00:1  @D@/a.txt\n"
                        "      1-->      3 -200%  0.33:1  @D@/b.txt\n"
                        "     10-->      5  50%  2.00:1  @D@/c.txt\n"
                        "\n\tOverall Compression Ratio =  1.1:1\n",
                 .setup = [](const TempDir &d) { d.make_dir("dir.txt"); }});
    c.push_back({.name = "symbolic_link_to_a_file_is_visited",
                 .files = txt,
                 .args = {"*.txt"},
                 .out = "      0-->      2   0%  0.00:1  @D@/a.txt\n"
                        "      1-->      3 -200%  0.33:1  @D@/b.txt\n"
                        "     10-->      5  50%  2.00:1  @D@/c.txt\n"
                        "     10-->      5  50%  2.00:1  @D@/link.txt\n"
                        "\n\tOverall Compression Ratio =  1.4:1\n",
                 .setup = [](const TempDir &d) {
                     ASSERT_EQ(0, symlink("c.txt", (d.path() + "/link.txt").c_str()));
                     ASSERT_EQ(0, symlink("nowhere", (d.path() + "/dangling.txt").c_str()));
                 }});
    c.push_back({.name = "question_mark_matches_one_character",
                 .files = {{"a1.txt", ""}, {"a22.txt", "A"}, {"b1.txt", "A"}},
                 .args = {"a?.txt"},
                 .out = "      0-->      2   0%  0.00:1  @D@/a1.txt\n"});
    c.push_back({.name = "star_dot_star_matches_names_without_a_dot",
                 .files = {{"Makefile", "A"}, {"x.c", ""}},
                 .args = {"*.*"},
                 .out = "      1-->      3 -200%  0.33:1  @D@/Makefile\n"
                        "      0-->      2   0%  0.00:1  @D@/x.c\n"
                        "\n\tOverall Compression Ratio =  0.2:1\n"});
    const Files dir = {{"d/x", "A"}, {"d/y", ""}, {"d/.z", "A"}, {"d/sub/w", "A"}};
    const std::string dir_out = "      1-->      3 -200%  0.33:1  @D@/d/x\n"
                                "      0-->      2   0%  0.00:1  @D@/d/y\n"
                                "\n\tOverall Compression Ratio =  0.2:1\n";
    c.push_back({.name = "directory_without_trailing_slash", .files = dir, .args = {"d"}, .out = dir_out});
    c.push_back({.name = "directory_with_trailing_slash", .files = dir, .args = {"d/"}, .out = dir_out});
    c.push_back({.name = "absolute_directory_name", .files = dir, .args = {"@D@/d"}, .out = dir_out});
    c.push_back({.name = "no_match_prints_only_the_banner", .files = txt, .args = {"*.zzz"}});
    c.push_back({.name = "no_match_creates_no_second_file", .files = txt, .args = {"missing", "out.qrv"}});
    c.push_back({.name = "one_match_prints_no_overall_line",
                 .files = txt,
                 .args = {"c.*"},
                 .out = "     10-->      5  50%  2.00:1  @D@/c.txt\n"});
    c.push_back({.name = "names_keep_their_case",
                 .files = {{"MiXed", "A"}},
                 .args = {"MiXed"},
                 .out = "      1-->      3 -200%  0.33:1  @D@/MiXed\n"});

    // --- Containers and the magic.
    c.push_back({.name = "container_with_second_name_is_restored",
                 .files = {{"c.qrv", kTenAContainer}},
                 .args = {"c.qrv", "out"},
                 .out = "Decompressed @D@/c.qrv\n",
                 .after = {{"out", kTenA}}});
    c.push_back({.name = "container_without_second_name_is_refused",
                 .files = {{"c.qrv", kTenAContainer}},
                 .args = {"c.qrv"},
                 .exit_code = 1,
                 .err = message("File2 must be specified for decompression")});
    c.push_back({.name = "magic_in_another_case_is_compressed",
                 .files = {{"m", "qorV"}},
                 .args = {"m"},
                 .out = "      4-->      6 -50%  0.67:1  @D@/m\n"});
    c.push_back({.name = "magic_with_upper_q_is_compressed_into_a_container",
                 .files = {{"m", "QOrV"}},
                 .args = {"m", "m.qrv"},
                 .out = "      4-->      6 -50%  0.67:1  @D@/m\n",
                 .after = {{"m.qrv", "qOrV\x28\x93\xce\x45\x6c\x00"s}}});
    c.push_back({.name = "empty_file_is_an_empty_block",
                 .files = {{"e", ""}},
                 .args = {"e", "e.qrv"},
                 .out = "      0-->      2   0%  0.00:1  @D@/e\n",
                 .after = {{"e.qrv", kEmptyContainer}}});
    c.push_back({.name = "one_byte_file",
                 .files = {{"e", "A"}},
                 .args = {"e", "e.qrv"},
                 .out = "      1-->      3 -200%  0.33:1  @D@/e\n",
                 .after = {{"e.qrv", kAContainer}}});
    c.push_back({.name = "two_byte_file",
                 .files = {{"e", "AB"}},
                 .args = {"e", "e.qrv"},
                 .out = "      2-->      4 -100%  0.50:1  @D@/e\n",
                 .after = {{"e.qrv", "qOrV\x20\x90\xB0\x00"s}}});
    c.push_back({.name = "three_bytes_of_the_magic_are_not_a_container",
                 .files = {{"e", "qOr"}},
                 .args = {"e", "e.qrv"},
                 .out = "      3-->      5 -66%  0.60:1  @D@/e\n",
                 .after = {{"e.qrv", "qOrV\x38\x93\xce\x58\x00"s}}});
    c.push_back({.name = "compress_only_compresses_a_container_magic_included",
                 .files = {{"c.qrv", kEmptyContainer}},
                 .args = {"-c", "c.qrv", "again.qrv"},
                 .out = "      6-->      8 -33%  0.75:1  @D@/c.qrv\n",
                 .after = {{"again.qrv", "qOrV\x38\x93\xce\x45\x66\x00\x03\x00"s}}});

    // --- Block sizes: a file that is a multiple of /B ends with an empty block.
    c.push_back({.name = "block_size_dividing_the_file_adds_an_empty_block",
                 .files = {{"ab", "AB"}},
                 .args = {"-b1", "ab", "ab.qrv"},
                 .out = "      2-->      8 -300%  0.25:1  @D@/ab\n",
                 .after = {{"ab.qrv", "qOrV\x20\xE0\x00\x21\x60\x00\xC0\x00"s}}});
    c.push_back({.name = "block_size_equal_to_the_file_adds_an_empty_block",
                 .files = {{"ab", "AB"}},
                 .args = {"ab", "-b2", "ab.qrv"},
                 .out = "      2-->      6 -200%  0.33:1  @D@/ab\n",
                 .after = {{"ab.qrv", "qOrV\x20\x90\xB0\x00\xC0\x00"s}}});
    c.push_back({.name = "block_size_above_the_file_gives_one_block",
                 .files = {{"ab", "AB"}},
                 .args = {"-c/b3", "ab", "ab.qrv"},
                 .out = "      2-->      4 -100%  0.50:1  @D@/ab\n",
                 .after = {{"ab.qrv", "qOrV\x20\x90\xB0\x00"s}}});
    c.push_back({.name = "growing_file",
                 .files = {{"b", "A"}},
                 .args = {"b"},
                 .out = "      1-->      3 -200%  0.33:1  @D@/b\n"});

    // --- Errors of form: the usage text, exit code 1, nothing written.
    const std::vector<std::vector<std::string>> usage_lines = {
        {},
        {"-x", "b"},
        {"b", "c", "d"},
        {"-c"},
        {"*.txt", "out"},
        {"d", "out"},
        {"d/", "out"},
        {"-", "b"},
        {"-c/", "b"},
        {"", "b"},
        {"b", ""},
        {"-b0", "b"},  // a block size that would never end the loop
    };
    for (std::size_t i = 0; i < usage_lines.size(); ++i) {
        c.push_back({.name = "usage_" + std::to_string(i),
                     .files = {{"b", "A"}, {"a.txt", "A"}, {"d/x", "A"}},
                     .args = usage_lines[i],
                     .exit_code = 1,
                     .err = kUsage});
    }
    c.push_back({.name = "name_too_long_is_not_enough_memory",
                 .files = {{"b", "A"}},
                 .args = {std::string(5000, 'n')},
                 .exit_code = 1,
                 .err = message("Not enough memory")});
    c.push_back({.name = "second_name_too_long_is_not_enough_memory",
                 .files = {{"b", "A"}},
                 .args = {"b", "x/" + std::string(4100, 'n')},
                 .exit_code = 1,
                 .err = message("Not enough memory")});
    c.push_back({.name = "second_file_that_cannot_be_created",
                 .files = {{"b", "A"}},
                 .args = {"b", "nodir/out"},
                 .exit_code = 1,
                 .err = message("Cannot open file2")});

    // --- Multi-block containers: every complete block is decoded.
    c.push_back({.name = "container_of_two_blocks_is_restored",
                 .files = {{"c.qrv", "qOrV\x20\xE0\x00\x21\x60\x00"s}},
                 .args = {"c.qrv", "out"},
                 .out = "Decompressed @D@/c.qrv\n",
                 .after = {{"out", "AB"}}});
    c.push_back({.name = "container_ending_with_an_empty_block_is_restored",
                 .files = {{"c.qrv", "qOrV\x20\xE0\x00\xC0\x00"s}},
                 .args = {"c.qrv", "out"},
                 .out = "Decompressed @D@/c.qrv\n",
                 .after = {{"out", "A"}}});
    c.push_back({.name = "partial_block_after_the_last_marker_is_refused",
                 .files = {{"c.qrv", "qOrV\x20\xE0\x00\x21"s}},
                 .args = {"c.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull"),
                 .after = {{"out", "A"}}});
    c.push_back({.name = "stream_cut_short_keeps_what_it_decoded",
                 .files = {{"c.qrv", "qOrV\x20\xE0"s}},
                 .args = {"c.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull"),
                 .after = {{"out", "A"}}});
    c.push_back({.name = "magic_alone_is_refused",
                 .files = {{"c.qrv", "qOrV"}},
                 .args = {"c.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull"),
                 .after = {{"out", ""}}});

    // --- Read errors (the fault-injecting build): the loop ends as at end of file.
    c.push_back({.name = "persistent_read_error_ends_compression",
                 .files = {{"t", kTenA}},
                 .args = {"t", "t.qrv"},
                 .out = "      0-->      2   0%  0.00:1  @D@/t\n",
                 .err = message("Error reading file"),
                 .after = {{"t.qrv", kEmptyContainer}},
                 .fault = "2 forever"});
    c.push_back({.name = "persistent_read_error_in_a_later_block",
                 .files = {{"t", kTenA}},
                 .args = {"-b1", "t", "t.qrv"},
                 .out = "      1-->      5 -400%  0.20:1  @D@/t\n",
                 .err = message("Error reading file"),
                 .after = {{"t.qrv", "qOrV\x20\xE0\x00\xC0\x00"s}},
                 .fault = "3 forever"});
    c.push_back({.name = "single_read_error_ends_compression",
                 .files = {{"t", kTenA}},
                 .args = {"-b1", "t", "t.qrv"},
                 .out = "      1-->      5 -400%  0.20:1  @D@/t\n",
                 .err = message("Error reading file"),
                 .after = {{"t.qrv", "qOrV\x20\xE0\x00\xC0\x00"s}},
                 .fault = "3 once"});
    c.push_back({.name = "failed_magic_read_is_undone_by_the_rewind",
                 .files = {{"t", kTenA}},
                 .args = {"t", "t.qrv"},
                 .out = "     10-->      5  50%  2.00:1  @D@/t\n",
                 .after = {{"t.qrv", kTenAContainer}},
                 .fault = "1 once"});
    c.push_back({.name = "persistent_read_error_ends_decompression",
                 .files = {{"c.qrv", kTenAContainer}},
                 .args = {"c.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Error reading file") + message("Decompression Unsuccesfull"),
                 .after = {{"out", ""}},
                 .fault = "2 forever"});

    // --- A full disk: message 5 whether the write or the close fails.
    c.push_back({.name = "full_disk_seen_at_close",
                 .files = {{"b", "A"}},
                 .args = {"b", "/dev/full"},
                 .exit_code = 1,
                 .out = "      1-->      3 -200%  0.33:1  @D@/b\n",
                 .err = message("Cannot write to file2")});
    c.push_back({.name = "full_disk_seen_at_write",
                 .files = {{"r", random_bytes(20000, 1)}},
                 .args = {"r", "/dev/full"},
                 .exit_code = 1,
                 .err = message("Cannot write to file2")});
    c.push_back({.name = "full_disk_while_decompressing",
                 .files = {{"c.qrv", kTenAContainer}},
                 .args = {"c.qrv", "/dev/full"},
                 .exit_code = 1,
                 .out = "Decompressed @D@/c.qrv\n",
                 .err = message("Cannot write to file2")});

    // --- A second name that is the input: refused before it is emptied.
    const auto same_file = [&](std::string name, std::vector<std::string> args,
                               std::function<void(const TempDir &)> setup = nullptr) {
        c.push_back({.name = std::move(name),
                     .files = {{"b", "A"}, {"sub/x", ""}},
                     .args = std::move(args),
                     .exit_code = 1,
                     .err = message("Cannot open file2"),
                     .setup = std::move(setup)});
    };
    same_file("second_name_is_the_first", {"b", "b"});
    same_file("second_name_is_the_first_spelt_otherwise", {"b", "./sub/../b"});
    same_file("second_name_is_the_first_absolute", {"b", "@D@/b"});
    same_file("second_name_is_a_hard_link_to_the_first", {"b", "h"}, [](const TempDir &d) {
        ASSERT_EQ(0, link((d.path() + "/b").c_str(), (d.path() + "/h").c_str()));
    });
    same_file("second_name_is_a_symbolic_link_to_the_first", {"b", "s"}, [](const TempDir &d) {
        ASSERT_EQ(0, symlink("b", (d.path() + "/s").c_str()));
    });

    c.push_back({.name = "plain_file_into_a_container",
                 .files = {{"b", "A"}, {"b.qrv", "old contents"}},
                 .args = {"b", "b.qrv"},
                 .out = "      1-->      3 -200%  0.33:1  @D@/b\n",
                 .after = {{"b.qrv", kAContainer}}});
    return c;
}

// Cases print by name in test listings.
void PrintTo(const CliCase &c, std::ostream *os) { *os << c.name; }

class CliTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliTest, ExitCodeOutputAndFiles) {
    const CliCase &tc = GetParam();
    TempDir dir;
    for (const auto &[name, contents] : tc.files) dir.write(name, contents);
    if (tc.setup) tc.setup(dir);
    const Files before = dir.files();

    std::vector<std::string> args;
    std::string program = QRVDEMO_PATH;
    if (!tc.fault.empty()) {
        program = QRVDEMO_FAULT_PATH;
        const std::size_t space = tc.fault.find(' ');
        args = {tc.fault.substr(0, space), tc.fault.substr(space + 1)};
    }
    for (const std::string &arg : tc.args) args.push_back(with_directory(arg, dir.path()));

    const RunResult result = run_program(program, args, dir.path(), 20);
    EXPECT_EQ(tc.exit_code, result.exit_code);
    EXPECT_EQ(with_directory(tc.out, dir.path()), result.out);
    EXPECT_EQ(kBanner + tc.err, result.err);

    Files expected = before;
    for (const auto &[name, contents] : tc.after) expected[name] = contents;
    EXPECT_EQ(expected, dir.files());
}

INSTANTIATE_TEST_SUITE_P(Table, CliTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CliCase> &info) { return info.param.name; });

// A container that the tool writes with a small /B holds many blocks, most of
// whose end markers fall inside a read: the tool must restore its own output.
TEST(CliRoundTrip, SmallBlocksAcrossReadBoundaries) {
    TempDir dir;
    const std::string data = random_bytes(30000, 7) + std::string(20000, 'z') + random_bytes(5000, 8);
    dir.write("in", data);
    for (const char *block : {"-b100", "-b1", "-b8191", "-b8k", "-b8193"}) {
        SCOPED_TRACE(block);
        const RunResult packed = run_program(QRVDEMO_PATH, {block, "in", "in.qrv"}, dir.path());
        ASSERT_EQ(0, packed.exit_code) << packed.err;
        const RunResult restored = run_program(QRVDEMO_PATH, {"in.qrv", "out"}, dir.path());
        ASSERT_EQ(0, restored.exit_code) << restored.err;
        EXPECT_EQ("Decompressed " + dir.path() + "/in.qrv\n", restored.out);
        EXPECT_TRUE(dir.read("out") == data);
    }
}

}  // namespace
}  // namespace qrv_test
