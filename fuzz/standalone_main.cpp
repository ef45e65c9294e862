// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// standalone_main.cpp - runs a fuzz target over files, without libFuzzer.
//
// Each argument is a file or a directory of files; every file is handed to
// LLVMFuzzerTestOneInput once.  Used to replay a corpus or a crash with any
// compiler, and for the coverage build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void run_file(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
    size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto &entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (!entry.is_regular_file()) continue;
                run_file(entry.path());
                ++files;
            }
        } else {
            run_file(arg);
            ++files;
        }
    }
    std::printf("ran %zu inputs\n", files);
    return 0;
}
