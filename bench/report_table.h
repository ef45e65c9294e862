// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// report_table.h - a table of text cells printed aligned for a terminal or as markdown.
#ifndef QRV_BENCH_REPORT_TABLE_H
#define QRV_BENCH_REPORT_TABLE_H

#include <cstdio>
#include <string>
#include <vector>

struct ReportTable {
    std::string title;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    // The first left_columns columns hold names and are left-aligned; the others hold
    // figures and are right-aligned.
    size_t left_columns = 1;
};

// Columns padded to their widest cell, two spaces apart, the title on its own line.
void print_plain(std::FILE *out, const ReportTable &table);

// A markdown heading-less table preceded by the title in bold.
void print_markdown(std::FILE *out, const ReportTable &table);

#endif
