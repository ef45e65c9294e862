// options.cpp - the command line: the tokenizer, the switches, the names and
// the usage text.
//
// An argument that begins with '-' holds switches: it is upper-cased and cut
// into tokens at '/' and TAB, each delimiter starting the next token, so
// "-c/b8k" is the two switches -C and /B8K while "-C-T" is the one switch -C.
// Any other argument is one file name, taken whole and as typed, since on this
// host '/' separates path components and names are case-sensitive.
#include <cstdlib>
#include <cstring>

#include "tool.h"

namespace qrvdemo {

namespace {

constexpr const char *kSwitchDelimiters = "/\t";

// The thirteen lines of the usage text, ending with an empty entry.
constexpr const char *kUsageText[] = {
    "\n\nUSAGE: QRVDEMO [/c] [/bxxx[K]] file1 [file2]\n",
    "\t/c - Compress Only. (Default will decompress already compressed files)\n",
    "\t/b - Set fixed input block size (default - compress as single block)\n",
    "\t\txxx - number of bytes, or Kbytes if 'K' specified.\n",
    "\t/p - Set the performance level of compression (0-255) (default is 7)\n",
    "\t/m - Set the performance mode of compression (0-2) (default is 2)\n",
    "\t/t - Measure compression speed\n",
    "\nCompress a file or directory.  If 'file1' is already compressed, then\n",
    "\tdecompress it.\n",
    "\nIf 'file2' is specified, the new compressed (or decompressed) 'file1' is\n",
    "\tsaved as 'file2'.\n",
    "\nIf 'file1' contains wildcards, all matching files will be compressed,\n",
    "\tbut not saved.  'file2' will be ignored if specified.\n",
    "",
};

// Where next_token stands: the argument being cut, the offset of the split
// point inside it and the character that the terminator there replaced (0
// once the argument is used up).
struct TokenCursor {
    int arg_index = 0;
    std::size_t split_pos = 0;
    char saved_char = 0;
    char *token_start = nullptr;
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

// Returns the next token, or a null text once the arguments are used up.
Token next_token(int argc, char **argv, TokenCursor &cursor) {
    char *start;
    if (cursor.saved_char == 0) {
        ++cursor.arg_index;
        if (cursor.arg_index >= argc) return {nullptr, false};
        start = argv[cursor.arg_index];
        if (start[0] != kSwitchArgumentLead) return {start, false};  // a name, whole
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
    if (has_wildcards(path)) return true;
    const std::size_t length = std::strlen(path);
    const char *suffix = nullptr;
    if (length > 0 && path[length - 1] == kPathSeparator) {
        suffix = kAllFilesPattern;  // the root: resolution keeps no other trailing separator
    } else if (is_directory(path)) {
        suffix = "/*.*";
    }
    if (suffix == nullptr) return true;
    const std::size_t extra = std::strlen(suffix);
    if (length + extra + 1 > kPathLimit) return false;
    std::memcpy(path + length, suffix, extra + 1);
    return true;
}

ParseOutcome parse_arguments(int argc, char **argv, ToolSettings &out) {
    out = ToolSettings{};
    bool mode_given = false;
    TokenCursor cursor;
    for (Token token = next_token(argc, argv, cursor); token.text != nullptr;
         token = next_token(argc, argv, cursor)) {
        const char *text = token.text;
        if (text[0] == '\0') return ParseOutcome::usage;  // an empty argument names nothing
        if (token.from_switch_argument && (text[0] == '/' || text[0] == '-')) {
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
                case 'M':
                    out.codec_flags = static_cast<std::uint16_t>(read_number(text + 2) * 8u);
                    mode_given = true;
                    break;
                case 'P':
                    out.perf_level = static_cast<std::uint16_t>(read_number(text + 2));
                    if (!mode_given) {
                        out.codec_flags = out.perf_level <= 2 ? 0x00 : out.perf_level <= 5 ? 0x08 : 0x10;
                    }
                    break;
                case 'T':
                    out.measure_speed = true;
                    break;
                default:  // another letter, or a lone '-' or '/'
                    return ParseOutcome::usage;
            }
            continue;
        }
        const unsigned before = out.name_count++;
        if (before == 0) {
            if (!resolve_path(text, out.file1_path, kPathLimit)) return ParseOutcome::name_unresolvable;
        } else if (before == 1) {
            if (!resolve_path(text, out.file2_path, kPathLimit)) return ParseOutcome::name_unresolvable;
        } else {
            return ParseOutcome::usage;
        }
    }
    if (out.name_count == 0) return ParseOutcome::usage;
    if (!expand_directory(out.file1_path)) return ParseOutcome::name_unresolvable;
    if (has_wildcards(out.file1_path)) {
        if (out.name_count != 1) return ParseOutcome::usage;
        out.compress_only = true;
    }
    return ParseOutcome::settings_ready;
}

void usage() {
    for (const char *const *line = kUsageText; **line != '\0'; ++line) std::fputs(*line, stderr);
    std::exit(1);
}

void parse_options(int argc, char **argv) {
    switch (parse_arguments(argc, argv, settings)) {
        case ParseOutcome::settings_ready:
            return;
        case ParseOutcome::usage:
            usage();
        case ParseOutcome::name_unresolvable:
            report_message(MSG_NOT_ENOUGH_MEMORY, 0);
    }
}

}  // namespace qrvdemo
