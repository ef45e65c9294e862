// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// process.cpp - the spine of qrvdemo: the buffers and work area, the loop
// over the files that the first name matches, and process_file, which tells
// a container from any other file, picks its loop and puts the result in
// place.
//
// A result never replaces a file by accident: an existing regular file2 is
// replaced only with -f, and only by a complete result, written to a
// temporary file in file2's directory and renamed over it once it is closed
// without error.  Without -f the result is put in place only where no name
// is, at that moment: a file2 that appears during the run is kept.  What a
// damaged container decodes to is kept only where file2 did not exist.
// Devices, pipes, terminals and the standard output are written directly.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qrvlib.h"
#include "tool.h"

namespace qrvdemo {

static_assert(kWorkAreaBlockSize >= CODEC_WORK_AREA_SIZE + 16,
              "the aligned work area must fit its block");

void allocate_buffers(Run &run) {
    run.input_buffer = static_cast<std::uint8_t *>(std::malloc(kInputBufferSize));
    if (run.input_buffer == nullptr) report_message(MSG_NOT_ENOUGH_MEMORY, 0);
    run.output_buffer = static_cast<std::uint8_t *>(std::malloc(kOutputBufferSize));
    if (run.output_buffer == nullptr) report_message(MSG_NOT_ENOUGH_MEMORY, 0);
    auto *block = static_cast<std::uint8_t *>(std::malloc(kWorkAreaBlockSize));
    if (block == nullptr) report_message(MSG_NOT_ENOUGH_MEMORY, 0);
    // The first multiple of 16 strictly above the block's start: 1 to 16
    // bytes are skipped, leaving at least 13,312 bytes.
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    run.work_area = block + (16 - address % 16);
    codec_init(run.work_area);
}

void file2_failed(const Run &run, std::uint16_t message, const char *reason) {
    report_message(message, 1);
    report_detail(run.settings.file2_path, reason);
    std::exit(1);
}

namespace {

constexpr const char *kFile2Exists = "File exists; use -f to overwrite";

// Before file1 is read: file2 must not be the input, and an existing
// regular file2 is replaced only with -f.  Records whether file2 exists.
void check_file2(Run &run) {
    const ToolSettings &s = run.settings;
    run.file2_existed = false;
    if (run.to_stdout) return;
    if (is_same_file(run.input_name, run.input, s.file2_path))
        file2_failed(run, MSG_CANNOT_OPEN_FILE2, "is the input file");
    const OutputKind kind = classify_output(s.file2_path);
    run.file2_existed = kind != OutputKind::absent;
    if (!s.measure_speed && !s.force && kind == OutputKind::regular)
        file2_failed(run, MSG_CANNOT_OPEN_FILE2, kFile2Exists);
}

// Opens where the result goes: standard output, a device or pipe directly,
// or a temporary file beside file2.
void open_output(Run &run, bool writes_container) {
    const ToolSettings &s = run.settings;
    OutputFile &out = run.output;
    out = OutputFile{};
    if (run.to_stdout) {
        out.stream = stdout;
        out.is_stdout = true;
    } else if (classify_output(s.file2_path) == OutputKind::other) {
        out.stream = std::fopen(s.file2_path, "wb");
    } else {
        out.stream = create_temporary(s.file2_path);
        out.temporary = out.stream != nullptr;
    }
    if (out.stream == nullptr) file2_failed(run, MSG_CANNOT_OPEN_FILE2, std::strerror(errno));
    // (A temporary file has its buffer already.)
    if (!out.temporary) use_output_buffer(out.stream);
    // Compressed bytes on a terminal help nobody and may upset it.
    if (writes_container && is_terminal(out.stream))
        file2_failed(run, MSG_CANNOT_OPEN_FILE2, "will not write compressed data to a terminal");
}

// Closes the result and, for a temporary file, puts it in file2's place with
// file1's permission bits and times.  `keep` false throws an unfinished
// result away; `replace` lets it replace a file that is at file2 now.  A
// failed close or rename is message 5.
void finish_output(Run &run, bool keep, bool replace) {
    OutputFile &out = run.output;
    if (out.stream == nullptr) return;
    if (!keep && out.temporary) {
        discard_temporary(out.stream);
        out = OutputFile{};
        return;
    }
    bool ok;
    if (out.temporary) {
        ok = commit_temporary(out.stream, run.input, run.settings.file2_path, replace);
        // A file2 that appeared since the check is not replaced without -f.
        if (!ok && errno == EEXIST) {
            out = OutputFile{};
            file2_failed(run, MSG_CANNOT_OPEN_FILE2, kFile2Exists);
        }
    } else if (out.is_stdout) {
        ok = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    } else {
        // The last buffered bytes reach the file only here: a full disk shows
        // up as a failed close.
        ok = std::fclose(out.stream) == 0;
    }
    out = OutputFile{};
    if (!ok) file2_failed(run, MSG_CANNOT_WRITE_FILE2, std::strerror(errno));
}

}  // namespace

void process_file(Run &run) {
    const ToolSettings &s = run.settings;
    run.bytes_in = 0;
    run.bytes_out = 0;
    run.incomplete = false;
    const bool opened =
        s.file1_is_stdin ? open_standard_input(run.input) : open_input(run.input, run.input_name);
    if (!opened) {
        report_message(MSG_CANNOT_OPEN_FILE1, 1);
        report_detail(run.input_name, std::strerror(errno));
        run.exit_status = 2;
        return;
    }
    const bool saves = s.name_count == 2 && !s.measure_speed;
    if (s.name_count == 2) check_file2(run);

    char magic[sizeof kContainerMagic];
    const bool container = read_input(run.input, magic, sizeof magic) == sizeof magic &&
                           std::memcmp(magic, kContainerMagic, sizeof magic) == 0;
    const bool decompress = container && !s.compress_only;
    if (decompress && !s.measure_speed && !saves) {
        report_message(MSG_FILE2_REQUIRED, 1);
        report_detail(run.input_name,
                      "is compressed already: name a second file to restore it, or use -c");
        std::exit(1);
    }
    if (!decompress) rewind_input(run.input);
    if (saves) open_output(run, !decompress);

    bool result_whole = true;
    if (s.measure_speed) {
        if (decompress) {
            time_decompression(run);
        } else {
            time_compression(run);
        }
    } else if (decompress) {
        result_whole = decompress_file(run);
    } else {
        compress_file(run);
    }
    if (run.incomplete) {
        // A read error: what was written is not the file, so it does not
        // take file2's place.
        finish_output(run, false, false);
        close_input(run.input);
        run.exit_status = 2;
        return;
    }
    // A damaged container keeps what was decoded, the most a user can get
    // back, but only where file2 did not exist: an existing file is never
    // replaced by a partial result, -f or not.  The input stays open until
    // then: the result takes its mode and times.
    finish_output(run, result_whole || !run.file2_existed, result_whole && s.force);
    close_input(run.input);
    if (!result_whole) {
        report_message(MSG_DECOMPRESSION_FAILED, 1);
        report_detail(run.input_name, "damaged or incomplete compressed data");
        std::exit(1);
    }
    if (s.quiet || s.measure_speed) return;
    if (decompress) {
        std::fprintf(run.report, "Decompressed %s\n", run.input_name);
    } else {
        print_statistics(run.report, run.bytes_in, run.bytes_out, run.input_name);
    }
}

void print_overall_ratio(std::FILE *stream, std::int64_t total_in, std::int64_t total_out) {
    const double ratio =
        total_out == 0 ? 0.0 : static_cast<double>(total_in) / static_cast<double>(total_out);
    std::fprintf(stream, "\n\tOverall Compression Ratio = %4.1f:1\n", ratio);
}

namespace {

// A name without wildcards that the search did not list: it does not exist,
// cannot be looked up, or is not an ordinary file.
void report_unlisted(Run &run, const char *path) {
    report_message(MSG_CANNOT_OPEN_FILE1, 1);
    report_detail(path, name_problem(path));
    run.exit_status = 2;
}

}  // namespace

namespace {

// The run's settings and context, kept for the whole run with the buffers they hold.
// At namespace scope rather than as statics of run_tool: a function's static with a
// constructor takes a thread-safe initialisation guard from the C++ runtime library,
// and linking that library raised the tool's peak memory by 1.4 MiB.
ToolSettings tool_settings;
Run tool_run(tool_settings);

}  // namespace

bool check_standard_streams(const ToolSettings &settings, const StandardDescriptors &closed) {
    if (settings.file1_is_stdin && closed.input_closed) {
        // Nothing to read: not an empty input.
        report_message(MSG_CANNOT_OPEN_FILE1, 1);
        report_detail(kStandardStreamName, std::strerror(EBADF));
        return false;
    }
    const bool saves = settings.name_count == 2 && !settings.measure_speed;
    if (saves && settings.file2_is_stdout && closed.output_closed) {
        report_message(MSG_CANNOT_OPEN_FILE2, 1);
        report_detail(kStandardStreamName, std::strerror(EBADF));
        std::exit(1);
    }
    // A second name that is the regular file the standard output was
    // redirected to ("qrvdemo A log >> log"): the result would land after
    // what the file holds, or the lines in the result.
    if (saves && !settings.file2_is_stdout && is_file_at_standard_output(settings.file2_path)) {
        report_message(MSG_CANNOT_OPEN_FILE2, 1);
        report_detail(settings.file2_path, "is the standard output");
        std::exit(1);
    }
    return true;
}

int run_tool(int argc, char **argv) {
    // Before anything opens a file, so that no file takes descriptor 0, 1 or 2.
    const StandardDescriptors closed = prepare_standard_descriptors();
    ToolSettings &settings = tool_settings;
    parse_options(argc, argv, settings);
    Run &run = tool_run;
    if (!check_standard_streams(settings, closed)) return standard_output_status(2);
    allocate_buffers(run);
    // When the result goes to the standard output, every line goes to the
    // standard error stream.
    run.to_stdout = settings.name_count == 2 && !settings.measure_speed &&
                    (settings.file2_is_stdout || is_standard_output(settings.file2_path));
    if (run.to_stdout) run.report = stderr;

    if (settings.file1_is_stdin) {
        run.input_name = "-";
        process_file(run);
        return standard_output_status(run.exit_status);
    }

    std::int64_t total_in = 0;
    std::int64_t total_out = 0;
    unsigned long file_count = 0;

    // The search writes each name found after the directory part of a copy
    // of file1's path, which is then the full path of that file.
    static char path[kPathLimit];
    std::memcpy(path, settings.file1_path, kPathLimit);
    run.input_name = path;
    const bool pattern = has_wildcards(path);
    FileMatches matches;
    find_matching_files(path, matches);
    if (!pattern && matches.count == 0) report_unlisted(run, path);
    const std::size_t dir_length = directory_part_length(path);
    for (std::size_t i = 0; i < matches.count; ++i) {
        const char *name = matches.names[i];
        const std::size_t name_length = std::strlen(name);
        if (dir_length + name_length + 1 > kPathLimit) {
            report_message(MSG_CANNOT_OPEN_FILE1, 1);
            path[dir_length] = '\0';
            std::fprintf(stderr, "qrvdemo: %s%s: path too long\n", path, name);
            run.exit_status = 2;
            run.bytes_in = 0;
            run.bytes_out = 0;
        } else {
            std::memcpy(path + dir_length, name, name_length + 1);
            process_file(run);
        }
        if (!run.incomplete) {
            total_in += run.bytes_in;
            total_out += run.bytes_out;
        }
        ++file_count;
        if (settings.name_count == 2) break;
    }

    free_matches(matches);

    if (file_count > 1 && !settings.quiet) print_overall_ratio(run.report, total_in, total_out);
    return standard_output_status(run.exit_status);
}

}  // namespace qrvdemo
