// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv_files.cpp - qrv's loop over its operands: names for the results
// (FILE.qrv and back), the checks that keep a user's files safe, the walk of
// -r, and the per-file work through qrvdemo's own loops and output steps.
//
// A result goes to a temporary file beside its final name and is renamed
// there only once it is complete and closed, with the source's mode and
// times; an existing name is replaced only with -f.  The source is removed
// (--rm) only after that rename.  A source that is a symbolic link or has
// other hard links is left alone unless -f, as gzip does, and compressed
// data never goes to a terminal unless -f.  The exit code follows gzip: 0
// when all went well, 1 after an error, 2 after warnings only.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qrv.h"
#include "qrvlib.h"

namespace qrvdemo {

namespace {

constexpr const char *kStandardInputName = "(stdin)";

struct ListTotals {
    std::int64_t files = 0;
    std::int64_t compressed = 0;
    std::int64_t restored = 0;
    std::int64_t members = 0;
    std::int64_t blocks = 0;
};

class OperandLoop {
  public:
    OperandLoop(const QrvSettings &s, const StandardDescriptors &closed)
        : s_(s), closed_(closed), run_(core_) {
        core_.block_size = s.block_size;
        core_.codec_flags = s.codec_flags;
        core_.perf_level = s.perf_level;
        core_.threads = s.threads;
        core_.quiet = s.verbosity == 0;
        core_.force = s.force;
        run_.report = stderr;
        if (s.sync) sync_before_rename();
    }

    int process_operands(char **argv);

  private:
    // What one file's work writes: a file beside it, the standard output, or
    // nothing (a test or a listing).
    bool writes_file() const {
        return !s_.to_stdout && s_.action != QrvAction::test && s_.action != QrvAction::list &&
               !(s_.output_name != nullptr && std::strcmp(s_.output_name, "-") == 0);
    }
    bool writes_stdout_for_stdin() const {
        return s_.output_name == nullptr || std::strcmp(s_.output_name, "-") == 0;
    }
    bool writes_stdout() const {
        return (s_.action == QrvAction::compress || s_.action == QrvAction::decompress) &&
               !writes_file();
    }

    void error(const char *name, const char *reason) {
        report_detail(name, reason);
        status_ = 1;
    }
    void warning(const char *name, const char *reason) {
        if (s_.verbosity > 0) report_detail(name, reason);
        if (status_ == 0) status_ = 2;
    }

    void operand(const char *name, bool top_level);
    void walk(const char *directory);
    void file(const char *name, bool top_level);
    void standard_input();
    bool result_name(const char *name, bool top_level, char *out);
    void work(const char *name, const char *output, bool output_is_device);
    void print_list_line(const char *name, std::int64_t compressed, std::int64_t restored,
                         std::int64_t members, std::int64_t blocks);

    const QrvSettings &s_;
    const StandardDescriptors closed_;
    ToolSettings core_;
    Run run_;
    int status_ = 0;
    bool stdout_prepared_ = false;
    ListTotals totals_;
};

bool ends_with(const char *name, const char *suffix) {
    const std::size_t n = std::strlen(name);
    const std::size_t k = std::strlen(suffix);
    return n >= k && std::strcmp(name + n - k, suffix) == 0;
}

const char *base_name(const char *path) {
    return path + directory_part_length(path);
}

int OperandLoop::process_operands(char **argv) {
    allocate_buffers(run_);
    // The refusals that concern the whole run, as gzip makes them first.
    bool reads_stdin = s_.operand_count == 0;
    for (int i = 0; i < s_.operand_count; ++i)
        if (std::strcmp(argv[s_.operands[i]], "-") == 0) reads_stdin = true;
    // (The standard input's result goes to the name of -o when one is given.)
    const bool compresses_to_stdout =
        s_.action == QrvAction::compress &&
        (writes_stdout() || (reads_stdin && writes_stdout_for_stdin()));
    if (compresses_to_stdout && !s_.force && is_terminal(stdout)) {
        std::fputs(
            "qrv: compressed data not written to a terminal. Use -f to force compression.\n"
            "For help, type: qrv -h\n",
            stderr);
        return 1;
    }
    // A closed standard stream was opened on /dev/null at start: reading
    // it would give an empty input, writing it would lose the result.
    if (reads_stdin && closed_.input_closed) {
        error(kStandardInputName, std::strerror(EBADF));
        return 1;
    }
    const bool stdout_used =
        writes_stdout() || s_.action == QrvAction::list ||
        (reads_stdin && writes_stdout_for_stdin() &&
         (s_.action == QrvAction::compress || s_.action == QrvAction::decompress));
    if (stdout_used && closed_.output_closed) {
        error("(stdout)", std::strerror(EBADF));
        return 1;
    }
    if (reads_stdin && s_.action != QrvAction::compress && !s_.force && is_terminal(stdin)) {
        std::fputs(
            "qrv: compressed data not read from a terminal. Use -f to force decompression.\n"
            "For help, type: qrv -h\n",
            stderr);
        return 1;
    }
    if (s_.operand_count == 0) {
        standard_input();
    } else {
        for (int i = 0; i < s_.operand_count; ++i) operand(argv[s_.operands[i]], true);
    }
    if (s_.action == QrvAction::list && totals_.files > 1)
        print_list_line("(totals)", totals_.compressed, totals_.restored, totals_.members,
                        totals_.blocks);
    const int out_status = standard_output_status(status_);
    return out_status;
}

void OperandLoop::operand(const char *name, bool top_level) {
    if (top_level && std::strcmp(name, "-") == 0) {
        standard_input();
        return;
    }
    const SourceInfo info = describe_source(name);
    switch (info.kind) {
        case SourceKind::missing:
            error(name, std::strerror(info.error_number));
            return;
        case SourceKind::directory:
            if (s_.recursive) {
                walk(name);
            } else {
                warning(name, "is a directory -- ignored");
            }
            return;
        case SourceKind::symbolic_link:
            // Followed only where nothing is put beside it, or with -f; a
            // walk never follows one into a directory.
            if (!s_.force && writes_file()) {
                error(name, "is a symbolic link -- ignored (-f follows it)");
                return;
            }
            if (info.target_is_directory) {
                if (s_.recursive && top_level) {
                    walk(name);
                } else {
                    warning(name, "is a directory -- ignored");
                }
                return;
            }
            break;
        case SourceKind::other:
            warning(name, "is not a directory or a regular file -- ignored");
            return;
        case SourceKind::regular:
            if (info.links > 1 && !s_.force && writes_file()) {
                char reason[96];
                std::snprintf(reason, sizeof reason, "has %" PRIu64 " other link%s -- ignored",
                              info.links - 1, info.links == 2 ? "" : "s");
                warning(name, reason);
                return;
            }
            break;
    }
    file(name, top_level);
}

void OperandLoop::walk(const char *directory) {
    FileMatches names;
    if (!list_directory(directory, names)) {
        error(directory, std::strerror(errno));
        free_matches(names);
        return;
    }
    const std::size_t length = std::strlen(directory);
    const bool has_separator = length > 0 && directory[length - 1] == kPathSeparator;
    for (std::size_t i = 0; i < names.count; ++i) {
        char path[kPathLimit];
        const int written = std::snprintf(path, sizeof path, "%s%s%s", directory,
                                          has_separator ? "" : "/", names.names[i]);
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof path) {
            error(directory, "path too long");
            continue;
        }
        operand(path, false);
    }
    free_matches(names);
}

// The name of a file's result beside it, into `out`; false when the file is
// skipped (with a warning at the top level, quietly inside a walk, as gzip).
bool OperandLoop::result_name(const char *name, bool top_level, char *out) {
    if (s_.output_name != nullptr) {
        if (std::strlen(s_.output_name) >= kPathLimit) {
            error(s_.output_name, "path too long");
            return false;
        }
        std::strcpy(out, s_.output_name);
        return true;
    }
    const std::size_t n = std::strlen(name);
    const std::size_t k = std::strlen(s_.suffix);
    if (s_.action == QrvAction::compress) {
        if (ends_with(name, s_.suffix)) {
            // Said, as gzip says it, without a warning's exit code.
            if ((top_level && s_.verbosity > 0) || s_.verbosity > 1) {
                char reason[64];
                std::snprintf(reason, sizeof reason, "already has %s suffix -- unchanged",
                              s_.suffix);
                report_detail(name, reason);
            }
            return false;
        }
        if (n + k >= kPathLimit) {
            error(name, "path too long");
            return false;
        }
        std::memcpy(out, name, n);
        std::memcpy(out + n, s_.suffix, k + 1);
        return true;
    }
    if (!ends_with(name, s_.suffix) || std::strlen(base_name(name)) <= k) {
        if (top_level || s_.verbosity > 1) warning(name, "unknown suffix -- ignored");
        return false;
    }
    std::memcpy(out, name, n - k);
    out[n - k] = '\0';
    return true;
}

void OperandLoop::file(const char *name, bool top_level) {
    char output[kPathLimit];
    if (writes_file()) {
        if (!result_name(name, top_level, output)) return;
        const SourceInfo existing = describe_source(output);
        // A device or a fifo is written as it is, never replaced.
        if (existing.kind == SourceKind::other ||
            (existing.kind == SourceKind::symbolic_link &&
             classify_output(output) == OutputKind::other && !existing.target_is_directory)) {
            work(name, output, true);
            return;
        }
        if (existing.kind != SourceKind::missing || existing.error_number != ENOENT) {
            if (existing.kind == SourceKind::directory) {
                error(output, "is a directory");
                return;
            }
            if (!s_.force) {
                warning(output, "already exists; not overwritten");
                return;
            }
        }
    }
    work(name, writes_file() ? output : nullptr, false);
}

// The standard input goes to the standard output, or to the name of -o.
void OperandLoop::standard_input() {
    if (s_.output_name != nullptr && writes_file()) {
        file(nullptr, true);
    } else {
        work(nullptr, nullptr, false);
    }
}

void OperandLoop::print_list_line(const char *name, std::int64_t compressed, std::int64_t restored,
                                  std::int64_t members, std::int64_t blocks) {
    const double saved = restored == 0 ? 0.0
                                       : 100.0 * static_cast<double>(restored - compressed) /
                                             static_cast<double>(restored);
    std::printf("%12" PRId64 " %14" PRId64 " %6.1f%% %8" PRId64 " %8" PRId64 "  %s\n", compressed,
                restored, saved, members, blocks, name);
}

// One file (or the standard input, `name` null): opened, carried through the
// core's loop into `output` (null: the standard output, or nowhere for -t
// and -l), and put in place.
void OperandLoop::work(const char *name, const char *output, bool output_is_device) {
    Run &run = run_;
    // Each file starts both engines afresh: the one before may have ended
    // in the middle of a block (a damaged container, a read error).
    codec_init(run.work_area);
    const char *shown = name != nullptr ? name : kStandardInputName;
    run.input_name = shown;
    run.bytes_in = 0;
    run.bytes_out = 0;
    run.incomplete = false;
    const bool opened =
        name != nullptr ? open_input(run.input, name) : open_standard_input(run.input);
    if (!opened) {
        error(shown, std::strerror(errno));
        return;
    }
    const bool restoring = s_.action != QrvAction::compress;
    if (restoring) {
        char magic[sizeof kContainerMagic];
        if (read_input(run.input, magic, sizeof magic) != sizeof magic ||
            std::memcmp(magic, kContainerMagic, sizeof magic) != 0) {
            if (run.input.error) {
                error(shown, read_error_text(run.input));
            } else {
                error(shown, "not in qrv format");
            }
            close_input(run.input);
            return;
        }
    }
    // Where the result goes.
    run.output = OutputFile{};
    const char *target = output != nullptr ? output : "(stdout)";
    std::snprintf(core_.file2_path, sizeof core_.file2_path, "%s", target);
    if (output != nullptr) {
        if (name != nullptr && is_same_file(name, run.input, output)) {
            error(output, "is the input file");
            close_input(run.input);
            return;
        }
        if (output_is_device) {
            run.output.stream = std::fopen(output, "wb");
        } else {
            run.output.stream = create_temporary(output);
            run.output.temporary = run.output.stream != nullptr;
        }
        if (run.output.stream == nullptr) {
            error(output, std::strerror(errno));
            close_input(run.input);
            return;
        }
        if (output_is_device) use_output_buffer(run.output.stream);
    } else if (s_.action == QrvAction::test || s_.action == QrvAction::list) {
        run.output.stream = open_null_output();
        if (run.output.stream == nullptr) {
            error("/dev/null", std::strerror(errno));
            close_input(run.input);
            return;
        }
    } else {
        // "qrv -c a >> a" would read its own result.
        if (name != nullptr && is_standard_output(name)) {
            error(name, "is the standard output");
            close_input(run.input);
            return;
        }
        if (!stdout_prepared_) {
            use_output_buffer(stdout);
            stdout_prepared_ = true;
        }
        run.output.stream = stdout;
        run.output.is_stdout = true;
    }

    bool whole = true;
    if (restoring) {
        whole = decompress_file(run);
    } else {
        compress_file(run);
    }
    const bool complete = whole && !run.incomplete;
    bool kept = false;
    if (run.output.temporary) {
        if (complete) {
            // Without -f, only where no name has appeared meanwhile.
            kept = commit_temporary(run.output.stream, run.input, output, s_.force);
            if (!kept && errno == EEXIST) {
                warning(output, "already exists; not overwritten");
            } else if (!kept) {
                error(output, std::strerror(errno));
            }
        } else {
            discard_temporary(run.output.stream);
        }
    } else if (run.output.is_stdout) {
        if (std::fflush(stdout) != 0)
            file2_failed(run, MSG_CANNOT_WRITE_FILE2, std::strerror(errno));
    } else if (std::fclose(run.output.stream) != 0 && output_is_device) {
        file2_failed(run, MSG_CANNOT_WRITE_FILE2, std::strerror(errno));
    }
    run.output = OutputFile{};
    // The container's size: the codec's output and the magic before it.
    const std::int64_t compressed =
        restoring ? run.input.delivered
                  : run.bytes_out + static_cast<std::int64_t>(sizeof kContainerMagic);
    const std::int64_t original = restoring ? run.restored : run.bytes_in;
    close_input(run.input);
    if (run.incomplete) {
        status_ = 1;  // the read error is reported by the loop
        return;
    }
    if (!whole) {
        error(shown, "damaged or truncated container, or bytes after its end");
        return;
    }
    if (!kept && output != nullptr && !output_is_device) return;

    if (s_.remove_source && kept && name != nullptr && !remove_name(name))
        error(name, std::strerror(errno));

    if (s_.action == QrvAction::list) {
        if (totals_.files == 0)
            std::printf("%12s %14s %7s %8s %8s  %s\n", "compressed", "uncompressed", "saved",
                        "members", "blocks", "name");
        print_list_line(shown, compressed, original, run.members, run.blocks);
        ++totals_.files;
        totals_.compressed += compressed;
        totals_.restored += original;
        totals_.members += run.members;
        totals_.blocks += run.blocks;
        return;
    }
    if (s_.verbosity > 1) {
        const double saved = original == 0 ? 0.0
                                           : 100.0 * static_cast<double>(original - compressed) /
                                                 static_cast<double>(original);
        if (s_.action == QrvAction::test) {
            std::fprintf(stderr, "%s: OK\n", shown);
        } else if (output != nullptr) {
            std::fprintf(stderr, "%s: %5.1f%% (%" PRId64 " => %" PRId64 " bytes) -- %s %s\n", shown,
                         saved, restoring ? compressed : original,
                         restoring ? original : compressed,
                         s_.remove_source ? "replaced with" : "written to", output);
        } else {
            std::fprintf(stderr, "%s: %5.1f%% (%" PRId64 " => %" PRId64 " bytes)\n", shown, saved,
                         restoring ? compressed : original, restoring ? original : compressed);
        }
    }
}

}  // namespace

namespace {

// The loop and the buffers it holds live for the whole run, at namespace
// scope (as qrvdemo's run does): never freed, and no function-static guard
// that would need the C++ runtime library.
alignas(OperandLoop) unsigned char loop_storage[sizeof(OperandLoop)];

}  // namespace

int process_qrv_operands(const QrvSettings &settings, const StandardDescriptors &closed,
                         char **argv) {
    OperandLoop *loop = new (loop_storage) OperandLoop(settings, closed);
    return loop->process_operands(argv);
}

}  // namespace qrvdemo
