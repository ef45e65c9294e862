// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv_options.cpp - qrv's command line, in the GNU style of gzip, zstd and
// xz: short options that may be bundled ("-dcf", "-T4", "-o out"), long ones
// with "=VALUE" or the next argument as value and any unique prefix of their
// name, operands anywhere before "--" and every argument after it an
// operand.  A lone "-" is the standard input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qrv.h"
#include "qrvlib.h"

namespace qrvdemo {

// The presets, chosen from bench/qrv_levels.sh on the corpus (the table in
// docs/qrv.1): each one compresses better and no faster than the one before
// it; -6 is qrvdemo's default, level 7 mode 2.
const LevelPreset kLevelPresets[10] = {
    {0, 1}, {0, 2}, {2, 1}, {2, 2}, {3, 2}, {5, 2}, {7, 2}, {16, 2}, {48, 2}, {255, 2},
};

namespace {

// One value stands for one effect, not one spelling: "stdout" and "to-stdout" share a value, as do
// "quiet" and "silent". find_long relies on this when it decides whether a prefix is ambiguous, so
// a new alias must reuse the value of its twin.
enum class Option {
    compress,
    decompress,
    to_stdout,
    output,
    force,
    keep,
    remove,
    test,
    list,
    recursive,
    quiet,
    verbose,
    help,
    version,
    level,
    mode,
    block_size,
    threads,
    suffix,
    sync,
    fast,
    best,
};

// The name is kept without its dashes. takes_value decides whether the parser may consume the next
// argument, and also whether "=VALUE" is an error.
struct LongOption {
    const char *name;
    Option option;
    bool takes_value;
};

// The order of the entries has no effect on the result: an exact name wins wherever it stands, and
// two options sharing a prefix are noticed in either order.
constexpr LongOption kLongOptions[] = {
    {"compress", Option::compress, false},
    {"decompress", Option::decompress, false},
    {"uncompress", Option::decompress, false},
    {"stdout", Option::to_stdout, false},
    {"to-stdout", Option::to_stdout, false},
    {"output", Option::output, true},
    {"force", Option::force, false},
    {"keep", Option::keep, false},
    {"rm", Option::remove, false},
    {"test", Option::test, false},
    {"list", Option::list, false},
    {"recursive", Option::recursive, false},
    {"quiet", Option::quiet, false},
    {"silent", Option::quiet, false},
    {"verbose", Option::verbose, false},
    {"help", Option::help, false},
    {"version", Option::version, false},
    {"level", Option::level, true},
    {"mode", Option::mode, true},
    {"block-size", Option::block_size, true},
    {"threads", Option::threads, true},
    {"suffix", Option::suffix, true},
    {"sync", Option::sync, false},
    {"synchronous", Option::sync, false},
    {"fast", Option::fast, false},
    {"best", Option::best, false},
};

// Short options with no value, and those that take one.
struct ShortOption {
    char letter;
    Option option;
};
// The parser passes these to Parser::apply with a null value and ignores its result, so an option
// listed here must neither read its value nor be able to fail. Digits are taken as presets before
// either table is searched, so a digit entered here would not be found.
constexpr ShortOption kShortFlags[] = {
    {'z', Option::compress}, {'d', Option::decompress}, {'c', Option::to_stdout},
    {'f', Option::force},    {'k', Option::keep},       {'t', Option::test},
    {'l', Option::list},     {'r', Option::recursive},  {'q', Option::quiet},
    {'v', Option::verbose},  {'h', Option::help},       {'V', Option::version},
};
// Such a letter ends its bundle: what follows it is its value. The level, the mode and the block
// size have a long form only.
constexpr ShortOption kShortValued[] = {
    {'o', Option::output}, {'T', Option::threads}, {'S', Option::suffix}};

// Writes each option into `out` as soon as it is read, so for options that set the same field the
// last one wins: "-dt" tests, and "--rm -k" keeps the source. After a failure `out` is left partly
// filled and must not be used.
struct Parser {
    QrvSettings &out;
    char *problem;
    std::size_t problem_size;
    // True once --mode has been given and no preset has followed it; set_level then leaves the
    // mode alone.
    bool mode_given = false;

    // `format` must hold exactly one %s, which takes `what`. A long argument is cut to the size of
    // the buffer. The result is always false, so that apply can report and refuse in one return
    // statement.
    bool fail(const char *format, const char *what) {
        std::snprintf(problem, problem_size, format, what);
        return false;
    }

    // A whole decimal number within [low, high].
    static bool decimal(const char *text, unsigned long low, unsigned long high,
                        unsigned long &value) {
        // strtoul by itself would skip leading blanks and accept a sign, turning "-1" into a huge
        // number, so the first character has to be a digit.
        if (*text < '0' || *text > '9') return false;
        char *end = nullptr;
        value = std::strtoul(text, &end, 10);
        // The whole text must have been used, which refuses "12x". The limit of ten characters
        // counts leading zeros too. `value` has been written even when the answer is false, so
        // callers use it only after true.
        return *end == '\0' && value >= low && value <= high && std::strlen(text) <= 10;
    }

    // Leaves an explicit mode standing in either order: "--mode=1 --level=9" keeps mode 1 through
    // mode_given, and "--level=9 --mode=1" ends with mode 1 because the later option overwrites
    // the flags.
    void set_level(unsigned long level) {
        out.perf_level = static_cast<std::uint16_t>(level);
        // As qrvdemo's -p: without a mode of its own, the level picks one.
        if (!mode_given)
            out.codec_flags = static_cast<std::uint16_t>(
                qrv_mode_for_level(static_cast<unsigned>(level)) * CODEC_MODE_1);
    }

    // Replaces level and mode together, so "--mode=1 -6" ends as level 7, mode 2 (flags 2 * 8 =
    // 16), while "-6 --mode=1" keeps level 7 with mode 1. Forgetting the earlier mode also lets a
    // later --level pick its own again. `preset` indexes the table unchecked and must be 0 to 9.
    void set_preset(int preset) {
        out.perf_level = kLevelPresets[preset].level;
        out.codec_flags = static_cast<std::uint16_t>(kLevelPresets[preset].mode * 8u);
        mode_given = false;
    }

    // A size in bytes with an optional binary K, M or G.
    static bool size(const char *text, std::int32_t &bytes) {
        if (*text < '0' || *text > '9') return false;
        char *end = nullptr;
        unsigned long long value = std::strtoull(text, &end, 10);
        unsigned shift = 0;
        if (*end == 'K' || *end == 'k') {
            shift = 10;
        } else if (*end == 'M' || *end == 'm') {
            shift = 20;
        } else if (*end == 'G' || *end == 'g') {
            shift = 30;
        }
        if (shift != 0) ++end;
        if (*end == 'i' && shift != 0 && end[1] == 'B') end += 2;  // "KiB"
        // "K" and "KiB" end the text here, while "KB" and "Ki" leave something over and are
        // refused. At most 16 characters means the digits cannot have overflowed the 64-bit value.
        if (*end != '\0' || std::strlen(text) > 16) return false;
        // Compared before the shift, so that the result fits a signed 32-bit size. With G the
        // limit is 0x7FFFFFFF >> 30 = 1: "1G" gives 1073741824 and "2G" is refused. "64K" is far
        // below its limit of 2097151 and gives 65536.
        if (value > (0x7FFFFFFFull >> shift)) return false;
        value <<= shift;
        if (value == 0) return false;
        bytes = static_cast<std::int32_t>(value);
        return true;
    }

    // Carries out one option for both the long and the short forms. `value` is null for an option
    // that takes none. False means the value was refused and `problem` already holds the message.
    bool apply(Option option, const char *value, const char *spelled) {
        unsigned long number = 0;
        switch (option) {
            case Option::compress:
                out.action = QrvAction::compress;
                break;
            case Option::decompress:
                out.action = QrvAction::decompress;
                break;
            case Option::to_stdout:
                out.to_stdout = true;
                break;
            case Option::output:
                out.output_name = value;
                break;
            case Option::force:
                out.force = true;
                break;
            case Option::keep:
                out.remove_source = false;
                break;
            case Option::remove:
                out.remove_source = true;
                break;
            case Option::test:
                out.action = QrvAction::test;
                break;
            case Option::list:
                out.action = QrvAction::list;
                break;
            case Option::recursive:
                out.recursive = true;
                break;
            case Option::quiet:
                out.verbosity = 0;
                break;
            case Option::verbose:
                // From the default of 1, -v gives 2 and -vv gives 3. After -q the count restarts
                // at 2, so "-qv" means the same as "-v"; "-vq" is quiet.
                out.verbosity = out.verbosity < 1 ? 2 : out.verbosity + 1;
                break;
            case Option::help:
            case Option::version:
                break;  // handled by the caller
            case Option::level:
                if (!decimal(value, 0, 255, number))
                    return fail("invalid level '%s' (0 to 255)", value);
                set_level(number);
                break;
            case Option::mode:
                if (!decimal(value, 0, 2, number))
                    return fail("invalid mode '%s' (0, 1 or 2)", value);
                out.codec_flags = static_cast<std::uint16_t>(number * 8u);
                mode_given = true;
                break;
            case Option::block_size:
                if (!size(value, out.block_size))
                    return fail("invalid block size '%s' (1 to 2147483647 bytes; K, M, G)", value);
                break;
            case Option::threads:
                if (!decimal(value, 0, 0xFFFFFFFFul, number))
                    return fail("invalid thread count '%s'", value);
                // A count above kMaxThreads is lowered to it, not refused. Zero passes through
                // unchanged and keeps its meaning of every usable processor.
                out.threads = number < kMaxThreads ? static_cast<unsigned>(number) : kMaxThreads;
                break;
            case Option::suffix:
                // result_name would find an empty suffix at the end of every name and skip every
                // file to be compressed. A separator in the suffix would move the result out of
                // the source's directory.
                if (value[0] == '\0' || std::strchr(value, kPathSeparator) != nullptr)
                    return fail("invalid suffix '%s'", value);
                out.suffix = value;
                break;
            case Option::sync:
                out.sync = true;
                break;
            case Option::fast:
                set_preset(1);
                break;
            case Option::best:
                set_preset(9);
                break;
        }
        (void)spelled;
        return true;
    }
};

// Finds the option whose name starts with the first `length` characters of `name`, which need not
// end there ("level=5" has length 5). "--sync" is exact although "synchronous" starts with it too;
// "--sy" fits both, but they are one option, so it is accepted; "--ver" fits verbose and version
// and is ambiguous. `ambiguous` has a meaning only when the result is null.
const LongOption *find_long(const char *name, std::size_t length, bool &ambiguous) {
    const LongOption *found = nullptr;
    ambiguous = false;
    for (const LongOption &o : kLongOptions) {
        if (std::strncmp(o.name, name, length) != 0) continue;
        // The first `length` characters are equal here, so the index is at most at the end of the
        // table's name.
        if (o.name[length] == '\0') return &o;  // exact
        if (found != nullptr && found->option != o.option) ambiguous = true;
        found = &o;
    }
    return ambiguous ? nullptr : found;
}

const char *program_base_name(const char *argv0) {
    const char *slash = std::strrchr(argv0, kPathSeparator);
    return slash != nullptr ? slash + 1 : argv0;
}

}  // namespace

// Reads every argument before any file is touched, so an option placed after an operand still
// applies to it. The caller sets out.operands beforehand to an array with room for argc - 1
// indices; the parser neither allocates nor frees it.
QrvOutcome parse_qrv_arguments(int argc, char **argv, QrvSettings &out, char *problem,
                               std::size_t problem_size) {
    // The reset to the defaults would also clear the caller's array, so its pointer is carried
    // across.
    int *operands = out.operands;
    out = QrvSettings{};
    out.operands = operands;
    problem[0] = '\0';
    // A program can be started with an empty argv, and then there is no name to look at. The name
    // sets only a starting point: "unqrv -z" compresses.
    if (argc > 0) {
        const char *name = program_base_name(argv[0]);
        if (std::strcmp(name, "unqrv") == 0) out.action = QrvAction::decompress;
        if (std::strcmp(name, "qrvcat") == 0) {
            out.action = QrvAction::decompress;
            out.to_stdout = true;
        }
    }
    Parser parser{out, problem, problem_size};
    bool help = false;
    bool version = false;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // A lone "-" is stored like a file name and recognised as the standard input later, by the
        // file loop. An empty argument is an operand too.
        if (options_ended || arg[0] != '-' || arg[1] == '\0') {
            out.operands[out.operand_count++] = i;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_ended = true;
            continue;
        }
        if (arg[1] == '-') {
            const char *name = arg + 2;
            const char *equals = std::strchr(name, '=');
            const std::size_t length =
                equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
            bool ambiguous = false;
            const LongOption *o = find_long(name, length, ambiguous);
            if (o == nullptr) {
                parser.fail(ambiguous ? "option '%s' is ambiguous" : "unknown option '%s'", arg);
                return QrvOutcome::usage;
            }
            const char *value = nullptr;
            if (o->takes_value) {
                if (equals != nullptr) {
                    value = equals + 1;
                } else if (i + 1 < argc) {
                    // The next argument is taken whatever it looks like, so "--output -" works,
                    // and a "--" in this place is a value and does not end the options.
                    value = argv[++i];
                } else {
                    parser.fail("option '%s' needs a value", arg);
                    return QrvOutcome::usage;
                }
            } else if (equals != nullptr) {
                parser.fail("option '%s' takes no value", arg);
                return QrvOutcome::usage;
            }
            if (o->option == Option::help) help = true;
            if (o->option == Option::version) version = true;
            if (!parser.apply(o->option, value, arg)) return QrvOutcome::usage;
            continue;
        }
        // A bundle of short options.
        for (const char *p = arg + 1; *p != '\0'; ++p) {
            if (*p >= '0' && *p <= '9') {
                // "-12" is refused, since it could be meant as level 12 but would otherwise be
                // read as -1 followed by -2. Digits that are apart are accepted: "-1v9" ends with
                // preset 9.
                if (p[1] >= '0' && p[1] <= '9') {
                    parser.fail(
                        "unknown option '%s' (the levels are -0 to -9; --level=N "
                        "sets the codec's 0 to 255)",
                        arg);
                    return QrvOutcome::usage;
                }
                parser.set_preset(*p - '0');
                continue;
            }
            const ShortOption *flag = nullptr;
            for (const ShortOption &o : kShortFlags)
                if (o.letter == *p) flag = &o;
            if (flag != nullptr) {
                if (flag->option == Option::help) help = true;
                if (flag->option == Option::version) version = true;
                parser.apply(flag->option, nullptr, arg);
                continue;
            }
            const ShortOption *valued = nullptr;
            for (const ShortOption &o : kShortValued)
                if (o.letter == *p) valued = &o;
            if (valued == nullptr) {
                // Names the single letter at fault, not the whole bundle: "-dxc" reports "-x".
                char letter[3] = {'-', *p, '\0'};
                parser.fail("unknown option '%s'", letter);
                return QrvOutcome::usage;
            }
            const char *value = nullptr;
            // "-dT4" gives T the value "4", and "-dT 4" does the same through the next argument.
            // By the same rule "-of" writes to a file named "f", without forcing anything.
            if (p[1] != '\0') {
                value = p + 1;
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                char letter[3] = {'-', *p, '\0'};
                parser.fail("option '%s' needs a value", letter);
                return QrvOutcome::usage;
            }
            if (!parser.apply(valued->option, value, arg)) return QrvOutcome::usage;
            // The rest of this argument was the value, so it must not be read as more letters.
            break;
        }
    }
    // Decided only after the whole line was read, so an unknown option beside -h is still a usage
    // error. Help and version come before the checks of -o, which therefore cannot hide them; with
    // both given, help wins.
    if (help) return QrvOutcome::help;
    if (version) return QrvOutcome::version;
    if (out.output_name != nullptr) {
        // No operand at all is allowed: the standard input then goes to the named file.
        if (out.operand_count > 1 || out.recursive) {
            parser.fail("%s", "-o names the result of one input only");
            return QrvOutcome::usage;
        }
        // Under the name qrvcat, to_stdout is already set, so -o is refused there even without a
        // -c.
        if (out.to_stdout) {
            parser.fail("%s", "-c and -o both say where the result goes");
            return QrvOutcome::usage;
        }
        if (out.action == QrvAction::test || out.action == QrvAction::list) {
            parser.fail("%s", "-o has no result to name with -t or -l");
            return QrvOutcome::usage;
        }
    }
    return QrvOutcome::ready;
}

void print_qrv_help(std::FILE *stream) {
    std::fputs(
        "Usage: qrv [OPTION]... [FILE]...\n"
        "Compress each FILE to FILE.qrv, or with -d restore FILE.qrv to FILE.\n"
        "Without FILE, or with -, standard input goes to standard output.\n"
        "The source is kept unless --rm is given.\n"
        "\n"
        "  -z, --compress        compress (the default)\n"
        "  -d, --decompress      restore (also --uncompress; unqrv is qrv -d)\n"
        "  -c, --stdout          write to standard output (qrvcat is qrv -dc)\n"
        "  -o, --output=FILE     write the result of the one input to FILE\n"
        "  -f, --force           replace existing files; compress links and write\n"
        "                        compressed data to a terminal\n"
        "  -k, --keep            keep the source (the default)\n"
        "      --rm              remove the source once its result is in place\n"
        "  -t, --test            check each container by restoring it to nowhere\n"
        "  -l, --list            sizes, ratio, members and blocks (found by decoding)\n"
        "  -r, --recursive       go into directories\n"
        "  -S, --suffix=SUF      use SUF instead of .qrv\n"
        "      --sync            flush each result to the disk before it is renamed\n"
        "  -q, --quiet           no warnings and no progress line\n"
        "  -v, --verbose         a line per file\n"
        "  -0 ... -9             fast ... best (default -6); --fast is -1, --best -9\n"
        "      --level=N         the codec's level, 0 to 255, exactly\n"
        "      --mode=N          the codec's mode, 0 to 2\n"
        "      --block-size=SIZE compress in independent blocks of SIZE bytes (K, M, G)\n"
        "  -T, --threads=N       threads, 0 for every processor (default)\n"
        "  -h, --help            show this text and exit\n"
        "  -V, --version         show the version and exit\n"
        "\n"
        "Exit status: 0 all done, 1 an error, 2 a warning.\n",
        stream);
}

namespace {

// The settings of the run, kept (with the operand list) until it ends.
QrvSettings qrv_settings;
// Gives a run without arguments a non-null pointer, so that null below means only a failed
// allocation. Nothing is stored in it, because the parser then has no argument to record.
int no_operands[1];

}  // namespace

// Sets up the streams and the operand list, parses, and either answers at once or hands over to
// the file loop. The operand list is not freed, since the loop reads it until the end of the run.
int run_qrv(int argc, char **argv) {
    // Before anything opens a file, so that no file takes descriptor 0, 1 or 2.
    const StandardDescriptors closed = prepare_standard_descriptors();
    use_one_line_messages("qrv");
    // Every argument can be an operand.
    int *operands =
        argc > 1 ? static_cast<int *>(std::malloc(sizeof(int) * static_cast<std::size_t>(argc)))
                 : no_operands;
    if (operands == nullptr) report_message(MSG_NOT_ENOUGH_MEMORY, 0);
    QrvSettings &settings = qrv_settings;
    settings.operands = operands;
    char problem[512];
    switch (parse_qrv_arguments(argc, argv, settings, problem, sizeof problem)) {
        case QrvOutcome::ready:
            break;
        case QrvOutcome::usage:
            // A usage error goes to the standard error stream with exit code 1, whereas help and
            // version were asked for and go to the standard output.
            std::fprintf(stderr, "qrv: %s\nTry 'qrv --help' for more information.\n", problem);
            return 1;
        case QrvOutcome::help:
            print_qrv_help(stdout);
            return standard_output_status(0);
        case QrvOutcome::version:
            std::printf("qrv %s\n", QRVLIB_VERSION_STRING);
            return standard_output_status(0);
    }
    return process_qrv_operands(settings, closed, argv);
}

}  // namespace qrvdemo
