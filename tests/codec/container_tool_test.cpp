// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The library's container against qrvdemo itself.  Writing: for the same
// data, -p (without -m, so the tool takes its mode for the level) and -b,
// qrv_write_container gives the file the tool writes.  Reading: for every
// case of container_cases.h the tool restores what qrv_read_container does,
// with the same verdict (exit code 0 for QRV_OK; message 9 for damage, the
// output it keeps being what the library delivers, or for a member that
// copies from before its start a part of it; a file that is not a container
// gets compressed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_cases.h"
#include "qrvlib.h"
#include "run_program.h"

namespace qrv_test {
namespace {

using qrv_container_test::container_cases;
using qrv_container_test::text;

TEST(ContainerTool, WriteIsTheToolsFile) {
    struct Case {
        std::size_t size;
        unsigned level;          // -p, no -m
        std::size_t block_size;  // 0: no -b
    };
    const Case cases[] = {{0, 7, 0},        {1, 0, 0},       {9000, 0, 0},    {9000, 2, 0},
                          {9000, 3, 0},     {9000, 5, 0},    {9000, 6, 0},    {30000, 255, 0},
                          {30000, 1, 4096}, {5000, 4, 1000}, {20000, 7, 8192}};
    for (const Case &c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " -p" + std::to_string(c.level) + " -b" +
                     std::to_string(c.block_size));
        const std::string data = text(c.size, 6);
        TempDir dir;
        dir.write("in", data);
        std::vector<std::string> args = {"-q", "-f", "-p" + std::to_string(c.level)};
        if (c.block_size != 0) args.push_back("-b" + std::to_string(c.block_size));
        args.insert(args.end(), {dir.path() + "/in", dir.path() + "/out"});
        const RunResult run = run_program(QRVDEMO_PATH, args, dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;

        std::vector<unsigned char> work(qrv_work_area_size());
        qrv_parameters p = QRV_PARAMETERS_DEFAULT;
        p.level = c.level;
        p.block_size = c.block_size;
        std::string file(qrv_compress_bound(c.size, c.block_size) + QRV_CONTAINER_MAGIC_SIZE, '\0');
        std::size_t size = 0;
        ASSERT_EQ(qrv_write_container(data.data(), data.size(), file.data(), file.size(), &size, &p,
                                      work.data(), work.size()),
                  QRV_OK);
        file.resize(size);
        EXPECT_TRUE(dir.read("out") == file)
            << "tool " << dir.read("out").size() << ", library " << file.size();
        if (c.block_size == 0 && c.size != 0) {
            // qrv_compress is the same stream.
            std::string stream(qrv_compress_bound(c.size, 0), '\0');
            ASSERT_EQ(qrv_compress(data.data(), data.size(), stream.data(), stream.size(), &size,
                                   c.level, work.data(), work.size()),
                      QRV_OK);
            stream.resize(size);
            EXPECT_TRUE("qOrV" + stream == file);
        }
    }
}

TEST(ContainerTool, ReadGivesTheToolsResult) {
    for (const auto &c : container_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("in", c.file);
        const RunResult run = run_program(
            QRVDEMO_PATH, {"-q", "-f", dir.path() + "/in", dir.path() + "/out"}, dir.path());
        std::vector<unsigned char> work(qrv_work_area_size());
        std::string output(4 * c.file.size() + 100000, '\0');
        std::size_t size = 0;
        const int result = qrv_read_container(c.file.data(), c.file.size(), output.data(),
                                              output.size(), &size, work.data(), work.size());
        output.resize(size);
        ASSERT_EQ(result, c.verdict) << qrv_error_text(result);
        if (result == QRV_ERROR_NOT_CONTAINER) {
            // The tool compresses it instead.
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(qrv_is_container(c.file.data(), c.file.size()), 0);
            continue;
        }
        if (result == QRV_OK) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
        } else {
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_NE(run.err.find("damaged or incomplete"), std::string::npos) << run.err;
        }
        const std::string kept = dir.read("out");
        if (c.verdict == QRV_ERROR_DAMAGED) {
            // The tool checks a member's first block a read ahead of its
            // decoder and keeps the output before that read; the library
            // stops just before the copy that reaches back.
            EXPECT_TRUE(output.compare(0, kept.size(), kept) == 0)
                << "tool " << kept.size() << ", library " << output.size();
        } else {
            EXPECT_TRUE(kept == output) << "tool " << kept.size() << ", library " << output.size();
        }
    }
}

}  // namespace
}  // namespace qrv_test
