// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// command_line_test.cpp - the built qrvdemo on command lines that end before
// any file is read, or that name a file the way only the command line can:
// help and version on the standard output stream with exit code 0, -q
// silencing the banner, the detail line after a name that does not fit, and
// "--" before a name that begins with '-'.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "tool.h"

using namespace std::string_literals;

namespace qrv_test {
namespace {

// In `out` and `err`: "@D@" stands for the directory, "@BANNER@" for the two
// banner lines and "@USAGE@" for the usage text.
struct CommandLineCase {
    std::string name;
    std::vector<std::string> args;
    int exit_code = 0;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;  // written before the run
    std::map<std::string, std::string> after;  // files expected after it
};

void PrintTo(const CommandLineCase &c, std::ostream *os) {
    *os << c.name;
}

std::string message(const char *text) {
    return "\n"s + text + "\n\a";
}

// The usage text as the tool's own code prints it (its exact words are
// pinned by options_test.cpp).
std::string usage_text() {
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&text, &size);
    if (stream == nullptr) return "(no memory stream)";
    qrvdemo::print_usage(stream);
    std::fclose(stream);
    std::string result(text, size);
    std::free(text);
    return result;
}

std::string expand(const std::string &text, const std::string &directory) {
    std::string result = with_directory(text, directory);
    for (const auto &[mark, value] :
         {std::pair{"@BANNER@"s, std::string(kBanner)}, std::pair{"@USAGE@"s, usage_text()}}) {
        for (std::size_t at; (at = result.find(mark)) != std::string::npos;)
            result.replace(at, mark.size(), value);
    }
    return result;
}

const std::string kLongName(5000, 'n');
const std::string kLongSecondName = "x/" + std::string(4100, 'n');

const std::vector<CommandLineCase> kCases = {
    {.name = "help_long_option", .args = {"--help"}, .out = "@USAGE@", .err = "@BANNER@"},
    {.name = "help_letter_in_upper_case", .args = {"-H"}, .out = "@USAGE@", .err = "@BANNER@"},
    {.name = "help_before_too_many_names",
     .args = {"-h", "a", "b", "c"},
     .out = "@USAGE@",
     .err = "@BANNER@"},
    {.name = "quiet_help", .args = {"-q", "--HELP"}, .out = "@USAGE@"},
    {.name = "version", .args = {"--version"}, .out = "qrvdemo 3.1.0\n", .err = "@BANNER@"},
    {.name = "quiet_version", .args = {"-Q", "--version"}, .out = "qrvdemo 3.1.0\n"},
    {.name = "quiet_usage_error",
     .args = {"-q", "-x"},
     .exit_code = 1,
     .err = "qrvdemo: unknown switch -x\n@USAGE@"},
    {.name = "name_too_long_has_a_detail_line",
     .args = {kLongName},
     .exit_code = 1,
     .err =
         "@BANNER@" + message("Cannot open file1") + "qrvdemo: " + kLongName + ": path too long\n"},
    {.name = "second_name_too_long_has_a_detail_line",
     .args = {"b", kLongSecondName},
     .exit_code = 1,
     .err = "@BANNER@" + message("Cannot open file2") + "qrvdemo: " + kLongSecondName +
            ": path too long\n"},
    {.name = "quiet_name_too_long",
     .args = {"-q", kLongName},
     .exit_code = 1,
     .err = message("Cannot open file1") + "qrvdemo: " + kLongName + ": path too long\n"},
    {.name = "double_dash_before_a_name_beginning_with_dash",
     .args = {"--", "-x", "out"},
     .out = "      1-->      3 -200%  0.33:1  @D@/-x\n",
     .err = "@BANNER@",
     .files = {{"-x", "A"}},
     .after = {{"-x", "A"}, {"out", "qOrV\x20\xE0\x00"s}}},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ExitCodeAndOutput) {
    const CommandLineCase &tc = GetParam();
    TempDir dir;
    for (const auto &[name, contents] : tc.files) dir.write(name, contents);
    const RunResult result = run_program(QRVDEMO_PATH, tc.args, dir.path(), 20);
    EXPECT_EQ(tc.exit_code, result.exit_code);
    EXPECT_EQ(expand(tc.out, dir.path()), result.out);
    EXPECT_EQ(expand(tc.err, dir.path()), result.err);
    EXPECT_EQ(tc.after.empty() ? tc.files : tc.after, dir.files());
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandLineCase> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace qrv_test
