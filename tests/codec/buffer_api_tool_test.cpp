// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv_compress_buffer against qrvdemo itself: for the same data, block size
// (-b), level (-p) and mode (-m), the helper's stream is the container the
// tool writes, after its 4-byte magic.  The tool's own loop decides where its
// blocks end (an empty block after a length that the block size divides).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qrvlib.h"
#include "run_program.h"

namespace qrv_test {
namespace {

// Numbered lines whose numbers wrap at 97, so the text repeats every 4,452 bytes (10 lines of 45
// and 87 of 46) and longer inputs hold distant matches as well as near ones. The final cut may
// fall inside a line; n = 0 gives an empty string.
std::string text(std::size_t n) {
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i % 97) + ": a helper writes what the tool writes\n";
    s.resize(n);
    return s;
}

std::string helper_stream(const std::string &data, std::size_t block_size, unsigned level,
                          unsigned flags) {
    std::vector<unsigned char> work(CODEC_WORK_AREA_SIZE);
    // Room for the bound of this length and block size; the resize below cuts it to the size
    // reported.
    std::string stream(qrv_compress_bound(data.size(), block_size), '\0');
    std::size_t size = 0;
    const int result = qrv_compress_buffer(data.data(), data.size(), stream.data(), stream.size(),
                                           &size, block_size, level, flags, work.data());
    // EXPECT, because ASSERT's bare return does not compile in a function that returns a string.
    // After a failure the caller still gets a stream to compare.
    EXPECT_EQ(result, QRV_OK);
    stream.resize(size);
    return stream;
}

TEST(BufferApiTool, StreamIsWhatTheToolWrites) {
    struct Case {
        std::size_t size;
        std::size_t block_size;  // 0: no -b
        unsigned level, mode;
    };
    // Lengths on and beside block edges: 1000 by 100 divides evenly, 1001 leaves a block of one
    // byte, and 5000 by 1 makes every data block a single byte.
    const Case cases[] = {
        {0, 0, 7, 2},        {1, 0, 7, 2},        {8192, 0, 7, 2},     {8193, 0, 0, 0},
        {100000, 0, 255, 1}, {0, 100, 7, 2},      {100, 100, 7, 2},    {1000, 100, 3, 1},
        {1001, 100, 7, 2},   {20000, 8192, 7, 2}, {16384, 8192, 0, 0}, {70000, 65536, 255, 2},
        {5000, 1, 7, 2},
    };
    const std::string random = random_bytes(30000, 11);
    for (const Case &c : cases) {
        for (bool use_random : {false, true}) {
            // substr would silently stop at 30,000 bytes, so the 70,000 and 100,000 cases run on
            // text only.
            if (use_random && c.size > random.size()) continue;
            const std::string data = use_random ? random.substr(0, c.size) : text(c.size);
            SCOPED_TRACE("size " + std::to_string(c.size) + " block " +
                         std::to_string(c.block_size) + " level " + std::to_string(c.level) +
                         " mode " + std::to_string(c.mode) + (use_random ? " random" : " text"));
            TempDir dir;
            dir.write("in", data);
            std::vector<std::string> args = {"-q", "-f", "-p" + std::to_string(c.level),
                                             "-m" + std::to_string(c.mode)};
            // Without -b the tool uses its own default, and the helper is passed 0 for the same
            // case.
            if (c.block_size != 0) args.push_back("-b" + std::to_string(c.block_size));
            args.insert(args.end(), {dir.path() + "/in", dir.path() + "/out"});
            const RunResult run = run_program(QRVDEMO_PATH, args, dir.path());
            ASSERT_EQ(run.exit_code, 0) << run.err;
            const std::string container = dir.read("out");
            // Must come before substr(4), which throws on a shorter string.
            ASSERT_GE(container.size(), 4u);
            ASSERT_EQ(container.substr(0, 4), "qOrV");
            const unsigned flags = c.mode == 2 ? CODEC_MODE_2 : c.mode == 1 ? CODEC_MODE_1 : 0;
            // Comparing inside EXPECT_TRUE keeps two binary streams out of the failure message.
            EXPECT_TRUE(container.substr(4) == helper_stream(data, c.block_size, c.level, flags))
                << "tool " << container.size() - 4 << " bytes";
        }
    }
}

}  // namespace
}  // namespace qrv_test
