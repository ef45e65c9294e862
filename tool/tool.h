// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// tool.h - the parts of qrvdemo and the run context they share.
//
// The settings come from the command line and are set once, before any file
// is read; the buffers and the work area are allocated once and kept for the
// whole run, so the codec's state carries over from file to file.  Both
// travel in one Run, passed to every step.
#ifndef QRVDEMO_TOOL_H
#define QRVDEMO_TOOL_H

#include <cstdint>
#include <cstdio>

#include "piece_stream.h"
#include "platform.h"
#include "qrvlib.h"

namespace qrvdemo {

// The compression loop's piece and room (piece_stream.h): one compression
// call always consumes a whole piece, since its output stays within the
// codec's reserve.
constexpr std::size_t kInputBufferSize = qrv::kPieceSize;
constexpr std::size_t kOutputBufferSize = qrv::kPieceRoom;
// The block that holds the work area: the work area starts at its first
// 16-byte boundary strictly above its start, which leaves the codec at least
// 13,312 bytes.
constexpr std::size_t kWorkAreaBlockSize = 13328;

constexpr std::int32_t kDefaultBlockSize = 2147483647;  // one block for any file
// Compressing to a second name uses the parallel compressor from this many
// bytes of input on (or when the size is unknown), unless -j1 is given: below
// it a file has too few segments and blocks to share out.
constexpr std::int64_t kParallelThreshold = std::int64_t{1} << 20;
// -jN above this is taken as this many threads.
constexpr unsigned kMaxThreads = 256;
constexpr std::uint16_t kDefaultCodecFlags = qrv::kDefaultMode;
constexpr std::uint16_t kDefaultPerfLevel = qrv::kDefaultLevel;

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
    bool force = false;            // -f: an existing regular file2 may be replaced
    bool quiet = false;            // -q: no banner and no per-file lines
    bool file1_is_stdin = false;   // file1 was given as "-": standard input
    bool file2_is_stdout = false;  // file2 was given as "-": standard output
    unsigned threads = 0;          // -jN; 0: one per online processor
    // With ParseOutcome::name_unresolvable: the argument that did not
    // resolve, and whether it was the second name.
    const char *unresolved_name = nullptr;
    bool unresolved_is_file2 = false;
    // With ParseOutcome::unknown_switch or bad_switch: the token, as given.
    char bad_switch[256] = {};
};

// Where one file's result goes.
struct OutputFile {
    std::FILE *stream = nullptr;
    // A temporary file in file2's directory stands in for file2 and is
    // renamed over it only once it is complete and closed.
    bool temporary = false;
    bool is_stdout = false;  // the tool's own standard output
};

// Everything one run works with: the settings, the buffers and work area
// (allocated once, so the codec's state carries over from file to file), the
// file being processed with its result, and the run's exit status.  Byte
// counts are 64-bit so that files over 2 GiB report true sizes.
struct Run {
    const ToolSettings &settings;
    std::uint8_t *input_buffer = nullptr;
    std::uint8_t *output_buffer = nullptr;
    void *work_area = nullptr;
    InputFile input;
    const char *input_name = nullptr;  // file1 as reported: its full path, or "-"
    OutputFile output;
    // Per-file lines go here: the standard error stream when the result
    // itself goes to the standard output.
    std::FILE *report = stdout;
    // The result goes to the standard output: file2 was "-" or names the
    // file that the standard output already is.
    bool to_stdout = false;
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;
    bool incomplete = false;     // this file was not read to its end
    bool file2_existed = false;  // a name was at file2 when the run checked it
    // What decompress_file met: containers (one per magic), blocks (one per
    // end marker) and restored bytes; qrv's --list prints them.
    std::int64_t members = 0;
    std::int64_t blocks = 0;
    std::int64_t restored = 0;
    int exit_status = 0;  // 0, or 2 once a file was skipped or incomplete

    explicit Run(const ToolSettings &s) : settings(s) {}
};

// The progress line of a long file (progress.cpp): `update` with the input
// bytes done so far after every read, `clear` before the file's own line.
class Progress {
  public:
    explicit Progress(const Run &run);
    void update(std::int64_t done) {
        if (shown_) draw(done);
    }
    void clear();

  private:
    void draw(std::int64_t done);
    bool shown_ = false;
    std::int64_t total_ = 0;
    std::int64_t start_ = 0;
    std::int64_t last_ = 0;
    int width_ = 0;
};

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
// The line that follows a message about one file: "qrvdemo: NAME: REASON" on
// the standard error stream.
void report_detail(const char *name, const char *reason);
// For qrv: the detail lines name `program`, and the table's own lines are
// left out (a fatal one is printed as "PROGRAM: TEXT").
void use_one_line_messages(const char *program);
// The exit code of a run whose lines are all out: `status`, or 1 (with the
// reason) when the standard output could not take them.
int standard_output_status(int status);
const char *message_text(std::uint16_t index);

// The command line.  parse_arguments is the whole parser: it fills `out` from
// the argument vector (which it leaves as it was: switch arguments are cut in
// a copy) and never ends the program, so a test or a fuzzer can call it.
// parse_options acts on its outcome.
enum class ParseOutcome {
    settings_ready,
    usage,
    unknown_switch,  // a letter that is no switch: its token in bad_switch
    bad_switch,      // a switch with a value it does not take: its token in bad_switch
    name_unresolvable,
    no_memory,
    help,
    version
};
ParseOutcome parse_arguments(int argc, char **argv, ToolSettings &out);
// Prints the banner (unless -q) on the standard error stream, then acts on
// the outcome: returns when the settings are ready; otherwise the usage text
// (exit 1), after a line naming a refused switch token; message 0 or 1 with
// the name and the cause (exit 1) for a name that cannot be made absolute;
// the usage text on the standard output stream (help, exit 0) or the version
// line (exit 0).
void parse_options(int argc, char **argv, ToolSettings &settings);
// The two banner lines, on the standard error stream.
void print_banner();
// The usage text, switches shown with the host's switch character.
void print_usage(std::FILE *stream);
[[noreturn]] void usage();
// Appends the all-files pattern to a directory name, in place; false when the
// result would not fit in kPathLimit bytes.
bool expand_directory(char *path);
// The decimal number rules of the switches: those of the standard conversion
// to an unsigned long, in 32 bits.
std::uint32_t read_number(const char *text);

// The file loops and the speed measurement.  Each works on the run's open
// input (the magic already read for a decompression) and its result; a read
// error sets run.incomplete.  decompress_file tells whether the stream was
// one or more whole containers, the last ending at the file's last byte; it
// ends the program only when a write fails (message 5), so a fuzzer can call
// it.
void compress_file(Run &run);
// The same container on several threads (libqrv_parallel): used by
// compress_file for a result with a second name, a large enough file and more
// than one thread.  False, with nothing written, when not one thread could be
// started: the sequential loop then writes the container.
bool compress_file_parallel(Run &run, unsigned threads);
bool decompress_file(Run &run);
void time_compression(Run &run);
void time_decompression(Run &run);
void print_statistics(std::FILE *stream, std::int64_t bytes_in, std::int64_t bytes_out,
                      const char *path);
void print_overall_ratio(std::FILE *stream, std::int64_t total_in, std::int64_t total_out);
std::int64_t speed_figure(std::int64_t byte_total);

// The spine.
void allocate_buffers(Run &run);
// One file: opens file1 (and checks file2), tells a container from any other
// file, runs its loop and puts the result in file2's place.
void process_file(Run &run);
// A message about file2 (file2_path, which is "-" for the standard output)
// with its reason; ends the program with exit code 1.
[[noreturn]] void file2_failed(const Run &run, std::uint16_t message, const char *reason);
// Before any file is opened: a closed standard input named by "-" is an
// error (message 0, false: nothing to do); a closed standard output named by
// "-", or a second name that is the regular file the standard output is, ends
// the program (message 1).
bool check_standard_streams(const ToolSettings &settings, const StandardDescriptors &closed);
// The whole program: banner, options, buffers, file loop; returns the exit
// code of a run that was not ended by a fatal message or the usage text.
int run_tool(int argc, char **argv);

}  // namespace qrvdemo

#endif  // QRVDEMO_TOOL_H
