// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// report_table.cpp - aligned and markdown forms of a ReportTable.
#include "report_table.h"

#include <algorithm>

namespace {

// Sizes each column to its longest cell, counted in bytes. The header fixes the column count, so
// cells past its end are ignored: header {"op", "ns"} with row {"encrypt", "12", "x"} gives {7,
// 2}.
std::vector<size_t> column_widths(const ReportTable &table) {
    std::vector<size_t> widths(table.header.size(), 0);
    auto widen = [&widths](const std::vector<std::string> &cells) {
        for (size_t i = 0; i < cells.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], cells[i].size());
    };
    widen(table.header);
    for (const auto &row : table.rows) widen(row);
    return widths;
}

void print_plain_row(std::FILE *out, const std::vector<std::string> &cells,
                     const std::vector<size_t> &widths, size_t left_columns) {
    for (size_t i = 0; i < widths.size(); ++i) {
        // A row shorter than the header gets blank cells, which keeps later lines aligned. The
        // conditional yields a temporary string, and the reference keeps it alive until the
        // iteration ends.
        const std::string &cell = i < cells.size() ? cells[i] : std::string();
        // The '*' width in printf takes an int, so a size_t must not be passed directly.
        const int width = static_cast<int>(widths[i]);
        // At width 5, "ab" prints as "ab   " in a left column and "   ab" in the others.
        if (i < left_columns)
            std::fprintf(out, "  %-*s", width, cell.c_str());
        else
            std::fprintf(out, "  %*s", width, cell.c_str());
    }
    std::fputc('\n', out);
}

}  // namespace

void print_plain(std::FILE *out, const ReportTable &table) {
    const std::vector<size_t> widths = column_widths(table);
    std::fprintf(out, "%s\n", table.title.c_str());
    print_plain_row(out, table.header, widths, table.left_columns);
    for (const auto &row : table.rows) print_plain_row(out, row, widths, table.left_columns);
    std::fputc('\n', out);
}

void print_markdown(std::FILE *out, const ReportTable &table) {
    const size_t columns = table.header.size();
    // Markdown needs the blank line to keep the title out of the table; the last '|' opens the
    // header row.
    std::fprintf(out, "**%s**\n\n|", table.title.c_str());
    for (const auto &cell : table.header) std::fprintf(out, " %s |", cell.c_str());
    std::fputs("\n|", out);
    // "---:" right-aligns a column, matching the split in print_plain.
    for (size_t i = 0; i < columns; ++i) std::fputs(i < table.left_columns ? "---|" : "---:|", out);
    std::fputc('\n', out);
    for (const auto &row : table.rows) {
        std::fputc('|', out);
        // Counting header columns rather than row cells pads short rows and drops extra cells.
        for (size_t i = 0; i < columns; ++i)
            std::fprintf(out, " %s |", i < row.size() ? row[i].c_str() : "");
        std::fputc('\n', out);
    }
    // The blank line ends the table, so text printed next is not read as another row.
    std::fputc('\n', out);
}
