// tool.h - the parts of qrvdemo and the program-wide state they share.
//
// The settings come from the command line and are set once, by main, before
// any file is read; the buffers and the work area are allocated once and kept
// for the whole run, so the codec's state carries over from file to file.
#ifndef QRVDEMO_TOOL_H
#define QRVDEMO_TOOL_H

#include <cstdint>
#include <cstdio>

#include "platform.h"

namespace qrvdemo {

constexpr std::size_t kInputBufferSize = 8192;
// 1,640 bytes more than the largest chunk: one compression call always
// consumes a whole chunk, since its output stays within the codec's reserve.
constexpr std::size_t kOutputBufferSize = 9832;
// The block that holds the work area: the work area starts at its first
// 16-byte boundary strictly above its start, which leaves the codec at least
// 13,312 bytes.
constexpr std::size_t kWorkAreaBlockSize = 13328;

constexpr std::int32_t kDefaultBlockSize = 2147483647;  // one block for any file
constexpr std::uint16_t kDefaultCodecFlags = 0x10;      // CODEC_MODE_2
constexpr std::uint16_t kDefaultPerfLevel = 7;

// The container: this magic, then the compressed stream, nothing else.
constexpr char kContainerMagic[4] = {'q', 'O', 'r', 'V'};

struct ToolSettings {
    unsigned name_count = 0;
    char file1_path[kPathLimit] = {};
    char file2_path[kPathLimit] = {};
    bool compress_only = false;
    bool measure_speed = false;
    std::int32_t block_size = kDefaultBlockSize;  // always at least 1 after parsing
    std::uint16_t codec_flags = kDefaultCodecFlags;
    std::uint16_t perf_level = kDefaultPerfLevel;
};

// The files and buffers of the run.  Byte counts are 64-bit so that files over
// 2 GiB report true sizes.
struct ToolState {
    std::uint8_t *input_buffer = nullptr;
    std::uint8_t *output_buffer = nullptr;
    void *work_area = nullptr;
    InputFile input_file;
    std::FILE *output_file = nullptr;
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;
};

extern ToolSettings settings;
extern ToolState tool;

// Message table indices.
enum MessageIndex : std::uint16_t {
    MSG_CANNOT_OPEN_FILE1 = 0,
    MSG_CANNOT_OPEN_FILE2 = 1,
    MSG_NOT_ENOUGH_MEMORY = 2,
    MSG_ERROR_READING = 3,
    MSG_FILE2_REQUIRED = 4,
    MSG_CANNOT_WRITE_FILE2 = 5,
    MSG_DECOMPRESSION_FAILED = 9
};

// Prints message `index` as "\n%s\n\a" on the standard error stream; with
// keep_going 0 the program then ends with exit code 1 (open streams are
// flushed and closed by the normal exit).
void report_message(std::uint16_t index, int keep_going);
const char *message_text(std::uint16_t index);

// The command line.  parse_arguments is the whole parser: it fills `out` from
// the argument vector (changing the switch arguments in place: they are
// upper-cased and cut at their delimiters) and never ends the program, so a
// test or a fuzzer can call it.  parse_options turns its outcome into the
// usage text or message 2.
enum class ParseOutcome { settings_ready, usage, name_unresolvable };
ParseOutcome parse_arguments(int argc, char **argv, ToolSettings &out);
void parse_options(int argc, char **argv);
[[noreturn]] void usage();
// Appends the all-files pattern to a directory name, in place; false when the
// result would not fit in kPathLimit bytes.
bool expand_directory(char *path);
// The decimal number rules of the switches: those of the standard conversion
// to an unsigned long, in 32 bits.
std::uint32_t read_number(const char *text);

// The file loops, the speed measurement and their output lines.
void compress_file();
void decompress_file();
void time_compression();
void time_decompression();
void print_statistics(std::FILE *stream, std::int64_t bytes_in, std::int64_t bytes_out,
                      const char *path);
void print_overall_ratio(std::FILE *stream, std::int64_t total_in, std::int64_t total_out);
std::int64_t speed_figure(std::int64_t byte_total);

// The spine.
void allocate_buffers();
void process_file();
// The whole program: banner, options, buffers, file loop; returns the exit
// code of a run that was not ended by a fatal message or the usage text.
int run_tool(int argc, char **argv);

}  // namespace qrvdemo

#endif  // QRVDEMO_TOOL_H
