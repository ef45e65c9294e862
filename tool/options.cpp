// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// options.cpp - the command line: the tokenizer, the switches, the names, the
// banner and the usage text.
//
// An argument that begins with '-' holds switches: it is upper-cased and cut
// into tokens at '/' and TAB, each delimiter starting the next token, so
// "-c/b8k" is the two switches -C and /B8K while "-C-T" is the one switch -C.
// Any other argument is one file name, taken whole and as typed, since on this
// host '/' separates path components and names are case-sensitive.  A lone
// "-" is the name of a standard stream, and a lone "--" ends the switches.
// The host's conventions come from platform.h.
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
    "\n\nUSAGE: QRVDEMO [/c] [/bxxx[K]] file1 [file2]\n"
    "\t/c - Compress Only. (Default will decompress already compressed files)\n"
    "\t/b - Set fixed input block size (default - compress as single block)\n"
    "\t\txxx - number of bytes, or Kbytes if 'K' specified.\n"
    "\t/p - Set the performance level of compression (0-255) (default is 7)\n"
    "\t/m - Set the performance mode of compression (0-2) (default is 2)\n"
    "\t/j - Set the number of compression threads (default - one per processor)\n"
    "\t/t - Measure compression speed\n"
    "\t/f - Force. (Replace 'file2' if it already exists)\n"
    "\t/q - Quiet. (No banner and no line for each file; errors are still shown)\n"
    "\t/h, --help - Show this text\n"
    "\t--version - Show the version number\n"
    "\nCompress a file or directory.  If 'file1' is already compressed, then\n"
    "\tdecompress it.\n"
    "\nIf 'file2' is specified, the new compressed (or decompressed) 'file1' is\n"
    "\tsaved as 'file2'.\n"
    "\nIf 'file1' contains wildcards, all matching files will be compressed,\n"
    "\tbut not saved.  'file2' will be ignored if specified.\n"
    "\nIf 'file1' is '-', standard input is read; if 'file2' is '-', the result\n"
    "\tis written to standard output.  Arguments after '--' are file names.\n");

// Where next_token stands: the argument being cut, the offset of the split
// point inside it and the character that the terminator there replaced (0
// once the argument is used up), and whether "--" has ended the switches.
struct TokenCursor {
    int arg_index = 0;
    std::size_t split_pos = 0;
    char saved_char = 0;
    char *token_start = nullptr;
    bool switches_ended = false;
};

struct Token {
    char *text;
    bool from_switch_argument;
};

void upper_case(char *text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}

bool is_switch_argument(const char *argument) {
    return argument[0] == kSwitchArgumentLead && std::strcmp(argument, kStandardStreamName) != 0;
}

// Returns the next token, or a null text once the arguments are used up.
Token next_token(int argc, char **argv, TokenCursor &cursor) {
    char *start;
    if (cursor.saved_char == 0) {
        ++cursor.arg_index;
        if (cursor.arg_index >= argc) return {nullptr, false};
        start = argv[cursor.arg_index];
        if (!cursor.switches_ended && std::strcmp(start, kEndOfSwitches) == 0) {
            cursor.switches_ended = true;
            return next_token(argc, argv, cursor);
        }
        if (cursor.switches_ended || !is_switch_argument(start))
            return {start, false};  // a name, whole
        upper_case(start);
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
    return {start, true};
}

bool ends_with_k(const char *token) {
    const std::size_t length = std::strlen(token);
    return token[length - 1] == 'K' || token[length - 1] == 'k';
}

// A long option, the token upper-cased: "--HELP" or "--VERSION".
ParseOutcome long_option(const char *token) {
    const char *name = token + std::strlen(kLongOptionLead);
    if (std::strcmp(name, "HELP") == 0) return ParseOutcome::help;
    if (std::strcmp(name, "VERSION") == 0) return ParseOutcome::version;
    return ParseOutcome::usage;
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
    for (Token token = next_token(argc, argv, cursor); token.text != nullptr;
         token = next_token(argc, argv, cursor)) {
        const char *text = token.text;
        if (text[0] == '\0') return ParseOutcome::usage;  // an empty argument names nothing
        if (token.from_switch_argument && (text[0] == '/' || text[0] == '-')) {
            if (std::strncmp(text, kLongOptionLead, std::strlen(kLongOptionLead)) == 0) {
                return long_option(text);
            }
            switch (text[1]) {
                case 'B': {
                    std::uint32_t value = read_number(text + 2);
                    if (ends_with_k(text)) value *= 1024u;
                    const auto size = static_cast<std::int32_t>(value);
                    // A block of no bytes would never end the compression loop.
                    if (size <= 0) return ParseOutcome::usage;
                    out.block_size = size;
                    break;
                }
                case 'C':
                    out.compress_only = true;
                    break;
                case 'F':
                    out.force = true;
                    break;
                case 'H':
                    return ParseOutcome::help;
                case 'J': {
                    const std::uint32_t value = read_number(text + 2);
                    if (value == 0) return ParseOutcome::usage;
                    out.threads = value < kMaxThreads ? value : kMaxThreads;
                    break;
                }
                case 'M':
                    out.codec_flags = static_cast<std::uint16_t>(read_number(text + 2) * 8u);
                    mode_given = true;
                    break;
                case 'P':
                    out.perf_level = static_cast<std::uint16_t>(read_number(text + 2));
                    if (!mode_given)
                        out.codec_flags =
                            static_cast<std::uint16_t>(qrv_mode_for_level(out.perf_level) * 8u);
                    break;
                case 'Q':
                    out.quiet = true;
                    break;
                case 'T':
                    out.measure_speed = true;
                    break;
                default:  // another letter, or a lone '/' after a switch
                    return ParseOutcome::usage;
            }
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
        case ParseOutcome::name_unresolvable:
            report_message(MSG_NOT_ENOUGH_MEMORY, 1);
            report_detail(settings.unresolved_name, resolve_error == ENAMETOOLONG
                                                        ? kPathTooLong
                                                        : std::strerror(resolve_error));
            std::exit(1);
        case ParseOutcome::help:
            print_usage(stdout);
            std::exit(standard_output_status(0));
        case ParseOutcome::version:
            std::printf("qrvdemo %s\n", kToolVersion);
            std::exit(standard_output_status(0));
    }
}

}  // namespace qrvdemo
