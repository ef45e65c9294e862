// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// cli_test.cpp - qrvdemo end to end: each case writes its input files into a
// fresh directory, runs the built program there and compares the exit code,
// the exact standard output and standard error, and every file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"

using namespace std::string_literals;

namespace qrv_test {
namespace {

using Files = std::map<std::string, std::string>;

// Checks the qrvdemo program from outside, with a table of cases and a set of tests that need a
// shell or a special directory. cases() builds the table, and the parameterized test takes each
// row through the same steps: write the files, run setup, record the directory, run the program,
// then compare the exit code, both output streams and the directory. The marker @D@ in arguments
// and expected texts is replaced by the temporary directory's path just before use. Many of the
// later tests start the program through run_shell, which lets them close descriptors, redirect
// output or set limits.
struct CliCase {
    std::string name;
    Files files;                    // written before the run
    std::vector<std::string> args;  // "@D@" stands for the directory
    int exit_code = 0;
    std::string out;    // "@D@" stands for the directory
    std::string err;    // what follows the banner; "@D@" stands for the directory
    Files after;        // files created or changed; the rest must be as written
    std::string fault;  // "N once" or "N forever": run the fault-injecting build
    std::function<void(const TempDir &)> setup;
};

// Output is compared byte for byte, so the leading line feed and the closing bell character count.
// The s suffix makes the first operand a std::string; two character pointers could not be added.
std::string message(const char *text) {
    return "\n"s + text + "\n\a";
}
// A message about one file, with its detail line.
std::string message(const char *text, const std::string &name, const std::string &reason) {
    return message(text) + "qrvdemo: " + name + ": " + reason + "\n";
}

// The stream 20 E0 7C 70 00 for these ten bytes is a literal A, a copy of 9 bytes from distance 1,
// and the end marker with 5 fill bits. The size lines show 5 for it, as they do not count the 4
// bytes of the magic.
const std::string kTenA = "AAAAAAAAAA";
// Containers whose streams are worked examples of the stream format.
const std::string kTenAContainer = "qOrV\x20\xE0\x7C\x70\x00"s;
// The s suffix keeps the zero byte at the end: a std::string made from a plain literal would stop
// there and lose part of the marker. The two stream bytes are the 9 bits 11 0000000 and 7 fill
// bits.
const std::string kEmptyContainer = "qOrV\xC0\x00"s;
// A literal takes 9 bits and the end marker 9 more, so one byte becomes 18 bits, filled up to 3
// bytes.
const std::string kAContainer = "qOrV\x20\xE0\x00"s;

// Rows use designated initializers, so fields must be named in the order CliCase declares them.
// Fields left out keep their defaults, which stand for exit code 0, no output beyond the banner
// and no change to the directory.
std::vector<CliCase> cases() {
    std::vector<CliCase> c;
    // d.dat and .h.txt are decoys for the pattern *.txt. The three visited files have 0, 1 and 10
    // bytes and give 2, 3 and 5, so the overall ratio is 11 / 10 = 1.1.
    const Files txt = {
        {"a.txt", ""}, {"b.txt", "A"}, {"c.txt", kTenA}, {"d.dat", "A"}, {".h.txt", "A"}};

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
    // The link is compressed as a file of its own and adds another 10 bytes in and 5 out: 21 / 15
    // = 1.4. The dangling link also fits the pattern but leads to no file, and is passed over
    // without a message or a change of exit code.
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
    // d/.z is hidden and d/sub/w lies one level down. Neither may show up, since a directory run
    // does not descend.
    const Files dir = {{"d/x", "A"}, {"d/y", ""}, {"d/.z", "A"}, {"d/sub/w", "A"}};
    const std::string dir_out =
        "      1-->      3 -200%  0.33:1  @D@/d/x\n"
        "      0-->      2   0%  0.00:1  @D@/d/y\n"
        "\n\tOverall Compression Ratio =  0.2:1\n";
    c.push_back(
        {.name = "directory_without_trailing_slash", .files = dir, .args = {"d"}, .out = dir_out});
    c.push_back(
        {.name = "directory_with_trailing_slash", .files = dir, .args = {"d/"}, .out = dir_out});
    c.push_back(
        {.name = "absolute_directory_name", .files = dir, .args = {"@D@/d"}, .out = dir_out});
    c.push_back({.name = "no_match_prints_only_the_banner", .files = txt, .args = {"*.zzz"}});
    // The input is settled before the output is created: after is empty here, so out.qrv must not
    // exist when the run ends.
    c.push_back({.name = "missing_plain_name_is_reported_and_creates_no_second_file",
                 .files = txt,
                 .args = {"missing", "out.qrv"},
                 .exit_code = 2,
                 .err = message("Cannot open file1", "@D@/missing", "No such file or directory")});
    c.push_back({.name = "missing_plain_name_alone",
                 .files = txt,
                 .args = {"missing"},
                 .exit_code = 2,
                 .err = message("Cannot open file1", "@D@/missing", "No such file or directory")});
    c.push_back({.name = "directory_given_as_a_file_name",
                 .files = {{"x", "A"}},
                 .args = {"x/"},
                 .exit_code = 2,
                 .err = message("Cannot open file1", "@D@/x/", "Not a directory")});
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The file's
    // type has to be found without that wait, or the run would hang.
    c.push_back({.name = "fifo_is_not_an_ordinary_file",
                 .args = {"fifo", "out"},
                 .exit_code = 2,
                 .err = message("Cannot open file1", "@D@/fifo", "not a regular file -- ignored"),
                 .setup = [](const TempDir &d) {
                     ASSERT_EQ(0, mkfifo((d.path() + "/fifo").c_str(), 0600));
                 }});
    c.push_back(
        {.name = "standard_input_by_its_device_name_is_not_an_ordinary_file",
         .args = {"/dev/stdin", "out"},
         .exit_code = 2,
         .err = message("Cannot open file1", "/dev/stdin", "not a regular file -- ignored")});
    c.push_back(
        {.name = "symbolic_link_loop_is_reported",
         .args = {"loop"},
         .exit_code = 2,
         .err = message("Cannot open file1", "@D@/loop", "Too many levels of symbolic links"),
         .setup = [](const TempDir &d) {
             ASSERT_EQ(0, symlink("loop", (d.path() + "/loop").c_str()));
         }});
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
    c.push_back(
        {.name = "container_without_second_name_is_refused",
         .files = {{"c.qrv", kTenAContainer}},
         .args = {"c.qrv"},
         .exit_code = 1,
         .err = message("File2 must be specified for decompression", "@D@/c.qrv",
                        "is compressed already: name a second file to restore it, or use -c")});
    // The comparison with the magic is exact, so qorV is plain data. Four literals and the marker
    // are 45 bits, filled up to 6 bytes, and the percentage is (4 - 6) / 4 = -50.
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
    // The file is shorter than the magic, so the check has to cope with a short read. Three
    // literals and the marker make 36 bits, hence 5 bytes; -66.7 percent is cut to -66, not
    // rounded.
    c.push_back({.name = "three_bytes_of_the_magic_are_not_a_container",
                 .files = {{"e", "qOr"}},
                 .args = {"e", "e.qrv"},
                 .out = "      3-->      5 -66%  0.60:1  @D@/e\n",
                 .after = {{"e.qrv", "qOrV\x38\x93\xce\x58\x00"s}}});
    // Without -c this file would be restored, as it begins with the magic. Here its 6 bytes are
    // data like any other: 54 bits of literals and 9 of marker fit in 8 bytes.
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
    // A refused switch token is named, as typed, in one line before the text.
    const std::vector<std::pair<std::vector<std::string>, std::string>> usage_lines = {
        {{}, ""},
        {{"-x", "b"}, "qrvdemo: unknown switch -x\n"},
        {{"b", "c", "d"}, ""},
        {{"-c"}, ""},
        {{"*.txt", "out"}, ""},
        {{"d", "out"}, ""},
        {{"d/", "out"}, ""},
        {{"-c/", "b"}, "qrvdemo: unknown switch /\n"},
        {{"", "b"}, ""},
        {{"b", ""}, ""},
        // A block size that would never end the loop.
        {{"-b0", "b"}, "qrvdemo: invalid value in switch -b0\n"},
        // A letter with exactly its value: the rest of a token is no longer dropped.
        {{"-fc", "b"}, "qrvdemo: invalid value in switch -fc\n"},
        {{"-cf", "b"}, "qrvdemo: invalid value in switch -cf\n"},
        {{"-b8KB", "b"}, "qrvdemo: invalid value in switch -b8KB\n"},
        {{"-p", "b"}, "qrvdemo: invalid value in switch -p\n"},
        {{"-j-1", "b"}, "qrvdemo: invalid value in switch -j-1\n"},
        {{"-T0", "b"}, "qrvdemo: invalid value in switch -T0\n"},
        {{"-b2G", "b"}, "qrvdemo: invalid value in switch -b2G\n"},
        {{"--verbose", "b"}, "qrvdemo: unknown switch --verbose\n"},
    };
    // The row's index is part of its test name, so a row inserted in the middle renames those
    // after it. The files b, a.txt and d/x exist so that rows naming them fail by the form of the
    // command line, not for want of an input.
    for (std::size_t i = 0; i < usage_lines.size(); ++i) {
        c.push_back({.name = "usage_" + std::to_string(i),
                     .files = {{"b", "A"}, {"a.txt", "A"}, {"d/x", "A"}},
                     .args = usage_lines[i].first,
                     .exit_code = 1,
                     .err = usage_lines[i].second + kUsage});
    }
    // Binary multiples: -b1M is a block of 1,048,576 bytes (a file of 2 bytes
    // is one block), not of 1 byte (three blocks).
    c.push_back({.name = "block_size_with_a_binary_suffix",
                 .files = {{"ab", "AB"}},
                 .args = {"-b1M", "ab", "ab.qrv"},
                 .out = "      2-->      4 -100%  0.50:1  @D@/ab\n",
                 .after = {{"ab.qrv", "qOrV\x20\x90\xB0\x00"s}}});
    c.push_back({.name = "block_size_suffix_in_lower_case",
                 .files = {{"ab", "AB"}},
                 .args = {"-b1k", "ab", "ab.qrv"},
                 .out = "      2-->      4 -100%  0.50:1  @D@/ab\n",
                 .after = {{"ab.qrv", "qOrV\x20\x90\xB0\x00"s}}});
    // A name that cannot be made absolute: its real cause, not "Not enough memory".
    c.push_back({.name = "name_too_long_is_named_as_such",
                 .files = {{"b", "A"}},
                 .args = {std::string(5000, 'n')},
                 .exit_code = 1,
                 .err = message("Cannot open file1") + "qrvdemo: " + std::string(5000, 'n') +
                        ": path too long\n"});
    // The name is shown as it was typed, without the directory in front, since no absolute form
    // could be built. Its 4,102 characters are by themselves more than Linux's path limit of
    // 4,096.
    c.push_back({.name = "second_name_too_long_is_named_as_such",
                 .files = {{"b", "A"}},
                 .args = {"b", "x/" + std::string(4100, 'n')},
                 .exit_code = 1,
                 .err = message("Cannot open file2") + "qrvdemo: x/" + std::string(4100, 'n') +
                        ": path too long\n"});
    c.push_back(
        {.name = "second_file_that_cannot_be_created",
         .files = {{"b", "A"}},
         .args = {"b", "nodir/out"},
         .exit_code = 1,
         .err = message("Cannot open file2", "@D@/nodir/out", "No such file or directory")});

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
    // The single byte after the first block holds 8 bits, one short of a literal's 9. The A from
    // the whole block stays in out, which did not exist before.
    c.push_back({.name = "partial_block_after_the_last_marker_is_refused",
                 .files = {{"c.qrv", "qOrV\x20\xE0\x00\x21"s}},
                 .args = {"c.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull", "@D@/c.qrv",
                                "damaged or incomplete compressed data"),
                 .after = {{"out", "A"}}});
    c.push_back({.name = "stream_cut_short_keeps_what_it_decoded",
                 .files = {{"c.qrv", "qOrV\x20\xE0"s}},
                 .args = {"c.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull", "@D@/c.qrv",
                                "damaged or incomplete compressed data"),
                 .after = {{"out", "A"}}});
    // Even an empty container needs an end marker, so a bare magic is damage and not an empty
    // file. out is still created, with no bytes in it.
    c.push_back({.name = "magic_alone_is_refused",
                 .files = {{"c.qrv", "qOrV"}},
                 .args = {"c.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull", "@D@/c.qrv",
                                "damaged or incomplete compressed data"),
                 .after = {{"out", ""}}});

    // --- Read errors (the fault-injecting build): the loop ends as at end of
    // file, the incomplete result is thrown away, and the run ends with 2.
    const std::string read_error = message("Error reading file", "@D@/t", "read error");
    // The number in fault counts reads. The first is the one that looks for the magic, so 2 is the
    // first read of data. after is empty, so no t.qrv may be left behind.
    c.push_back({.name = "persistent_read_error_ends_compression",
                 .files = {{"t", kTenA}},
                 .args = {"t", "t.qrv"},
                 .exit_code = 2,
                 .err = read_error,
                 .fault = "2 forever"});
    c.push_back({.name = "persistent_read_error_in_a_later_block",
                 .files = {{"t", kTenA}},
                 .args = {"-b1", "t", "t.qrv"},
                 .exit_code = 2,
                 .err = read_error,
                 .fault = "3 forever"});
    c.push_back({.name = "single_read_error_ends_compression",
                 .files = {{"t", kTenA}},
                 .args = {"-b1", "t", "t.qrv"},
                 .exit_code = 2,
                 .err = read_error,
                 .fault = "3 once"});
    // -f permits replacing t.qrv, but the old contents must outlive a failed run, so the new
    // result may take their place only once it is whole.
    c.push_back({.name = "read_error_leaves_the_replaced_file_as_it_was",
                 .files = {{"t", kTenA}, {"t.qrv", "old contents"}},
                 .args = {"-f", "t", "t.qrv"},
                 .exit_code = 2,
                 .err = read_error,
                 .fault = "2 forever"});
    // t fails on its first read of data and u is done as usual. The overall line still appears, as
    // two files matched, but it counts only u: 1 / 3 = 0.3. The exit code keeps the failure.
    c.push_back(
        {.name = "read_error_among_several_files_goes_on_with_the_next",
         .files = {{"t", kTenA}, {"u", "A"}},
         .args = {"?"},
         .exit_code = 2,
         .out = "      1-->      3 -200%  0.33:1  @D@/u\n\n\tOverall Compression Ratio =  0.3:1\n",
         .err = read_error,
         .fault = "2 once"});
    // Written directly, a result cut short by a read error ends in no end
    // marker but in a byte that leaves a token unfinished, even where the
    // error came right after a whole block: it cannot restore as whole.
    c.push_back({.name = "read_error_to_standard_output_writes_no_end_marker",
                 .files = {{"t", kTenA}},
                 .args = {"-b1", "t", "-"},
                 .exit_code = 2,
                 .out = "qOrV\x20\xE0\x00\xFF"s,
                 .err = read_error,
                 .fault = "3 once"});
    // The byte FF reads as a short-form copy with 6 of its 7 offset bits, so it cannot pass as a
    // whole token. An end marker in its place would make a valid container of an empty file.
    c.push_back({.name = "read_error_at_the_start_to_standard_output_is_no_empty_container",
                 .files = {{"t", kTenA}},
                 .args = {"t", "-"},
                 .exit_code = 2,
                 .out = "qOrV\xFF"s,
                 .err = read_error,
                 .fault = "2 forever"});
    c.push_back({.name = "read_error_to_a_device_writes_no_end_marker",
                 .files = {{"t", kTenA}},
                 .args = {"-b1", "t", "/dev/stdout"},
                 .exit_code = 2,
                 .out = "qOrV\x20\xE0\x00\x20\xE0\x00\xFF"s,
                 .err = read_error,
                 .fault = "4 once"});
    // A file that grows or shrinks while it is read: reported, exit code 2,
    // and no result in file2's place.
    c.push_back(
        {.name = "file_that_grows_while_read_is_reported",
         .files = {{"t", kTenA}},
         .args = {"t", "t.qrv"},
         .exit_code = 2,
         .err = message("Error reading file", "@D@/t", "file size changed while it was read"),
         .after = {{"t", kTenA + "BBB"}},
         .fault = "2 grow"});
    // The fault cuts the 10 bytes to 5. The changed input has to be listed in after, because the
    // whole directory is compared.
    c.push_back(
        {.name = "file_that_shrinks_while_read_is_reported",
         .files = {{"t", kTenA}},
         .args = {"-b3", "t", "t.qrv"},
         .exit_code = 2,
         .err = message("Error reading file", "@D@/t", "file size changed while it was read"),
         .after = {{"t", "AAAAA"}},
         .fault = "3 shrink"});
    c.push_back(
        {.name = "container_that_shrinks_while_read_is_reported",
         .files = {{"c.qrv", kTenAContainer}},
         .args = {"c.qrv", "out"},
         .exit_code = 2,
         .err = message("Error reading file", "@D@/c.qrv", "file size changed while it was read"),
         .after = {{"c.qrv", "qOrV"}},
         .fault = "2 shrink"});
    // This row runs the ordinary build. The kernel presents the file as a regular one, so it
    // passes the type check, and reading it from address 0 then fails.
    c.push_back({.name = "unreadable_kernel_file_gives_no_container",
                 .args = {"/proc/self/mem", "m.qrv"},
                 .exit_code = 2,
                 .err = message("Error reading file", "/proc/self/mem", "Input/output error")});
    // A failed read of the magic is not final. The result must be the full container for ten
    // bytes, so the failed read may neither lose data nor leave a lasting error behind.
    c.push_back({.name = "failed_magic_read_is_undone_by_the_rewind",
                 .files = {{"t", kTenA}},
                 .args = {"t", "t.qrv"},
                 .out = "     10-->      5  50%  2.00:1  @D@/t\n",
                 .after = {{"t.qrv", kTenAContainer}},
                 .fault = "1 once"});
    // A damaged container keeps its partial output and ends with 1; a read error leaves no out
    // file and ends with 2.
    c.push_back({.name = "persistent_read_error_ends_decompression",
                 .files = {{"c.qrv", kTenAContainer}},
                 .args = {"c.qrv", "out"},
                 .exit_code = 2,
                 .err = message("Error reading file", "@D@/c.qrv", "read error"),
                 .fault = "2 forever"});

    // --- A full disk: message 5 whether the write or the close fails, and no
    // line for the file before it.
    const std::string full =
        message("Cannot write to file2", "/dev/full", "No space left on device");
    // The whole container is only 7 bytes, small enough to wait in a buffer, so the device's error
    // comes to light only when the file is closed.
    c.push_back({.name = "full_disk_seen_at_close",
                 .files = {{"b", "A"}},
                 .args = {"b", "/dev/full"},
                 .exit_code = 1,
                 .err = full});
    c.push_back({.name = "full_disk_seen_at_write",
                 .files = {{"r", random_bytes(20000, 1)}},
                 .args = {"r", "/dev/full"},
                 .exit_code = 1,
                 .err = full});
    c.push_back({.name = "full_disk_while_decompressing",
                 .files = {{"c.qrv", kTenAContainer}},
                 .args = {"c.qrv", "/dev/full"},
                 .exit_code = 1,
                 .err = full});

    // --- A second name that is the input: refused before it is emptied.
    const auto same_file = [&](std::string name, std::vector<std::string> args, std::string shown,
                               std::function<void(const TempDir &)> setup = nullptr) {
        // b must still hold A at the end, as after is empty. sub/x is there only so that the path
        // sub/../b can be resolved. shown is the second name as the message gives it, which can
        // differ from what was typed.
        c.push_back({.name = std::move(name),
                     .files = {{"b", "A"}, {"sub/x", ""}},
                     .args = std::move(args),
                     .exit_code = 1,
                     .err = message("Cannot open file2", shown, "is the input file"),
                     .setup = std::move(setup)});
    };
    // No -f is given, yet the message is not that the file exists: the check against the input
    // file comes first.
    same_file("second_name_is_the_first", {"b", "b"}, "@D@/b");
    same_file("second_name_is_the_first_spelt_otherwise", {"-f", "b", "./sub/../b"},
              "@D@/sub/../b");
    same_file("second_name_is_the_first_absolute", {"b", "@D@/b"}, "@D@/b");
    // The two names have nothing in common, so this can only be caught by comparing the files
    // themselves, not their paths. -f does not lift the refusal.
    same_file("second_name_is_a_hard_link_to_the_first", {"-f", "b", "h"}, "@D@/h",
              [](const TempDir &d) {
                  ASSERT_EQ(0, link((d.path() + "/b").c_str(), (d.path() + "/h").c_str()));
              });
    same_file("second_name_is_a_symbolic_link_to_the_first", {"b", "s"}, "@D@/s",
              [](const TempDir &d) { ASSERT_EQ(0, symlink("b", (d.path() + "/s").c_str())); });

    // --- An existing file2 is replaced only with -f, and only by a whole result.
    c.push_back(
        {.name = "existing_second_file_is_kept_without_force",
         .files = {{"b", "A"}, {"b.qrv", "old contents"}},
         .args = {"b", "b.qrv"},
         .exit_code = 1,
         .err = message("Cannot open file2", "@D@/b.qrv", "File exists; use -f to overwrite")});
    // The shell turns *.txt into both names before the program sees them, and the second would
    // then be taken as the output. The refusal is what saves b.txt.
    c.push_back(
        {.name = "two_names_from_a_shell_wildcard_are_refused",
         .files = {{"a.txt", "A"}, {"b.txt", "B"}},
         .args = {"a.txt", "b.txt"},
         .exit_code = 1,
         .err = message("Cannot open file2", "@D@/b.txt", "File exists; use -f to overwrite")});
    c.push_back({.name = "force_replaces_the_second_file",
                 .files = {{"b", "A"}, {"b.qrv", "old contents"}},
                 .args = {"-F", "b", "b.qrv"},
                 .out = "      1-->      3 -200%  0.33:1  @D@/b\n",
                 .after = {{"b.qrv", kAContainer}}});
    c.push_back({.name = "force_replaces_a_restored_file",
                 .files = {{"c.qrv", kTenAContainer}, {"out", "old contents"}},
                 .args = {"-f", "c.qrv", "out"},
                 .out = "Decompressed @D@/c.qrv\n",
                 .after = {{"out", kTenA}}});
    c.push_back({.name = "device_as_second_file_needs_no_force",
                 .files = {{"b", "A"}},
                 .args = {"b", "/dev/null"},
                 .out = "      1-->      3 -200%  0.33:1  @D@/b\n"});
    // A damaged container never replaces an existing file, -f or not: its
    // partial result is kept only where file2 did not exist.
    c.push_back({.name = "damaged_container_leaves_an_existing_file_as_it_was",
                 .files = {{"c.qrv", "qOrV\x20\xE0"s}, {"out", "old contents"}},
                 .args = {"-f", "c.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull", "@D@/c.qrv",
                                "damaged or incomplete compressed data")});
    // 9,000 zero bytes are 72,000 bits, exactly 8,000 literals of value 0. The byte 20 then gives
    // 8 bits where a literal needs 9, so the damage shows only after much has been decoded, and
    // the old file must survive that too.
    c.push_back(
        {.name = "damaged_container_with_more_than_a_read_leaves_an_existing_file",
         .files = {{"c.qrv", "qOrV"s + std::string(9000, '\0') + "\x20"s}, {"out", "old contents"}},
         .args = {"-f", "c.qrv", "out"},
         .exit_code = 1,
         .err = message("Decompression Unsuccesfull", "@D@/c.qrv",
                        "damaged or incomplete compressed data")});
    // A name at file2 is a name in use, even a symbolic link that leads nowhere.
    c.push_back({.name = "dangling_symbolic_link_at_file2_is_kept_without_force",
                 .files = {{"b", "A"}},
                 .args = {"b", "out"},
                 .exit_code = 1,
                 .err = message("Cannot open file2", "@D@/out", "File exists; use -f to overwrite"),
                 .setup = [](const TempDir &d) {
                     // A check that follows links would find nothing at out. The link itself has
                     // to be seen, or it would be replaced or written through.
                     ASSERT_EQ(0, symlink("nowhere", (d.path() + "/out").c_str()));
                 }});

    // --- Names: ".." is left to the kernel, wildcards count in the last component only.
    c.push_back({.name = "dot_dot_after_a_symbolic_link_is_the_kernel_s",
                 .files = {{"b", "A"}, {"real/sub/x", ""}},
                 .args = {"b", "lnk/../victim.qrv"},
                 .out = "      1-->      3 -200%  0.33:1  @D@/b\n",
                 .after = {{"real/victim.qrv", kAContainer}},
                 .setup = [](const TempDir &d) {
                     // lnk/.. is the parent of real/sub, so the result belongs in real. Folding
                     // the path as text would drop lnk/.. and put victim.qrv beside b.
                     ASSERT_EQ(0, symlink("real/sub", (d.path() + "/lnk").c_str()));
                 }});
    // Taken as a pattern, d?/s would be refused together with a second name, and could also match
    // dx/s. That file holds B, so a mix-up would show in s.qrv.
    c.push_back({.name = "question_mark_in_a_directory_is_a_plain_character",
                 .files = {{"d?/s", "A"}, {"dx/s", "B"}},
                 .args = {"d?/s", "s.qrv"},
                 .out = "      1-->      3 -200%  0.33:1  @D@/d?/s\n",
                 .after = {{"s.qrv", kAContainer}}});
    c.push_back({.name = "star_in_a_file_name_given_after_a_directory",
                 .files = {{"a*b/c.qrv", kAContainer}},
                 .args = {"a*b/c.qrv", "out"},
                 .out = "Decompressed @D@/a*b/c.qrv\n",
                 .after = {{"out", "A"}}});

    // --- Containers joined end to end are restored one after the other.
    c.push_back({.name = "concatenated_containers_are_restored_in_turn",
                 .files = {{"ab.qrv", kAContainer + kTenAContainer + kEmptyContainer}},
                 .args = {"ab.qrv", "out"},
                 .out = "Decompressed @D@/ab.qrv\n",
                 .after = {{"out", "A" + kTenA}}});
    // A magic right after a magic reads as a block that copies from before
    // its start (a literal, then a copy 988 bytes back): damage, and nothing
    // of it is written.
    c.push_back({.name = "a_magic_right_after_a_magic_is_damage",
                 .files = {{"ab.qrv", kAContainer + "qOrV" + kTenAContainer}},
                 .args = {"ab.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull", "@D@/ab.qrv",
                                "damaged or incomplete compressed data"),
                 .after = {{"out", "A"}}});
    // The second magic is read as the first block. Its literal comes before the faulty copy, but
    // out must be empty: not even that byte is written.
    c.push_back({.name = "a_magic_right_after_the_first_magic_is_damage",
                 .files = {{"ab.qrv", "qOrV" + kTenAContainer}},
                 .args = {"ab.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull", "@D@/ab.qrv",
                                "damaged or incomplete compressed data"),
                 .after = {{"out", ""}}});
    // A first block whose first token copies 2 bytes from 1 byte back: from
    // before the block's start.  No block this tool writes does that.
    c.push_back({.name = "first_block_copying_from_before_its_start_is_damage",
                 .files = {{"c.qrv", "qOrV\xC0\x98\x00"s}},
                 .args = {"c.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull", "@D@/c.qrv",
                                "damaged or incomplete compressed data"),
                 .after = {{"out", ""}}});
    // The container in front has already produced an A, one byte back from here. The copy must not
    // reach it, as a joined container starts afresh, so out stays at one A and does not become
    // three.
    c.push_back({.name = "joined_container_copying_from_before_its_start_is_damage",
                 .files = {{"c.qrv", kAContainer + "qOrV\xC0\x98\x00"s}},
                 .args = {"c.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull", "@D@/c.qrv",
                                "damaged or incomplete compressed data"),
                 .after = {{"out", "A"}}});
    c.push_back({.name = "a_magic_without_a_block_after_a_container_is_damage",
                 .files = {{"ab.qrv", kAContainer + "qOrV"}},
                 .args = {"ab.qrv", "out"},
                 .exit_code = 1,
                 .err = message("Decompression Unsuccesfull", "@D@/ab.qrv",
                                "damaged or incomplete compressed data"),
                 .after = {{"out", "A"}}});

    // --- Standard output as file2: the data alone on it, every line on stderr.
    c.push_back({.name = "container_to_standard_output",
                 .files = {{"b", "A"}},
                 .args = {"b", "-"},
                 .out = kAContainer,
                 .err = "      1-->      3 -200%  0.33:1  @D@/b\n"});
    c.push_back({.name = "container_to_standard_output_by_its_device_name",
                 .files = {{"b", "A"}},
                 .args = {"b", "/dev/stdout"},
                 .out = kAContainer,
                 .err = "      1-->      3 -200%  0.33:1  @D@/b\n"});
    c.push_back({.name = "restored_to_standard_output",
                 .files = {{"c.qrv", kTenAContainer}},
                 .args = {"c.qrv", "-"},
                 .out = kTenA,
                 .err = "Decompressed @D@/c.qrv\n"});
    // The marker stands for error output without the banner. With nothing after it, standard error
    // must be empty. Two files match, so the row covers the overall line as well.
    c.push_back({.name = "quiet_prints_no_banner_and_no_lines",
                 .files = {{"b", "A"}, {"c", "B"}},
                 .args = {"-q", "?"},
                 .err = "@NOBANNER@"});
    c.push_back({.name = "quiet_still_shows_messages",
                 .files = {{"b", "A"}},
                 .args = {"-q", "missing", "out"},
                 .exit_code = 2,
                 .err = "@NOBANNER@" +
                        message("Cannot open file1", "@D@/missing", "No such file or directory")});
    return c;
}

// Cases print by name in test listings.
void PrintTo(const CliCase &c, std::ostream *os) {
    *os << c.name;
}

class CliTest : public ::testing::TestWithParam<CliCase> {};

// The directory is recorded after setup, so what setup made counts as part of the starting state
// and needs no mention in after. The checks use EXPECT, so one run shows all its mismatches
// together.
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
        // The fault-injecting build takes the count and the mode as its first two arguments, ahead
        // of the case's own: "2 forever" is split into 2 and forever.
        const std::size_t space = tc.fault.find(' ');
        args = {tc.fault.substr(0, space), tc.fault.substr(space + 1)};
    }
    for (const std::string &arg : tc.args) args.push_back(with_directory(arg, dir.path()));

    const RunResult result = run_program(program, args, dir.path(), 20);
    EXPECT_EQ(tc.exit_code, result.exit_code);
    EXPECT_EQ(with_directory(tc.out, dir.path()), result.out);
    const std::string no_banner = "@NOBANNER@";
    // rfind with position 0 can match only at the start, which makes it a prefix test. Without the
    // marker the banner is expected in front, so table rows leave it out.
    if (tc.err.rfind(no_banner, 0) == 0) {
        EXPECT_EQ(with_directory(tc.err.substr(no_banner.size()), dir.path()), result.err);
    } else {
        EXPECT_EQ(kBanner + with_directory(tc.err, dir.path()), result.err);
    }

    // after is laid over the starting state, so a row lists only files that appear or change. An
    // unexpected file, such as a leftover temporary one, makes the two maps differ.
    Files expected = before;
    for (const auto &[name, contents] : tc.after) expected[name] = contents;
    EXPECT_EQ(expected, dir.files());
}

// The row's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique.
INSTANTIATE_TEST_SUITE_P(Table, CliTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CliCase> &info) {
                             return info.param.name;
                         });

// A directory run that finds a name too long to append to the directory's
// path reports it with its reason and goes on: exit code 2.
TEST(CliLongPath, NameTooLongInADirectoryRunIsReported) {
    TempDir dir;
    std::string deep = dir.path();
    // Each turn adds 201 characters, so the loop ends at 4,000 or fewer, still within what Linux
    // accepts in a call to mkdir. The levels are made one by one, since mkdir creates only the
    // last component.
    while (deep.size() < 3800) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(0, mkdir(deep.c_str(), 0700)) << deep.size();
    }
    const std::string name(255, 'n');  // the longest name a directory entry may have
    std::string ok_name = "short";
    // Written through relative paths: the full name is beyond the kernel's limit.
    ASSERT_EQ(0, chdir(deep.c_str()));
    {
        std::FILE *f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fputs("A", f);
        std::fclose(f);
    }
    {
        std::FILE *f = std::fopen(ok_name.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fclose(f);
    }
    // chdir acts on the whole test process, so it is moved out of this test's tree again. The tool
    // gets its own directory through run_program.
    ASSERT_EQ(0, chdir("/"));
    const RunResult result = run_program(QRVDEMO_PATH, {"."}, deep);
    EXPECT_EQ(2, result.exit_code);
    EXPECT_EQ(kBanner + message("Cannot open file1", deep + "/" + name, "path too long"),
              result.err);
    // The failed name counts as a match, so the overall line appears. Its ratio is 0 / 2, from the
    // one empty file that was compressed.
    EXPECT_EQ("      0-->      2   0%  0.00:1  " + deep +
                  "/short\n\n\tOverall Compression Ratio =  0.0:1\n",
              result.out);
}

// A container that the tool writes with a small /B holds many blocks, most of
// whose end markers fall inside a read: the tool must restore its own output.
TEST(CliRoundTrip, SmallBlocksAcrossReadBoundaries) {
    TempDir dir;
    // Random bytes hardly compress and the run of z compresses well, so the end markers fall at
    // uneven distances in the container. The total is 55,000 bytes.
    const std::string data =
        random_bytes(30000, 7) + std::string(20000, 'z') + random_bytes(5000, 8);
    dir.write("in", data);
    // Three of the sizes are 8,192 and its two neighbours. -b1 gives the most blocks: 55,000 of 3
    // bytes and an empty one of 2, so with the magic the container has 165,006 bytes.
    for (const char *block : {"-b100", "-b1", "-b8191", "-b8k", "-b8193"}) {
        SCOPED_TRACE(block);
        const RunResult packed =
            run_program(QRVDEMO_PATH, {"-f", block, "in", "in.qrv"}, dir.path());
        ASSERT_EQ(0, packed.exit_code) << packed.err;
        const RunResult restored = run_program(QRVDEMO_PATH, {"-f", "in.qrv", "out"}, dir.path());
        ASSERT_EQ(0, restored.exit_code) << restored.err;
        EXPECT_EQ("Decompressed " + dir.path() + "/in.qrv\n", restored.out);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 55,000 bytes of binary
        // data.
        EXPECT_TRUE(dir.read("out") == data);
    }
}

// Runs `script` with /bin/sh in `dir`, "$0" being the tool.
RunResult run_shell(const TempDir &dir, const std::string &script) {
    return run_program("/bin/sh", {"-c", script, QRVDEMO_PATH}, dir.path());
}

// Descriptors 0 to 2 closed at the start: a file the tool opens must not take
// their place.
TEST(CliStandardDescriptors, ClosedStandardInputNamedByDashIsAnError) {
    TempDir dir;
    // exec puts the tool in the shell's place, so it inherits the closed descriptor directly and
    // its exit code is the one returned.
    const RunResult r = run_shell(dir, "exec \"$0\" - out.qrv <&-");
    EXPECT_EQ(2, r.exit_code);
    EXPECT_EQ(kBanner + message("Cannot open file1", "-", "Bad file descriptor"), r.err);
    // Without an input, not even an empty out.qrv may be created. Had a file of the tool's own
    // taken descriptor 0, the dash would have read from that file.
    EXPECT_TRUE(dir.files().empty());
}

TEST(CliStandardDescriptors, ClosedStandardOutputNamedByDashIsAnError) {
    TempDir dir;
    dir.write("b", "A");
    const RunResult r = run_shell(dir, "exec \"$0\" b - >&-");
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(kBanner + message("Cannot open file2", "-", "Bad file descriptor"), r.err);
}

TEST(CliStandardDescriptors, ClosedStandardOutputOrErrorLeavesTheResultClean) {
    for (const char *closing : {">&-", "2>&-"}) {
        SCOPED_TRACE(closing);
        TempDir dir;
        dir.write("b", "A");
        const RunResult r = run_shell(dir, std::string("exec \"$0\" b out.qrv ") + closing);
        EXPECT_EQ(0, r.exit_code) << r.err;
        // A new file gets the lowest free descriptor. If the output received number 1 or 2, the
        // size line or the banner would end up inside the container and this comparison would
        // fail.
        EXPECT_TRUE(dir.read("out.qrv") == kAContainer);
    }
}

// A second name that is the file the standard output was redirected to.
TEST(CliSameFile, StandardOutputRedirectedToFile2IsRefused) {
    for (const char *redirect : {">>", ">"}) {
        SCOPED_TRACE(redirect);
        TempDir dir;
        dir.write("b", "A");
        dir.write("log", "old\n");
        const RunResult r = run_shell(dir, std::string("exec \"$0\" b log ") + redirect + " log");
        EXPECT_EQ(1, r.exit_code);
        EXPECT_EQ(
            kBanner + message("Cannot open file2", dir.path() + "/log", "is the standard output"),
            r.err);
        // With > the shell empties log before the tool starts, so an empty file is expected; with
        // >> the old line must be untouched.
        EXPECT_EQ(std::string(redirect) == ">>" ? "old\n" : "", dir.read("log"));
    }
}

// A current directory that was removed is named as the cause.
TEST(CliNames, RemovedCurrentDirectoryIsNamedAsTheCause) {
    TempDir dir;
    dir.make_dir("gone");
    // The shell removes the directory it stands in, so the relative name b cannot be made
    // absolute, and the message shows it as typed. The exit code is 1, as for a name that is too
    // long.
    const RunResult r = run_shell(dir, "cd gone && rmdir ../gone && exec \"$0\" b out");
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(
        kBanner + message("Cannot open file1", "b", "current directory: No such file or directory"),
        r.err);
}

// A file2 that appears while the result is written is not replaced without
// -f: the existence check at the start is not the last word.
TEST(CliNoReplace, File2AppearingDuringTheRunIsKept) {
    TempDir dir;
    // The tool cannot see the end of its input until the left side exits, which is after out.qrv
    // has been written. The pause gives it time to pass its first check while the name is still
    // free. $? is the status of the pipeline's last command, the tool, and reaches the test
    // through standard output.
    const RunResult r = run_shell(
        dir, "(printf A; sleep 1; echo new > out.qrv) | \"$0\" - out.qrv; echo \"rc=$?\"");
    EXPECT_EQ("rc=1\n", r.out);
    EXPECT_EQ(kBanner + message("Cannot open file2", dir.path() + "/out.qrv",
                                "File exists; use -f to overwrite"),
              r.err);
    EXPECT_EQ((Files{{"out.qrv", "new\n"}}), dir.files());
}

TEST(CliNoReplace, File2AppearingDuringTheRunIsReplacedWithForce) {
    TempDir dir;
    // -q keeps the size line off standard output, so that only the rc line is left to compare.
    const RunResult r = run_shell(
        dir, "(printf A; sleep 1; echo new > out.qrv) | \"$0\" -q -f - out.qrv; echo \"rc=$?\"");
    EXPECT_EQ("rc=0\n", r.out);
    EXPECT_EQ((Files{{"out.qrv", kAContainer}}), dir.files());
}

// ulimit -f: the write fails (message 5) instead of SIGXFSZ killing the run,
// and no temporary file is left.
TEST(CliResourceLimits, FileSizeLimitIsAWriteError) {
    TempDir dir;
    // Written as literals of 9 bits, 300,000 bytes come to about 337,500. Shells count ulimit -f
    // in blocks of 512 or 1,024 bytes, so 200 blocks are 102,400 or 204,800 bytes, and the output
    // passes the limit either way.
    dir.write("r", random_bytes(300000, 3));
    for (const char *threads : {"-j1", "-j4"}) {
        SCOPED_TRACE(threads);
        const RunResult r =
            run_shell(dir, std::string("ulimit -f 200 && exec \"$0\" ") + threads + " r out.qrv");
        EXPECT_EQ(1, r.exit_code);
        EXPECT_EQ(
            kBanner + message("Cannot write to file2", dir.path() + "/out.qrv", "File too large"),
            r.err);
        // random_bytes must return the same bytes for the same arguments, as the input is compared
        // with a second call and not with a stored copy.
        EXPECT_EQ((Files{{"r", random_bytes(300000, 3)}}), dir.files());
    }
}

}  // namespace
}  // namespace qrv_test
