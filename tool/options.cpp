// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// options.cpp - the command line: the tokenizer, the switches, the names, the
// banner and the usage text.
//
// An argument that begins with '-' holds switches: it is cut into tokens at
// '/' and TAB, each delimiter starting the next token, so "-c/b8k" is the two
// switches -c and /b8k.  A token is a switch letter (in either case) with
// exactly its value: -c, -f, -h, -q and -t take none, -b a number with an
// optional K, M or G (binary multiples), -j, -m and -p a number; anything
// else ("-cf", "-b8KB", "-p", "-j-1") is refused with a line naming the
// token.  The arguments are cut in a copy, so the process's own argument
// vector (what ps shows) stays as it was given.  Any other argument is one
// file name, taken whole and as typed, since on this host '/' separates path
// components and names are case-sensitive.  A lone "-" is the name of a
// standard stream, and a lone "--" ends the switches.  The host's
// conventions come from platform.h.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qrvlib.h"
#include "tool.h"

namespace qrvdemo {

namespace {

constexpr const char *kSwitchDelimiters = "/\t";

// The version that --version prints; the banner's "3.1" is its first two parts.
// The project has one version, the library's.
constexpr const char *kToolVersion = QRVLIB_VERSION_STRING;

// What the detail line after message 2 says of a name that does not fit.
constexpr const char *kPathTooLong = "path too long";

// A text in which every '/' is a switch's lead character, shown as the host's
// kSwitchCharacter.  Built at compile time, so a host that keeps '/' prints
// the text as written.
template <std::size_t N>
struct HostSwitchText {
    char text[N] = {};
    constexpr explicit HostSwitchText(const char (&source)[N]) {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = source[i] == '/' ? kSwitchCharacter : source[i];
    }
};

// The usage text.  Every '/' in it leads a switch letter: prose that needs a
// slash would have it turned into the switch character.
constexpr HostSwitchText kUsageText(
    "\n\nUSAGE: QRVDEMO [/c] [/bxxx[K|M|G]] [/pxxx] [/mx] [/jxxx] [/t] [/f] [/q] file1 [file2]\n"
    "\t/c - Compress Only. (Default will decompress already compressed files)\n"
    "\t/b - Set fixed input block size (default - compress as single block)\n"
    "\t\txxx - number of bytes, or KiB, MiB or GiB if 'K', 'M' or 'G' specified.\n"
    "\t/p - Set the performance level of compression (0-255) (default is 7)\n"
    "\t/m - Set the performance mode of compression (0-2) (default is 2)\n"
    "\t/j - Set the number of threads to compress and restore on (default - one per processor)\n"
    "\t/t - Measure compression speed\n"
    "\t/f - Force. (Replace 'file2' if it already exists)\n"
    "\t\tBeware: the shell expands wildcards before the tool sees them, so\n"
    "\t\t'qrvdemo -f *.txt' with exactly two matches replaces the second\n"
    "\t\tfile with the first one's container.\n"
    "\t/q - Quiet. (No banner and no line for each file; errors are still shown)\n"
    "\t/h, --help - Show this text\n"
    "\t--version - Show the version number\n"
    "\nCompress a file or directory.  If 'file1' is already compressed, then\n"
    "\tdecompress it.\n"
    "\nIf 'file2' is specified, the new compressed (or decompressed) 'file1' is\n"
    "\tsaved as 'file2'.\n"
    "\nIf 'file1' contains wildcards, all matching files will be compressed,\n"
    "\tbut not saved.  A 'file2' after wildcards or a directory is refused.\n"
    "\nIf 'file1' is '-', standard input is read; if 'file2' is '-', the result\n"
    "\tis written to standard output.  Arguments after '--' are file names.\n");

// Where next_token stands: the argument being cut (a switch argument is cut
// in `copy`, the argument's own text is left alone), the offset of the split
// point inside it and the character that the terminator there replaced (0
// once the argument is used up), and whether "--" has ended the switches.
struct TokenCursor {
    int arg_index = 0;
    std::size_t split_pos = 0;
    char saved_char = 0;
    char *token_start = nullptr;
    bool switches_ended = false;
    char *copy = nullptr;  // malloc'd

    TokenCursor() = default;
    TokenCursor(const TokenCursor &) = delete;
    TokenCursor &operator=(const TokenCursor &) = delete;
    ~TokenCursor() { std::free(copy); }
};

struct Token {
    const char *text;
    bool from_switch_argument;
    bool no_memory;  // the copy of a switch argument could not be made
};

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(const char *a, const char *b) {
    for (; *a != '\0' && upper(*a) == upper(*b); ++a, ++b) {
    }
    return *a == '\0' && *b == '\0';
}

bool is_switch_argument(const char *argument) {
    return argument[0] == kSwitchArgumentLead && std::strcmp(argument, kStandardStreamName) != 0;
}

// Returns the next token, or a null text once the arguments are used up.
Token next_token(int argc, char **argv, TokenCursor &cursor) {
    char *start;
    if (cursor.saved_char == 0) {
        ++cursor.arg_index;
        if (cursor.arg_index >= argc) return {nullptr, false, false};
        const char *argument = argv[cursor.arg_index];
        if (!cursor.switches_ended && std::strcmp(argument, kEndOfSwitches) == 0) {
            cursor.switches_ended = true;
            return next_token(argc, argv, cursor);
        }
        if (cursor.switches_ended || !is_switch_argument(argument))
            return {argument, false, false};  // a name, whole
        std::free(cursor.copy);
        cursor.copy = strdup(argument);
        if (cursor.copy == nullptr) return {nullptr, true, true};
        start = cursor.copy;
    } else {
        start = cursor.token_start + cursor.split_pos;
        *start = cursor.saved_char;
    }
    // The first character never splits, so a token is at least one character.
    const std::size_t length = 1 + std::strcspn(start + 1, kSwitchDelimiters);
    cursor.token_start = start;
    cursor.split_pos = length;
    cursor.saved_char = start[length];
    start[length] = '\0';
    return {start, true, false};
}

// A long option: "--help" or "--version", in either case.
ParseOutcome long_option(const char *token) {
    const char *name = token + std::strlen(kLongOptionLead);
    if (equal_ignoring_case(name, "HELP")) return ParseOutcome::help;
    if (equal_ignoring_case(name, "VERSION")) return ParseOutcome::version;
    return ParseOutcome::unknown_switch;
}

// The value of a switch: one or more decimal digits and nothing else, read
// by the rules of read_number.  False for anything else.
bool switch_number(const char *text, std::uint32_t &value) {
    if (*text == '\0') return false;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    value = read_number(text);
    return true;
}

// The value of -b: digits, then at most one of K, M or G (1,024, 1,048,576
// or 1,073,741,824 times), a size from 1 to the largest signed 32-bit value.
bool block_size_value(const char *text, std::int32_t &size) {
    std::uint64_t value = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 0x7FFFFFFFu) return false;
    }
    if (p == text) return false;
    unsigned shift = 0;
    if (*p != '\0') {
        const char suffix = upper(*p++);
        shift = suffix == 'K' ? 10 : suffix == 'M' ? 20 : suffix == 'G' ? 30 : 99;
        if (shift == 99 || *p != '\0') return false;
    }
    value <<= shift;
    if (value < 1 || value > 0x7FFFFFFFu) return false;
    size = static_cast<std::int32_t>(value);
    return true;
}

// Keeps the token that a usage error is about, for its line.
ParseOutcome refuse_token(ParseOutcome outcome, const char *token, ToolSettings &out) {
    const std::size_t n = std::strlen(token) < sizeof out.bad_switch - 1
                              ? std::strlen(token)
                              : sizeof out.bad_switch - 1;
    std::memcpy(out.bad_switch, token, n);
    out.bad_switch[n] = '\0';
    return outcome;
}

// Takes the name as file1 (`first`) or file2: a standard stream, or a path
// resolved into the settings.
bool take_name(const char *name, bool first, ToolSettings &out) {
    char *path = first ? out.file1_path : out.file2_path;
    if (std::strcmp(name, kStandardStreamName) == 0) {
        (first ? out.file1_is_stdin : out.file2_is_stdout) = true;
        std::memcpy(path, kStandardStreamName, std::strlen(kStandardStreamName) + 1);
        return true;
    }
    if (resolve_path(name, path, kPathLimit)) return true;
    out.unresolved_name = name;
    out.unresolved_is_file2 = !first;
    return false;
}

}  // namespace

std::uint32_t read_number(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint64_t value = 0;
    bool overflow = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (overflow) return 0xFFFFFFFFu;  // out of range: the largest value, sign or not
    const auto result = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

bool expand_directory(char *path) {
    // A name with a trailing separator that is no directory stays as it is,
    // for the kernel to refuse when the file loop opens it.
    if (has_wildcards(path) || !is_directory(path)) return true;
    std::size_t length = std::strlen(path);
    const bool has_separator = length > 0 && path[length - 1] == kPathSeparator;
    const std::size_t pattern_length = std::strlen(kAllFilesPattern);
    if (length + (has_separator ? 0 : 1) + pattern_length + 1 > kPathLimit) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (!has_separator) path[length++] = kPathSeparator;
    std::memcpy(path + length, kAllFilesPattern, pattern_length + 1);
    return true;
}

ParseOutcome parse_arguments(int argc, char **argv, ToolSettings &out) {
    out = ToolSettings{};
    bool mode_given = false;
    const char *first_name = nullptr;
    TokenCursor cursor;
    for (Token token = next_token(argc, argv, cursor); token.text != nullptr || token.no_memory;
         token = next_token(argc, argv, cursor)) {
        if (token.no_memory) return ParseOutcome::no_memory;
        const char *text = token.text;
        if (text[0] == '\0') return ParseOutcome::usage;  // an empty argument names nothing
        if (token.from_switch_argument && (text[0] == '/' || text[0] == '-')) {
            if (std::strncmp(text, kLongOptionLead, std::strlen(kLongOptionLead)) == 0) {
                const ParseOutcome outcome = long_option(text);
                if (outcome == ParseOutcome::unknown_switch)
                    return refuse_token(outcome, text, out);
                return outcome;
            }
            const char letter = upper(text[1]);
            const char *value = text[1] == '\0' ? text + 1 : text + 2;
            std::uint32_t number = 0;
            bool valid = true;
            switch (letter) {
                case 'B':
                    valid = block_size_value(value, out.block_size);
                    break;
                case 'C':
                    valid = *value == '\0';
                    out.compress_only = true;
                    break;
                case 'F':
                    valid = *value == '\0';
                    out.force = true;
                    break;
                case 'H':
                    if (*value != '\0') return refuse_token(ParseOutcome::bad_switch, text, out);
                    return ParseOutcome::help;
                case 'J':
                    valid = switch_number(value, number) && number != 0;
                    out.threads = number < kMaxThreads ? number : kMaxThreads;
                    break;
                case 'M':
                    valid = switch_number(value, number);
                    out.codec_flags = static_cast<std::uint16_t>(number * 8u);
                    mode_given = true;
                    break;
                case 'P':
                    valid = switch_number(value, number);
                    out.perf_level = static_cast<std::uint16_t>(number);
                    if (!mode_given)
                        out.codec_flags =
                            static_cast<std::uint16_t>(qrv_mode_for_level(out.perf_level) * 8u);
                    break;
                case 'Q':
                    valid = *value == '\0';
                    out.quiet = true;
                    break;
                case 'T':
                    valid = *value == '\0';
                    out.measure_speed = true;
                    break;
                default:  // another letter, or a lone '/' or '-' with none
                    return refuse_token(ParseOutcome::unknown_switch, text, out);
            }
            if (!valid) return refuse_token(ParseOutcome::bad_switch, text, out);
            continue;
        }
        const unsigned before = out.name_count++;
        if (before >= 2) return ParseOutcome::usage;
        if (before == 0) first_name = text;
        if (!take_name(text, before == 0, out)) return ParseOutcome::name_unresolvable;
    }
    if (out.name_count == 0) return ParseOutcome::usage;
    if (out.file1_is_stdin) return ParseOutcome::settings_ready;  // no directory, no wildcards
    if (!expand_directory(out.file1_path)) {
        out.unresolved_name = first_name;
        out.unresolved_is_file2 = false;
        return ParseOutcome::name_unresolvable;
    }
    if (has_wildcards(out.file1_path)) {
        if (out.name_count != 1) return ParseOutcome::usage;
        out.compress_only = true;
    }
    return ParseOutcome::settings_ready;
}

void print_banner() {
    std::fputs("QRVDEMO - 3.1, a demonstration of the QRVLIB codec by the QRV developers\n",
               stderr);
    std::fputs("QRVLIB Compression Demonstration\n\n", stderr);
}

void print_usage(std::FILE *stream) {
    std::fputs(kUsageText.text, stream);
}

void usage() {
    print_usage(stderr);
    std::exit(1);
}

void parse_options(int argc, char **argv, ToolSettings &settings) {
    const ParseOutcome outcome = parse_arguments(argc, argv, settings);
    // Why a name did not resolve, before the banner's output can touch errno.
    const int resolve_error = errno;
    if (!settings.quiet) print_banner();
    switch (outcome) {
        case ParseOutcome::settings_ready:
            return;
        case ParseOutcome::usage:
            usage();
        case ParseOutcome::unknown_switch:
            std::fprintf(stderr, "qrvdemo: unknown switch %s\n", settings.bad_switch);
            usage();
        case ParseOutcome::bad_switch:
            std::fprintf(stderr, "qrvdemo: invalid value in switch %s\n", settings.bad_switch);
            usage();
        case ParseOutcome::no_memory:
            report_message(MSG_NOT_ENOUGH_MEMORY, 0);
            std::exit(1);
        case ParseOutcome::name_unresolvable: {
            // The name's own fault (too long), or the current directory's
            // (removed while the shell stood in it, or not readable).
            report_message(
                settings.unresolved_is_file2 ? MSG_CANNOT_OPEN_FILE2 : MSG_CANNOT_OPEN_FILE1, 1);
            char reason[256];
            if (resolve_error == ENAMETOOLONG) {
                std::snprintf(reason, sizeof reason, "%s", kPathTooLong);
            } else if (current_directory_lost(settings.unresolved_name)) {
                std::snprintf(reason, sizeof reason, "current directory: %s",
                              std::strerror(resolve_error));
            } else {
                std::snprintf(reason, sizeof reason, "%s", std::strerror(resolve_error));
            }
            report_detail(settings.unresolved_name, reason);
            std::exit(1);
        }
        case ParseOutcome::help:
            print_usage(stdout);
            std::exit(standard_output_status(0));
        case ParseOutcome::version:
            std::printf("qrvdemo %s\n", kToolVersion);
            std::exit(standard_output_status(0));
    }
}

}  // namespace qrvdemo
