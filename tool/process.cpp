// process.cpp - the spine of qrvdemo: the banner, the buffers and work area,
// the loop over the files that the first name matches, and process_file,
// which tells a container from any other file and picks its loop.
#include <cstdlib>
#include <cstring>

#include "qrvlib.h"
#include "tool.h"

namespace qrvdemo {

ToolSettings settings;
ToolState tool;

static_assert(kWorkAreaBlockSize >= CODEC_WORK_AREA_SIZE + 16, "the aligned work area must fit its block");

void allocate_buffers() {
    tool.input_buffer = static_cast<std::uint8_t *>(std::malloc(kInputBufferSize));
    if (tool.input_buffer == nullptr) report_message(MSG_NOT_ENOUGH_MEMORY, 0);
    tool.output_buffer = static_cast<std::uint8_t *>(std::malloc(kOutputBufferSize));
    if (tool.output_buffer == nullptr) report_message(MSG_NOT_ENOUGH_MEMORY, 0);
    auto *block = static_cast<std::uint8_t *>(std::malloc(kWorkAreaBlockSize));
    if (block == nullptr) report_message(MSG_NOT_ENOUGH_MEMORY, 0);
    // The first multiple of 16 strictly above the block's start: 1 to 16
    // bytes are skipped, leaving at least 13,312 bytes.
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    tool.work_area = block + (16 - address % 16);
    codec_init(tool.work_area);
}

void process_file() {
    tool.bytes_in = 0;
    tool.bytes_out = 0;
    if (!open_input(tool.input_file, settings.file1_path)) {
        report_message(MSG_CANNOT_OPEN_FILE1, 1);
        return;
    }
    if (settings.name_count == 2) {
        // Opening the second file empties it: refuse when it is the input.
        if (is_same_file(settings.file1_path, tool.input_file, settings.file2_path)) {
            report_message(MSG_CANNOT_OPEN_FILE2, 0);
        }
        tool.output_file = std::fopen(settings.file2_path, "wb");
        if (tool.output_file == nullptr) report_message(MSG_CANNOT_OPEN_FILE2, 0);
    }

    char magic[sizeof kContainerMagic];
    const bool container = read_input(tool.input_file, magic, sizeof magic) == sizeof magic &&
                           std::memcmp(magic, kContainerMagic, sizeof magic) == 0;
    if (container && !settings.compress_only) {
        // The decompression paths go on right after the magic.
        if (settings.measure_speed) {
            time_decompression();
        } else if (settings.name_count == 2) {
            decompress_file();
        } else {
            report_message(MSG_FILE2_REQUIRED, 0);
        }
    } else {
        rewind_input(tool.input_file);
        if (settings.measure_speed) {
            time_compression();
        } else {
            compress_file();
        }
    }

    close_input(tool.input_file);
    if (settings.name_count == 2) {
        // The last buffered bytes reach the file only here: a full disk shows
        // up as a failed close.
        const bool closed = std::fclose(tool.output_file) == 0;
        tool.output_file = nullptr;
        if (!closed) report_message(MSG_CANNOT_WRITE_FILE2, 0);
    }
}

void print_overall_ratio(std::FILE *stream, std::int64_t total_in, std::int64_t total_out) {
    const double ratio =
        total_out == 0 ? 0.0 : static_cast<double>(total_in) / static_cast<double>(total_out);
    std::fprintf(stream, "\n\tOverall Compression Ratio = %4.1f:1\n", ratio);
}

int run_tool(int argc, char **argv) {
    std::fputs("QRVDEMO - 3.1, a demonstration of the QRVLIB codec by the QRV developers\n", stderr);
    std::fputs("QRVLIB Compression Demonstration\n\n", stderr);
    parse_options(argc, argv);
    allocate_buffers();

    std::int64_t total_in = 0;
    std::int64_t total_out = 0;
    unsigned long file_count = 0;

    FileMatches matches;
    find_matching_files(settings.file1_path, matches);
    // file1_path becomes the full path of each file in turn: its directory
    // part, separator included, then the name found.
    const std::size_t dir_length = directory_part_length(settings.file1_path);
    for (std::size_t i = 0; i < matches.count; ++i) {
        const char *name = matches.names[i];
        const std::size_t name_length = std::strlen(name);
        if (dir_length + name_length + 1 > kPathLimit) {
            report_message(MSG_CANNOT_OPEN_FILE1, 1);
            tool.bytes_in = 0;
            tool.bytes_out = 0;
        } else {
            std::memcpy(settings.file1_path + dir_length, name, name_length + 1);
            process_file();
        }
        total_in += tool.bytes_in;
        total_out += tool.bytes_out;
        ++file_count;
        if (settings.name_count == 2) break;
    }

    free_matches(matches);

    if (file_count > 1) print_overall_ratio(stdout, total_in, total_out);
    return 0;
}

}  // namespace qrvdemo
