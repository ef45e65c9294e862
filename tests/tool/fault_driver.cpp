// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fault_driver.cpp - qrvdemo with a failing disk: the same program, with the
// platform's read function replaced so that one read of the input fails, or
// every read from it on.
//
//   qrvdemo_fault N once|forever|grow|shrink [qrvdemo arguments...]
//
// Reads are counted over the whole run from 1 (the magic test of a file is a
// read).  A failing read delivers no bytes and sets the error indicator.
// With grow or shrink read N does not fail: just before it, the file being
// read gets three more bytes, or is cut to half its size, as another
// program writing it would do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"
#include "tool.h"

namespace {

unsigned long failing_read = 0;
bool fail_forever = false;
int resize = 0;  // 1 grow, -1 shrink
unsigned long reads_so_far = 0;

// Changes the size of the file behind `stream` through another descriptor.
void change_size(std::FILE *stream) {
    const std::string path = "/proc/self/fd/" + std::to_string(fileno(stream));
    struct stat info;
    if (fstat(fileno(stream), &info) != 0) return;
    if (resize > 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || write(fd, "BBB", 3) != 3) std::abort();
        close(fd);
    } else if (truncate(path.c_str(), info.st_size / 2) != 0) {
        std::abort();
    }
}

std::size_t faulty_read(std::FILE *stream, void *buffer, std::size_t size, bool *failed) {
    ++reads_so_far;
    if (resize != 0) {
        if (reads_so_far == failing_read) change_size(stream);
    } else if (reads_so_far == failing_read || (fail_forever && reads_so_far > failing_read)) {
        *failed = true;
        return 0;
    }
    const std::size_t count = std::fread(buffer, 1, size, stream);
    *failed = std::ferror(stream) != 0;
    return count;
}

}  // namespace

int main(int argc, char **argv) {
    const auto mode_is = [&](const char *mode) { return std::strcmp(argv[2], mode) == 0; };
    if (argc < 3 ||
        !(mode_is("once") || mode_is("forever") || mode_is("grow") || mode_is("shrink"))) {
        std::fputs("usage: qrvdemo_fault N once|forever|grow|shrink [arguments...]\n", stderr);
        return 2;
    }
    failing_read = std::strtoul(argv[1], nullptr, 10);
    fail_forever = mode_is("forever");
    resize = mode_is("grow") ? 1 : mode_is("shrink") ? -1 : 0;
    qrvdemo::set_read_function(faulty_read);
    argv[2] = argv[0];
    return qrvdemo::run_tool(argc - 2, argv + 2);
}
