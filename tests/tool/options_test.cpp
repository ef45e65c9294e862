// options_test.cpp - the option parser as a function: argument vectors to
// settings, or to the usage or "not enough memory" outcome.  Names resolve
// against a fresh current directory that holds a file "name" and a
// directory "dir".
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "tool.h"

namespace qrv_test {
namespace {

using qrvdemo::ParseOutcome;
using qrvdemo::ToolSettings;

struct Expected {
    unsigned name_count = 1;
    std::string file1 = "@D@/name";
    std::string file2;
    bool compress_only = false;
    bool measure_speed = false;
    std::int32_t block_size = 2147483647;
    std::uint16_t codec_flags = 0x10;
    std::uint16_t perf_level = 7;
};

struct OptionCase {
    std::vector<std::string> args;
    ParseOutcome outcome = ParseOutcome::settings_ready;
    Expected expected = {};
};

std::ostream &operator<<(std::ostream &os, const OptionCase &c) {
    os << "[";
    for (const std::string &a : c.args) os << " '" << a << "'";
    return os << " ]";
}

OptionCase usage(std::vector<std::string> args) { return {std::move(args), ParseOutcome::usage}; }
OptionCase unresolvable(std::vector<std::string> args) {
    return {std::move(args), ParseOutcome::name_unresolvable};
}

const std::vector<OptionCase> kCases = {
    // Defaults and the names.
    {{"name"}},
    {{"NAME"}, ParseOutcome::settings_ready, {.file1 = "@D@/NAME"}},  // not upper-cased
    {{"name", "out"}, ParseOutcome::settings_ready, {.name_count = 2, .file2 = "@D@/out"}},
    {{"name", "-c", "out"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file2 = "@D@/out", .compress_only = true}},
    {{"./dir/../name"}},
    {{"@D@//name"}},
    {{"x//y/./"}, ParseOutcome::settings_ready, {.file1 = "@D@/x/y"}},
    {{"name/T"}, ParseOutcome::settings_ready, {.file1 = "@D@/name/T"}},  // one name, no switch
    // Switches: cut at '/' and TAB inside a '-' argument, letters without case.
    {{"-c/b8k", "name"}, ParseOutcome::settings_ready, {.compress_only = true, .block_size = 8192}},
    {{"-C-T", "name"}, ParseOutcome::settings_ready, {.compress_only = true}},
    // A TAB starts a token of its own, which is not a switch: here a first name.
    {{"-c\t-t", "name"},
     ParseOutcome::settings_ready,
     {.name_count = 2, .file1 = "@D@/\t-T", .file2 = "@D@/name", .compress_only = true}},
    {{"-t", "name"}, ParseOutcome::settings_ready, {.measure_speed = true}},
    {{"-tx", "-cy", "name"}, ParseOutcome::settings_ready, {.compress_only = true, .measure_speed = true}},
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
    {{"-m1", "-p1", "-m2", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x10, .perf_level = 1}},
    {{"-m3", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x18}},
    {{"-m8192", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x00}},  // 65,536 kept to 16 bits
    {{"-m", "name"}, ParseOutcome::settings_ready, {.codec_flags = 0x00}},
    // /B: the unsigned-long rules, K multiplies, the last /B counts.
    {{"-b2k", "name"}, ParseOutcome::settings_ready, {.block_size = 2048}},
    {{"-b8K", "name"}, ParseOutcome::settings_ready, {.block_size = 8192}},
    {{"-b8kb", "name"}, ParseOutcome::settings_ready, {.block_size = 8}},
    {{"-b100", "name"}, ParseOutcome::settings_ready, {.block_size = 100}},
    {{"-b+5", "name"}, ParseOutcome::settings_ready, {.block_size = 5}},
    {{"-b \t12x", "name"}, ParseOutcome::usage},  // the TAB cuts "-B " off: no digits
    {{"-b 12x", "name"}, ParseOutcome::settings_ready, {.block_size = 12}},
    {{"-b2147483647", "name"}, ParseOutcome::settings_ready, {.block_size = 2147483647}},
    {{"-b2097151k", "name"}, ParseOutcome::settings_ready, {.block_size = 2147482624}},
    {{"-b100", "-b200", "name"}, ParseOutcome::settings_ready, {.block_size = 200}},
    {{"-b-4294967295", "name"}, ParseOutcome::settings_ready, {.block_size = 1}},
    // Wildcards and directories: compress only, and no second name.
    {{"*.txt"}, ParseOutcome::settings_ready, {.file1 = "@D@/*.txt", .compress_only = true}},
    {{"n?me"}, ParseOutcome::settings_ready, {.file1 = "@D@/n?me", .compress_only = true}},
    {{"dir"}, ParseOutcome::settings_ready, {.file1 = "@D@/dir/*.*", .compress_only = true}},
    {{"dir/"}, ParseOutcome::settings_ready, {.file1 = "@D@/dir/*.*", .compress_only = true}},
    {{"."}, ParseOutcome::settings_ready, {.file1 = "@D@/*.*", .compress_only = true}},
    {{"/"}, ParseOutcome::settings_ready, {.file1 = "/*.*", .compress_only = true}},
    // Errors of form.
    usage({}),
    usage({"-c"}),
    usage({"-c", "-t", "-b8k"}),
    usage({"a", "b", "c"}),
    usage({"-x", "name"}),
    usage({"name", "-x"}),
    usage({"-", "name"}),
    usage({"--", "name"}),
    usage({"-c/", "name"}),
    usage({"-c//", "name"}),
    usage({"", "name"}),
    usage({"name", ""}),
    usage({"*.txt", "out"}),
    usage({"dir", "out"}),
    usage({"dir/", "out"}),
    // /B values that would never end the compression loop.
    usage({"-b", "name"}),
    usage({"-bk", "name"}),
    usage({"-b0", "name"}),
    usage({"-b4194304k", "name"}),
    usage({"-b3000000000", "name"}),
    usage({"-b-1", "name"}),
    usage({"-b99999999999", "name"}),  // saturates to 4,294,967,295, which is -1
    usage({"-b2097152k", "name"}),     // 2^31 wraps into the sign bit
    usage({"-b100", "-b0", "name"}),
    // Names that do not fit the path limit; the second is resolved before a
    // third name makes it a usage error.
    unresolvable({std::string(5000, 'n')}),
    unresolvable({"name", std::string(4095, 'n')}),
    unresolvable({"name", std::string(4095, 'n'), "third"}),
};

class OptionsTest : public ::testing::TestWithParam<OptionCase> {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(saved_cwd_, sizeof saved_cwd_));
        dir_.write("name", "x");
        dir_.make_dir("dir");
        ASSERT_EQ(0, chdir(dir_.path().c_str()));
    }
    void TearDown() override { ASSERT_EQ(0, chdir(saved_cwd_)); }

    TempDir dir_;
    char saved_cwd_[4096] = {};
};

TEST_P(OptionsTest, ParsesToSettingsOrOutcome) {
    const OptionCase &tc = GetParam();
    std::vector<std::string> storage = {"qrvdemo"};
    for (const std::string &a : tc.args) storage.push_back(with_directory(a, dir_.path()));
    std::vector<char *> argv;
    for (std::string &a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    ToolSettings settings;
    const ParseOutcome outcome = qrvdemo::parse_arguments(static_cast<int>(storage.size()), argv.data(), settings);
    ASSERT_EQ(tc.outcome, outcome);
    if (outcome != ParseOutcome::settings_ready) return;

    const Expected &e = tc.expected;
    EXPECT_EQ(e.name_count, settings.name_count);
    EXPECT_EQ(with_directory(e.file1, dir_.path()), settings.file1_path);
    if (e.name_count == 2) {
        EXPECT_EQ(with_directory(e.file2, dir_.path()), settings.file2_path);
    }
    EXPECT_EQ(e.compress_only, settings.compress_only);
    EXPECT_EQ(e.measure_speed, settings.measure_speed);
    EXPECT_EQ(e.block_size, settings.block_size);
    EXPECT_EQ(e.codec_flags, settings.codec_flags);
    EXPECT_EQ(e.perf_level, settings.perf_level);
}

INSTANTIATE_TEST_SUITE_P(Table, OptionsTest, ::testing::ValuesIn(kCases));

// The parser keeps no state between calls: a second parse of a fresh vector
// starts from the defaults again.
TEST(OptionsParser, EachCallStartsFromTheDefaults) {
    std::string a0 = "qrvdemo", a1 = "-c/b8k/p1/t", a2 = "/x";
    char *first[] = {a0.data(), a1.data(), a2.data(), nullptr};
    ToolSettings settings;
    ASSERT_EQ(ParseOutcome::settings_ready, qrvdemo::parse_arguments(3, first, settings));
    EXPECT_TRUE(settings.compress_only && settings.measure_speed);
    std::string b0 = "qrvdemo", b1 = "/y";
    char *second[] = {b0.data(), b1.data(), nullptr};
    ASSERT_EQ(ParseOutcome::settings_ready, qrvdemo::parse_arguments(2, second, settings));
    EXPECT_EQ(1u, settings.name_count);
    EXPECT_STREQ("/y", settings.file1_path);
    EXPECT_FALSE(settings.compress_only || settings.measure_speed);
    EXPECT_EQ(2147483647, settings.block_size);
    EXPECT_EQ(0x10, settings.codec_flags);
    EXPECT_EQ(7, settings.perf_level);
}

// The number rules of the switches are those of strtoul, in 32 bits.
TEST(OptionsParser, NumbersFollowTheUnsignedLongRules) {
    const std::vector<std::pair<const char *, std::uint32_t>> numbers = {
        {"", 0},          {"K", 0},
        {"12", 12},       {"  \t\n\v\f\r7", 7},
        {"+3", 3},        {"-1", 4294967295u},
        {"-0", 0},        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"99999999999999999999", 4294967295u},
        {"-99999999999", 4294967295u},
        {"007x9", 7},     {"- 5", 0},
        {"+-5", 0},
    };
    for (const auto &[text, value] : numbers) EXPECT_EQ(value, qrvdemo::read_number(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace qrv_test
