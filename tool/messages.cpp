// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// messages.cpp - the message table: every error the tool reports is one of
// these texts, printed by report_message.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tool.h"

namespace qrvdemo {

namespace {

// Indices 6 to 8 are reserved and never printed.
constexpr const char *kMessageTable[] = {
    "Cannot open file1",
    "Cannot open file2",
    "Not enough memory",
    "Error reading file",
    "File2 must be specified for decompression",
    "Cannot write to file2",
    "",
    "",
    "",
    "Decompression Unsuccesfull",
};

// Who speaks, and whether the table's own lines are printed (qrvdemo) or
// left out, so that every problem is the one line of report_detail (qrv).
const char *message_program = "qrvdemo";
bool message_table_lines = true;

}  // namespace

void use_one_line_messages(const char *program) {
    message_program = program;
    message_table_lines = false;
}

const char *message_text(std::uint16_t index) {
    return index < sizeof kMessageTable / sizeof kMessageTable[0] ? kMessageTable[index] : "";
}

void report_message(std::uint16_t index, int keep_going) {
    if (message_table_lines) {
        std::fprintf(stderr, "\n%s\n\a", message_text(index));
    } else if (keep_going == 0) {
        // No detail line follows a fatal message.
        std::fprintf(stderr, "%s: %s\n", message_program, message_text(index));
    }
    if (keep_going == 0) std::exit(1);
}

int standard_output_status(int status) {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    report_detail("standard output", errno != 0 ? std::strerror(errno) : "write error");
    return 1;
}

void report_detail(const char *name, const char *reason) {
    std::fprintf(stderr, "%s: %s: %s\n", message_program, name, reason);
}

}  // namespace qrvdemo
