// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fault_driver.cpp - qrvdemo with a failing disk: the same program, with the
// platform's read function replaced so that one read of the input fails, or
// every read from it on.
//
//   qrvdemo_fault N once|forever [qrvdemo arguments...]
//
// Reads are counted over the whole run from 1 (the magic test of a file is a
// read).  A failing read delivers no bytes and sets the error indicator.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "tool.h"

namespace {

unsigned long failing_read = 0;
bool fail_forever = false;
unsigned long reads_so_far = 0;

std::size_t faulty_read(std::FILE *stream, void *buffer, std::size_t size, bool *failed) {
    ++reads_so_far;
    if (reads_so_far == failing_read || (fail_forever && reads_so_far > failing_read)) {
        *failed = true;
        return 0;
    }
    const std::size_t count = std::fread(buffer, 1, size, stream);
    *failed = std::ferror(stream) != 0;
    return count;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (std::strcmp(argv[2], "once") != 0 && std::strcmp(argv[2], "forever") != 0)) {
        std::fputs("usage: qrvdemo_fault N once|forever [arguments...]\n", stderr);
        return 2;
    }
    failing_read = std::strtoul(argv[1], nullptr, 10);
    fail_forever = std::strcmp(argv[2], "forever") == 0;
    qrvdemo::set_read_function(faulty_read);
    argv[2] = argv[0];
    return qrvdemo::run_tool(argc - 2, argv + 2);
}
