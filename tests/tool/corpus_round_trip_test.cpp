// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// corpus_round_trip_test.cpp - every corpus file through the tool and back:
// compressed into a container with a block size, level and mode, restored
// from it, equal byte for byte.  The corpus directory comes from CTest's
// fixture that builds it (QRV_TOOL_CORPUS_DIR).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"

namespace qrv_test {
namespace {

// One run of the tool: the switches go before the two file names, and the label ends the test
// name, so it may hold only letters, digits and underscores and must be unique for its file.
struct RoundTrip {
    const char *file;
    std::vector<std::string> switches;
    const char *label;
};

// Six files with four block sizes give 24 cases, and two files with seven settings add 14, so 38
// in all.
std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> r;
    const char *files[] = {"text.txt", "source.tar", "binary.so",
                           "xml.xml",  "random.bin", "zeros.bin"};
    // The empty switch list leaves the tool at its defaults.
    const std::pair<std::vector<std::string>, const char *> block_sizes[] = {
        {{}, "one_block"}, {{"-b100"}, "b100"}, {{"-b8k"}, "b8k"}, {{"-b1000000"}, "b1000000"}};
    for (const char *file : files) {
        for (const auto &[switches, label] : block_sizes) r.push_back({file, switches, label});
    }
    // Levels and modes at their ends, on text and machine code.
    const std::pair<std::vector<std::string>, const char *> settings[] = {
        {{"-p0", "-m0"}, "p0_m0"},     {{"-p0", "-m2"}, "p0_m2"},     {{"-p255", "-m0"}, "p255_m0"},
        {{"-p255", "-m1"}, "p255_m1"}, {{"-p255", "-m2"}, "p255_m2"}, {{"-m1"}, "m1"},
        {{"-p3/b8k"}, "p3_b8k"},
    };
    for (const char *file : {"text.txt", "binary.so"}) {
        for (const auto &[switches, label] : settings) r.push_back({file, switches, label});
    }
    return r;
}

// GoogleTest takes no dots in a test name, so text.txt with label b8k becomes text_txt_b8k.
std::string test_name(const ::testing::TestParamInfo<RoundTrip> &info) {
    std::string name = info.param.file;
    for (char &c : name) {
        if (c == '.') c = '_';
    }
    return name + "_" + info.param.label;
}

// Cases print by name in test listings.
void PrintTo(const RoundTrip &c, std::ostream *os) {
    *os << c.file << " " << c.label;
}

class CorpusRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CorpusRoundTrip, RestoredFileEqualsTheOriginal) {
    const RoundTrip &tc = GetParam();
    const std::string original = std::string(QRV_TOOL_CORPUS_DIR) + "/" + tc.file;
    struct stat info;
    if (stat(original.c_str(), &info) != 0) GTEST_SKIP() << "no corpus file " << original;

    TempDir dir;
    // The input is named by its corpus path, while c.qrv is relative and so lands in the temporary
    // directory the tool runs in.
    std::vector<std::string> args = tc.switches;
    args.push_back(original);
    args.push_back("c.qrv");
    const RunResult packed = run_program(QRVDEMO_PATH, args, dir.path(), 250);
    ASSERT_EQ(0, packed.exit_code) << packed.err;
    char size[32];
    // The width of seven is a minimum: 10 bytes print as five spaces, 10 and the arrow, and longer
    // numbers widen the field. Finding this at position 0 means the output starts with it.
    std::snprintf(size, sizeof size, "%7lld-->", static_cast<long long>(info.st_size));
    EXPECT_EQ(0u, packed.out.find(size)) << packed.out;
    // The 3 counts the two spaces before the path and the newline after it.
    EXPECT_EQ("  " + original + "\n", packed.out.substr(packed.out.size() - original.size() - 3));

    // No switches are repeated here, so the container alone must be enough to restore the data.
    const RunResult restored = run_program(QRVDEMO_PATH, {"c.qrv", "restored"}, dir.path(), 250);
    ASSERT_EQ(0, restored.exit_code) << restored.err;
    EXPECT_EQ("Decompressed " + dir.path() + "/c.qrv\n", restored.out);

    const std::string expected = read_file(original);
    const std::string actual = dir.read("restored");
    ASSERT_EQ(expected.size(), actual.size());
    // Compared as a bool so that a mismatch does not print both files whole.
    EXPECT_TRUE(expected == actual) << "restored bytes differ";
}

// The cases are built at registration, before any corpus file is looked for; a missing one skips
// only its own tests.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTrip, ::testing::ValuesIn(round_trips()), test_name);

}  // namespace
}  // namespace qrv_test
