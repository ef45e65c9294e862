// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// options_test.cpp - the option parser as a function: argument vectors to
// settings, or to the usage, help, version or "not enough memory" outcome;
// the usage text; and the names the parser resolves as the directory search
// and the kernel then see them.  Names resolve against a fresh current
// directory that holds a file "name" and a directory "dir", among others.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "tool.h"

namespace qrv_test {
namespace {

using qrvdemo::ParseOutcome;
using qrvdemo::ToolSettings;

// "@D@" stands for the test's directory, "@N@" for the run of 'n' that
// makes the case's argument `fill` bytes long once made absolute.
struct Expected {
    unsigned name_count = 1;
    std::string file1 = "@D@/name";
    std::string file2;
    bool compress_only = false;
    bool measure_speed = false;
    std::int32_t block_size = 2147483647;
    std::uint16_t codec_flags = 0x10;
    std::uint16_t perf_level = 7;
    bool force = false;
    bool quiet = false;
    bool file1_is_stdin = false;
    bool file2_is_stdout = false;
    unsigned threads = 0;
    std::string unresolved;  // with name_unresolvable: the argument as typed
    std::string bad_switch;  // with unknown_switch or bad_switch: the token as typed
};

struct OptionCase {
    std::vector<std::string> args;
    ParseOutcome outcome = ParseOutcome::settings_ready;
    Expected expected = {};
    std::string cwd = {};  // where the parse runs, below the test's directory
    std::size_t fill = 0;  // the absolute length of the argument holding "@N@"
};

std::ostream &operator<<(std::ostream &os, const OptionCase &c) {
    os << "[";
    for (const std::string &a : c.args) os << " '" << a << "'";
    return os << " ]";
}

OptionCase usage(std::vector<std::string> args, Expected expected = {}) {
    return {std::move(args), ParseOutcome::usage, std::move(expected)};
}
// A switch letter that is none, or a switch whose token holds more or other
// than its value: refused, with the token as typed.
OptionCase unknown(std::vector<std::string> args, std::string token, Expected expected = {}) {
    expected.bad_switch = std::move(token);
    return {std::move(args), ParseOutcome::unknown_switch, std::move(expected)};
}
OptionCase bad(std::vector<std::string> args, std::string token, Expected expected = {}) {
    expected.bad_switch = std::move(token);
    return {std::move(args), ParseOutcome::bad_switch, std::move(expected)};
}
OptionCase help(std::vector<std::string> args) {
    return {std::move(args), ParseOutcome::help};
}
OptionCase version(std::vector<std::string> args) {
    return {std::move(args), ParseOutcome::version};
}
// The argument at `culprit` is the one that does not fit.
OptionCase unresolvable(std::vector<std::string> args, std::size_t culprit = 0,
                        std::size_t fill = 0) {
    std::string name = args[culprit];
    return {std::move(args),
            ParseOutcome::name_unresolvable,
            {.unresolved = std::move(name)},
            "",
            fill};
}

const std::vector<OptionCase> kCases = {
    // Defaults and the names.
    {{"name"}},
    {{"NAME"}, ParseOutcome::settings_ready, {.file1 = "@D@/NAME"}},  // not upper-cased
    {{"name", "out"}, ParseOutcome::settings_ready, {.name_count = 2, .file2 = "@D@/out"}},
    {{"name", "-c", "out"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file2 = "@D@/out", .compress_only = true}},
    {{"@D@//name"}},
    {{"name/T"}, ParseOutcome::settings_ready, {.file1 = "@D@/name/T"}},  // one name, no switch
    // "." and repeated separators go; ".." stays for the kernel to resolve.
    {{"./dir/../name"}, ParseOutcome::settings_ready, {.file1 = "@D@/dir/../name"}},
    {{"@D@//./dir/..//name"}, ParseOutcome::settings_ready, {.file1 = "@D@/dir/../name"}},
    {{"dir/.."}, ParseOutcome::settings_ready, {.file1 = "@D@/dir/../*.*", .compress_only = true}},
    {{"name", "../out"}, ParseOutcome::settings_ready, {.name_count = 2, .file2 = "@D@/../out"}},
    // A trailing separator stays, so that the kernel refuses it for a file.
    {{"x//y/./"}, ParseOutcome::settings_ready, {.file1 = "@D@/x/y/"}},
    {{"name/"}, ParseOutcome::settings_ready, {.file1 = "@D@/name/"}},
    {{"name/."}, ParseOutcome::settings_ready, {.file1 = "@D@/name/"}},
    {{"name", "out/"}, ParseOutcome::settings_ready, {.name_count = 2, .file2 = "@D@/out/"}},
    // Switches: cut at '/' and TAB inside a '-' argument, letters without case.
    {{"-c/b8k", "name"}, ParseOutcome::settings_ready, {.compress_only = true, .block_size = 8192}},
    // A token is a letter with exactly its value: "-C-T" is -C with "-T" after it.
    bad({"-C-T", "name"}, "-C-T"),
    bad({"-fc", "name"}, "-fc"),
    bad({"-cf", "name"}, "-cf"),
    // A TAB starts a token of its own, which is not a switch: here a first name,
    // taken as typed.
    {{"-c\t-t", "name"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file1 = "@D@/\t-t", .file2 = "@D@/name", .compress_only = true}},
    {{"-t", "name"}, ParseOutcome::settings_ready, {.measure_speed = true}},
    bad({"-tx", "-cy", "name"}, "-tx"),
    bad({"-T0", "name"}, "-T0"),
    // -f and -q, in either case, alone or joined.
    {{"-f", "name", "out"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file2 = "@D@/out", .force = true}},
    {{"name", "-q"}, ParseOutcome::settings_ready, {.quiet = true}},
    {{"-F/q/C", "name"},
     ParseOutcome::settings_ready,
     {.compress_only = true, .force = true, .quiet = true}},
    bad({"-Q", "-fx", "name"}, "-fx", {.quiet = true}),
    bad({"-hx"}, "-hx"),
    // Help and version: as soon as they are met, names or not.
    help({"-h"}),
    help({"-H", "name"}),
    help({"--help"}),
    help({"--HeLp", "a", "b", "c"}),
    help({"-c/h", "-x"}),
    version({"--version"}),
    version({"name", "--VERSION", "-x"}),
    // An error before them wins; -q met before an error still silences the
    // banner that precedes the usage text.
    unknown({"-q", "-x", "--help"}, "-x", {.quiet = true}),
    unknown({"-q", "--helpx"}, "--helpx", {.quiet = true}),
    unknown({"-q", "--verbose", "name"}, "--verbose", {.quiet = true}),
    unknown({"-q", "-c/--help", "name"}, "/--help",
            {.quiet = true}),  // a long option only as a token of its own
    // A lone "-" is a standard stream: input as the first name, output as the second.
    {{"-"}, ParseOutcome::settings_ready, {.file1 = "-", .file1_is_stdin = true}},
    {{"-", "name"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file1 = "-", .file2 = "@D@/name", .file1_is_stdin = true}},
    {{"name", "-"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file2 = "-", .file2_is_stdout = true}},
    {{"-c", "-", "-"},
     ParseOutcome::settings_ready,
     {.name_count = 2,
      .file1 = "-",
      .file2 = "-",
      .compress_only = true,
      .file1_is_stdin = true,
      .file2_is_stdout = true}},
    // "--" ends the switches: what follows is a name, taken as typed.
    {{"--", "name"}},
    {{"--", "-x", "out"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file1 = "@D@/-x", .file2 = "@D@/out"}},
    {{"-c", "--", "-t"}, ParseOutcome::settings_ready, {.file1 = "@D@/-t", .compress_only = true}},
    {{"name", "--", "--"}, ParseOutcome::settings_ready, {.name_count = 2, .file2 = "@D@/--"}},
    {{"--", "-", "--help"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file1 = "-", .file2 = "@D@/--help", .file1_is_stdin = true}},
    // /P derives the mode until an /M is seen; /M wins whatever its place.
    {{"-p1", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x00, .perf_level = 1}},
    {{"-p2", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x00, .perf_level = 2}},
    {{"-p3", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x08, .perf_level = 3}},
    {{"-p4", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x08, .perf_level = 4}},
    {{"-p5", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x08, .perf_level = 5}},
    {{"-p6", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x10, .perf_level = 6}},
    {{"-p300", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x10, .perf_level = 300}},
    {{"-p65537", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x00, .perf_level = 1}},
    {{"-m0", "-p9", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x00, .perf_level = 9}},
    {{"-p9", "-m1", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x08, .perf_level = 9}},
    {{"-p1", "-p9", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x10, .perf_level = 9}},
    {{"-m1", "-p1", "-m2", "name"},
     ParseOutcome::settings_ready,
     {.codec_flags = 0x10, .perf_level = 1}},
    {{"-m3", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x18}},
    {{"-m8192", "name"},
     ParseOutcome::settings_ready,
     {.codec_flags = 0x00}},  // 65,536 kept to 16 bits
    bad({"-m", "name"}, "-m"),
    bad({"-m2x", "name"}, "-m2x"),
    bad({"-p", "name"}, "-p"),
    bad({"-p+5", "name"}, "-p+5"),
    bad({"-p 5", "name"}, "-p 5"),
    // /J: a thread count from 1 up, the unsigned-long rules, capped at 256;
    // no count, or 0, is no setting.
    {{"-j1", "name"}, ParseOutcome::settings_ready, {.threads = 1}},
    {{"-J16", "name"}, ParseOutcome::settings_ready, {.threads = 16}},
    {{"-c/j3", "name"}, ParseOutcome::settings_ready, {.compress_only = true, .threads = 3}},
    {{"-j8", "-j2", "name"}, ParseOutcome::settings_ready, {.threads = 2}},
    {{"-j100000", "name"}, ParseOutcome::settings_ready, {.threads = 256}},
    bad({"-j", "name"}, "-j"),
    bad({"-j0", "name"}, "-j0"),
    bad({"-j-1", "name"}, "-j-1"),
    bad({"-j2x", "name"}, "-j2x"),
    // /B: digits and an optional K, M or G (binary), in either case; the last
    // /B counts; a size from 1 to 2,147,483,647.
    {{"-b2k", "name"}, ParseOutcome::settings_ready, {.block_size = 2048}},
    {{"-b8K", "name"}, ParseOutcome::settings_ready, {.block_size = 8192}},
    {{"-b1M", "name"}, ParseOutcome::settings_ready, {.block_size = 1048576}},
    {{"-b3m", "name"}, ParseOutcome::settings_ready, {.block_size = 3145728}},
    {{"-b1G", "name"}, ParseOutcome::settings_ready, {.block_size = 1073741824}},
    {{"-b1023M", "name"}, ParseOutcome::settings_ready, {.block_size = 1072693248}},
    bad({"-b2G", "name"}, "-b2G"),  // 2^31 passes the limit
    bad({"-b8kb", "name"}, "-b8kb"),
    bad({"-b8KB", "name"}, "-b8KB"),
    bad({"-b1T", "name"}, "-b1T"),
    bad({"-bK", "name"}, "-bK"),
    {{"-b100", "name"}, ParseOutcome::settings_ready, {.block_size = 100}},
    bad({"-b+5", "name"}, "-b+5"),
    bad({"-b \t12x", "name"}, "-b "),  // the TAB cuts "-b " off
    bad({"-b 12x", "name"}, "-b 12x"),
    bad({"-b12x", "name"}, "-b12x"),
    {{"-b2147483647", "name"}, ParseOutcome::settings_ready, {.block_size = 2147483647}},
    {{"-b2097151k", "name"}, ParseOutcome::settings_ready, {.block_size = 2147482624}},
    {{"-b100", "-b200", "name"}, ParseOutcome::settings_ready, {.block_size = 200}},
    bad({"-b-4294967295", "name"}, "-b-4294967295"),
    // Wildcards and directories: compress only, and no second name.
    {{"*.txt"}, ParseOutcome::settings_ready, {.file1 = "@D@/*.txt", .compress_only = true}},
    {{"n?me"}, ParseOutcome::settings_ready, {.file1 = "@D@/n?me", .compress_only = true}},
    {{"dir"}, ParseOutcome::settings_ready, {.file1 = "@D@/dir/*.*", .compress_only = true}},
    {{"dir/"}, ParseOutcome::settings_ready, {.file1 = "@D@/dir/*.*", .compress_only = true}},
    {{"."}, ParseOutcome::settings_ready, {.file1 = "@D@/*.*", .compress_only = true}},
    {{"/"}, ParseOutcome::settings_ready, {.file1 = "/*.*", .compress_only = true}},
    // Wildcards count in the last component only: a directory part, the
    // current directory's included, holds plain characters.
    {{"d?/s"}, ParseOutcome::settings_ready, {.file1 = "@D@/d?/s"}},
    {{"d?/s", "s.qrv"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file1 = "@D@/d?/s", .file2 = "@D@/s.qrv"}},
    {{"a*b/dir"},
     ParseOutcome::settings_ready,
     {.file1 = "@D@/a*b/dir/*.*", .compress_only = true}},
    {{"name", "out"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file1 = "@D@/w?*/name", .file2 = "@D@/w?*/out"},
     "w?*"},
    {{"d"}, ParseOutcome::settings_ready, {.file1 = "@D@/w?*/d/*.*", .compress_only = true}, "w?*"},
    // Errors of form.
    usage({}),
    usage({"-c"}),
    usage({"-c", "-t", "-b8k"}),
    usage({"a", "b", "c"}),
    unknown({"-x", "name"}, "-x"),
    unknown({"name", "-x"}, "-x"),
    unknown({"-c/", "name"}, "/"),
    unknown({"-c//", "name"}, "/"),
    usage({"", "name"}),
    usage({"name", ""}),
    usage({"*.txt", "out"}),
    usage({"dir", "out"}),
    usage({"dir/", "out"}),
    // /B values that would never end the compression loop, or do not fit.
    bad({"-b", "name"}, "-b"),
    bad({"-bk", "name"}, "-bk"),
    bad({"-b0", "name"}, "-b0"),
    bad({"-b4194304k", "name"}, "-b4194304k"),
    bad({"-b3000000000", "name"}, "-b3000000000"),
    bad({"-b-1", "name"}, "-b-1"),
    bad({"-b99999999999", "name"}, "-b99999999999"),
    bad({"-b2097152k", "name"}, "-b2097152k"),
    bad({"-b100", "-b0", "name"}, "-b0"),
    // The path limit, 4,096 bytes with the terminator, counts ".." as typed.
    // The second name is resolved before a third name makes it a usage error.
    {{"dir/../@N@"}, ParseOutcome::settings_ready, {.file1 = "@D@/dir/../@N@"}, "", 4095},
    {{"name", "dir/../@N@"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file2 = "@D@/dir/../@N@"},
     "",
     4095},
    unresolvable({"dir/../@N@"}, 0, 4096),
    unresolvable({"name", "dir/../@N@"}, 1, 4096),
    unresolvable({std::string(5000, 'n')}),
    {{"-q", "name", std::string(4095, 'n')},  // quiet: no banner before message 2
     ParseOutcome::name_unresolvable,
     {.quiet = true, .unresolved = std::string(4095, 'n')}},
    unresolvable({"name", std::string(4095, 'n'), "third"}, 1),
};

// Replaces "@D@" by the directory and "@N@" by `fill` characters 'n'.
std::string expand(const std::string &text, const std::string &directory, std::size_t fill) {
    std::string result = with_directory(text, directory);
    for (std::size_t at; (at = result.find("@N@")) != std::string::npos;)
        result.replace(at, 3, fill, 'n');
    return result;
}

class OptionsTest : public ::testing::TestWithParam<OptionCase> {
  protected:
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(saved_cwd_, sizeof saved_cwd_));
        dir_.write("name", "x");
        dir_.make_dir("dir");
        dir_.write("d?/s", "x");
        dir_.make_dir("a*b/dir");
        dir_.write("w?*/name", "x");
        dir_.make_dir("w?*/d");
        ASSERT_EQ(0, chdir((dir_.path() + "/" + GetParam().cwd).c_str()));
    }
    void TearDown() override { ASSERT_EQ(0, chdir(saved_cwd_)); }

    TempDir dir_;
    char saved_cwd_[4096] = {};
};

TEST_P(OptionsTest, ParsesToSettingsOrOutcome) {
    const OptionCase &tc = GetParam();
    // The run of 'n' that brings the argument holding "@N@", made absolute,
    // to tc.fill bytes.
    std::size_t fill = 0;
    for (const std::string &a : tc.args) {
        if (a.find("@N@") == std::string::npos) continue;
        const std::string bare = expand(a, dir_.path(), 0);
        const std::size_t absolute =
            bare[0] == '/' ? bare.size() : dir_.path().size() + 1 + bare.size();
        ASSERT_LT(absolute, tc.fill);
        fill = tc.fill - absolute;
    }
    std::vector<std::string> storage = {"qrvdemo"};
    for (const std::string &a : tc.args) storage.push_back(expand(a, dir_.path(), fill));
    std::vector<char *> argv;
    for (std::string &a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::vector<std::string> given = storage;
    ToolSettings settings;
    const ParseOutcome outcome =
        qrvdemo::parse_arguments(static_cast<int>(storage.size()), argv.data(), settings);
    // The arguments are left as given (ps shows them so): neither upper-cased
    // nor cut.
    for (std::size_t i = 0; i < storage.size(); ++i)
        EXPECT_EQ(given[i], std::string(argv[i])) << "argument " << i;
    ASSERT_EQ(tc.outcome, outcome);
    const Expected &e = tc.expected;
    if (outcome == ParseOutcome::unknown_switch || outcome == ParseOutcome::bad_switch) {
        EXPECT_EQ(e.bad_switch, settings.bad_switch);
    }
    // Whatever the outcome, parse_options decides on the banner by this.
    EXPECT_EQ(e.quiet, settings.quiet);
    EXPECT_EQ(e.threads, settings.threads);
    if (outcome == ParseOutcome::name_unresolvable) {
        ASSERT_NE(nullptr, settings.unresolved_name);
        EXPECT_EQ(expand(e.unresolved, dir_.path(), fill), settings.unresolved_name);
    }
    if (outcome != ParseOutcome::settings_ready) return;

    EXPECT_EQ(e.name_count, settings.name_count);
    EXPECT_EQ(expand(e.file1, dir_.path(), fill), settings.file1_path);
    if (e.name_count == 2) {
        EXPECT_EQ(expand(e.file2, dir_.path(), fill), settings.file2_path);
    }
    EXPECT_EQ(e.compress_only, settings.compress_only);
    EXPECT_EQ(e.measure_speed, settings.measure_speed);
    EXPECT_EQ(e.block_size, settings.block_size);
    EXPECT_EQ(e.codec_flags, settings.codec_flags);
    EXPECT_EQ(e.perf_level, settings.perf_level);
    EXPECT_EQ(e.force, settings.force);
    EXPECT_EQ(e.file1_is_stdin, settings.file1_is_stdin);
    EXPECT_EQ(e.file2_is_stdout, settings.file2_is_stdout);
}

INSTANTIATE_TEST_SUITE_P(Table, OptionsTest, ::testing::ValuesIn(kCases));

// The parser keeps no state between calls: a second parse of a fresh vector
// starts from the defaults again.
TEST(OptionsParser, EachCallStartsFromTheDefaults) {
    std::string a0 = "qrvdemo", a1 = "-c/b8k/p1/t/f/q", a2 = "-", a3 = "-";
    char *first[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    ToolSettings settings;
    ASSERT_EQ(ParseOutcome::settings_ready, qrvdemo::parse_arguments(4, first, settings));
    EXPECT_TRUE(settings.compress_only && settings.measure_speed && settings.force &&
                settings.quiet);
    EXPECT_TRUE(settings.file1_is_stdin && settings.file2_is_stdout);
    std::string long_name(5000, 'n');
    char *unresolvable[] = {a0.data(), long_name.data(), nullptr};
    ASSERT_EQ(ParseOutcome::name_unresolvable, qrvdemo::parse_arguments(2, unresolvable, settings));
    std::string b0 = "qrvdemo", b1 = "/y", b2 = "/z";
    char *second[] = {b0.data(), b1.data(), b2.data(), nullptr};
    ASSERT_EQ(ParseOutcome::settings_ready, qrvdemo::parse_arguments(3, second, settings));
    EXPECT_EQ(2u, settings.name_count);
    EXPECT_STREQ("/y", settings.file1_path);
    EXPECT_STREQ("/z", settings.file2_path);
    EXPECT_FALSE(settings.compress_only || settings.measure_speed || settings.force ||
                 settings.quiet);
    EXPECT_FALSE(settings.file1_is_stdin || settings.file2_is_stdout);
    EXPECT_EQ(nullptr, settings.unresolved_name);
    EXPECT_EQ(2147483647, settings.block_size);
    EXPECT_EQ(0x10, settings.codec_flags);
    EXPECT_EQ(7, settings.perf_level);
}

// A directory's pattern must fit the path limit too: a name that resolves
// to 4,091 bytes takes "/*.*" exactly; at 4,092 bytes it does not fit.  The
// ".." components count as typed, so the name is built from them.
TEST(OptionsParser, DirectoryPatternMustFitThePathLimit) {
    TempDir dir;
    char saved_cwd[4096] = {};
    ASSERT_NE(nullptr, getcwd(saved_cwd, sizeof saved_cwd));
    dir.make_dir("dir");
    for (const std::size_t resolved : {std::size_t{4091}, std::size_t{4092}}) {
        SCOPED_TRACE(resolved);
        // dir.path() + "/" + k times "dir/../" + a directory of 1 to 7 'l's.
        const std::size_t room = resolved - dir.path().size() - 1;
        const std::size_t steps = (room - 1) / 7;
        const std::string last(room - 7 * steps, 'l');
        dir.make_dir(last);
        std::string name;
        for (std::size_t i = 0; i < steps; ++i) name += "dir/../";
        name += last;
        ASSERT_EQ(resolved, dir.path().size() + 1 + name.size());

        ASSERT_EQ(0, chdir(dir.path().c_str()));
        std::string a0 = "qrvdemo", a1 = name;
        char *argv[] = {a0.data(), a1.data(), nullptr};
        ToolSettings settings;
        const ParseOutcome outcome = qrvdemo::parse_arguments(2, argv, settings);
        ASSERT_EQ(0, chdir(saved_cwd));
        if (resolved == 4091) {
            ASSERT_EQ(ParseOutcome::settings_ready, outcome);
            EXPECT_EQ(dir.path() + "/" + name + "/*.*", settings.file1_path);
            EXPECT_TRUE(settings.compress_only);
        } else {
            ASSERT_EQ(ParseOutcome::name_unresolvable, outcome);
            ASSERT_NE(nullptr, settings.unresolved_name);
            EXPECT_EQ(name, settings.unresolved_name);
        }
    }
}

// The usage text shows every switch with this host's switch character, '-'.
TEST(OptionsParser, UsageTextShowsTheHostSwitchCharacter) {
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&text, &size);
    ASSERT_NE(nullptr, stream);
    qrvdemo::print_usage(stream);
    ASSERT_EQ(0, std::fclose(stream));
    const std::string printed(text, size);
    std::free(text);
    EXPECT_EQ(qrv_test::kUsage, printed);
}

// --- Names as the directory search and the kernel see them ---------------

// What opening one match gives: its contents, or the errno of the failure.
struct Opened {
    std::string name;
    std::string contents = {};
    int error = 0;
    bool operator==(const Opened &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Opened &o) {
    return os << "{'" << o.name << "', '" << o.contents << "', errno " << o.error << "}";
}

struct SearchCase {
    std::string name;   // the first name, as typed
    std::string file1;  // as parsed; "@D@" stands for the directory
    std::vector<Opened> opened;
};

std::ostream &operator<<(std::ostream &os, const SearchCase &c) {
    return os << "'" << c.name << "'";
}

// "lnk" leads to real/sub, so "lnk/.." is real, not the test's directory.
const std::vector<SearchCase> kSearchCases = {
    {"lnk/../victim.txt", "@D@/lnk/../victim.txt", {{"victim.txt", "real"}}},
    {"lnk/../*.txt", "@D@/lnk/../*.txt", {{"victim.txt", "real"}}},
    // Ordinary files only, symbolic links followed, hidden names skipped, in
    // byte order: 'B' < '_' < 'a' < 'l' < 0xC3.
    {"lnk/../order",
     "@D@/lnk/../order/*.*",
     {{"B", "1"}, {"_x", "2"}, {"a", "3"}, {"link", "3"}, {"\xC3\xA9", "4"}}},
    // A file used as a directory: listed, and refused by the kernel.
    {"name/", "@D@/name/", {{"", "", ENOTDIR}}},
    {"name/x", "@D@/name/x", {{"x", "", ENOTDIR}}},
};

class SearchTest : public ::testing::TestWithParam<SearchCase> {
  protected:
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(saved_cwd_, sizeof saved_cwd_));
        dir_.write("name", "x");
        dir_.write("victim.txt", "top");
        dir_.write("real/victim.txt", "real");
        dir_.make_dir("real/sub");
        ASSERT_EQ(0, symlink("real/sub", (dir_.path() + "/lnk").c_str()));
        for (const auto &[name, contents] : std::vector<std::pair<std::string, std::string>>{
                 {"a", "3"}, {"B", "1"}, {"\xC3\xA9", "4"}, {"_x", "2"}, {".hidden", "5"}}) {
            dir_.write("real/order/" + name, contents);
        }
        dir_.make_dir("real/order/c.d");
        ASSERT_EQ(0, symlink("a", (dir_.path() + "/real/order/link").c_str()));
        ASSERT_EQ(0, symlink("nowhere", (dir_.path() + "/real/order/gone").c_str()));
        ASSERT_EQ(0, chdir(dir_.path().c_str()));
    }
    void TearDown() override { ASSERT_EQ(0, chdir(saved_cwd_)); }

    TempDir dir_;
    char saved_cwd_[4096] = {};
};

TEST_P(SearchTest, ParsedNameOpensWhatTheKernelResolves) {
    const SearchCase &tc = GetParam();
    std::string a0 = "qrvdemo", a1 = tc.name;
    char *argv[] = {a0.data(), a1.data(), nullptr};
    ToolSettings settings;
    ASSERT_EQ(ParseOutcome::settings_ready, qrvdemo::parse_arguments(2, argv, settings));
    ASSERT_EQ(with_directory(tc.file1, dir_.path()), settings.file1_path);

    qrvdemo::FileMatches matches;
    qrvdemo::find_matching_files(settings.file1_path, matches);
    const std::string directory(settings.file1_path,
                                qrvdemo::directory_part_length(settings.file1_path));
    std::vector<Opened> opened;
    for (std::size_t i = 0; i < matches.count; ++i) {
        Opened o{matches.names[i]};
        qrvdemo::InputFile file;
        errno = 0;
        if (!qrvdemo::open_input(file, (directory + o.name).c_str())) {
            o.error = errno;
        } else {
            char buffer[64];
            const std::size_t count = qrvdemo::read_input(file, buffer, sizeof buffer);
            o.contents.assign(buffer, count);
            qrvdemo::close_input(file);
        }
        opened.push_back(o);
    }
    qrvdemo::free_matches(matches);
    EXPECT_EQ(tc.opened, opened);
}

INSTANTIATE_TEST_SUITE_P(Table, SearchTest, ::testing::ValuesIn(kSearchCases));

// The number rules of the switches are those of strtoul, in 32 bits.
TEST(OptionsParser, NumbersFollowTheUnsignedLongRules) {
    const std::vector<std::pair<const char *, std::uint32_t>> numbers = {
        {"", 0},
        {"K", 0},
        {"12", 12},
        {"  \t\n\v\f\r7", 7},
        {"+3", 3},
        {"-1", 4294967295u},
        {"-0", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"99999999999999999999", 4294967295u},
        {"-99999999999", 4294967295u},
        {"007x9", 7},
        {"- 5", 0},
        {"+-5", 0},
    };
    for (const auto &[text, value] : numbers)
        EXPECT_EQ(value, qrvdemo::read_number(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace qrv_test
