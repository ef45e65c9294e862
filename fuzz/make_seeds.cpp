// make_seeds - writes the seed corpora of the fuzz targets.
//
//   fuzz_make_seeds OUTDIR      writes OUTDIR/<target>/* for each fuzz target
//
// Streams are built from token lists with the test-side stream model, not with
// the compressor, so the seeds hold every token form (both offset widths,
// every length class, both end markers, non-zero fill) whatever the engines
// do.  The input layouts are those described at the top of each target.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "token_stream.h"

namespace {

using qrv::test::encode_tokens;
using qrv::test::Token;
using Bytes = std::vector<uint8_t>;

void write_file(const std::filesystem::path &p, const Bytes &b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

Bytes bytes_of(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// A reproducible byte sequence: a linear congruential generator's top bytes.
Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (uint8_t &x : b) {
        seed = seed * 1103515245u + 12345u;
        x = uint8_t(seed >> 24);
    }
    return b;
}

// Text with repeats near and far, the sort of input the match finder lives on.
Bytes text(size_t n) {
    static const char *words[] = {"the ",     "codec ",  "window ", "history ", "copy ",
                                  "literal ", "block ",  "end ",    "marker ",  "offset ",
                                  "length ",  "stream ", "\n"};
    Bytes b;
    uint32_t s = 7;
    while (b.size() < n) {
        s = s * 1103515245u + 12345u;
        const std::string w = words[(s >> 16) % 13];
        b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
}

// ---- fuzz_decompress: head byte, schedule entries (piece, room, control), stream.
struct DecodeEntry {
    uint8_t piece, room, control;
};

Bytes decode_input(bool restarts, const std::vector<DecodeEntry> &schedule, const Bytes &stream) {
    Bytes in;
    in.push_back(uint8_t((restarts ? 1 : 0) | (schedule.size() - 1) << 1));
    for (const DecodeEntry &e : schedule) {
        in.push_back(e.piece);
        in.push_back(e.room);
        in.push_back(e.control);
    }
    in.insert(in.end(), stream.begin(), stream.end());
    return in;
}

std::vector<Token> literals(const Bytes &b) {
    std::vector<Token> t;
    for (uint8_t x : b) t.push_back(Token::literal(x));
    return t;
}

void decompress_seeds(const std::filesystem::path &dir) {
    std::filesystem::create_directories(dir);
    const std::vector<DecodeEntry> all = {{0xFF, 0xFF, 0x01}};
    const std::vector<DecodeEntry> bytewise = {{1, 1, 0x01}};
    const std::vector<DecodeEntry> mixed = {
        {0, 3, 0x01}, {2, 0, 0x09}, {3, 1, 0x11}, {1, 2, 0x19}, {0xFF, 7, 0x21}};
    const std::vector<DecodeEntry> restarting = {{3, 2, 0x01}, {5, 0xFF, 0x00}, {1, 1, 0x09}};

    Token long_end = Token::end();
    long_end.long_form = true;
    Token filled_end = Token::end();
    filled_end.fill = 0x7F;
    Token long_near = Token::copy(5, 6);
    long_near.long_form = true;

    std::vector<Token> every_length = literals(bytes_of("abcdefgh"));
    for (uint32_t len : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 21u, 22u, 23u, 37u, 38u, 52u, 300u})
        every_length.push_back(Token::copy(uint16_t(1 + len % 8), len));
    every_length.push_back(Token::end());

    std::vector<Token> far = literals(text(200));
    far.push_back(Token::copy(130, 3));
    far.push_back(Token::copy(127, 9));
    far.push_back(Token::copy(128, 24));
    far.push_back(long_near);
    far.push_back(Token::copy(2047, 4));  // reaches before the first byte: reads the zeroed ring
    far.push_back(filled_end);
    far.push_back(Token::literal(0x42));
    far.push_back(long_end);

    const struct {
        const char *name;
        Bytes stream;
    } streams[] = {
        {"empty_block", {0xC0, 0x00}},
        {"one_literal", {0x20, 0xE0, 0x00}},
        {"ten_a", {0x20, 0xE0, 0x7C, 0x70, 0x00}},
        {"ab_four_times", {0x30, 0x98, 0xB0, 0x5B, 0x80}},
        {"x_forty_y", {0x3C, 0x1E, 0x70, 0x3F, 0xFE, 0x38, 0x00}},
        {"two_blocks", {0x20, 0xE0, 0x00, 0x21, 0x60, 0x00}},
        {"kept_history",
         {0x30, 0x98, 0x8C, 0x66, 0x43, 0x29, 0x98, 0xCE, 0x68, 0xC0, 0x00, 0xC4, 0x78, 0x60,
          0x00}},
        {"every_length", encode_tokens(every_length)},
        {"far_and_odd_ends", encode_tokens(far)},
        {"cut_short", {0x20, 0xE0, 0x7C}},
    };
    for (const auto &s : streams) {
        write_file(dir / (std::string(s.name) + "_all"), decode_input(false, all, s.stream));
        write_file(dir / (std::string(s.name) + "_bytewise"),
                   decode_input(false, bytewise, s.stream));
    }
    write_file(dir / "every_length_mixed", decode_input(false, mixed, encode_tokens(every_length)));
    write_file(dir / "far_mixed", decode_input(false, mixed, encode_tokens(far)));
    write_file(dir / "two_blocks_restarting", decode_input(true, restarting, streams[5].stream));
    write_file(dir / "far_restarting", decode_input(true, restarting, encode_tokens(far)));
    write_file(dir / "noise_mixed", decode_input(false, mixed, noise(600, 3)));
    write_file(dir / "noise_restarting", decode_input(true, restarting, noise(600, 4)));
}

// ---- fuzz_roundtrip: level, level high byte, flags, shape, block lengths,
// schedule entries (piece, destination, control), data.
struct CompressEntry {
    uint8_t piece, room, control;
};

Bytes roundtrip_input(uint8_t level, uint8_t flags, const std::vector<uint16_t> &blocks,
                      const std::vector<CompressEntry> &schedule, const Bytes &data) {
    Bytes in = {level, 0x00, flags, uint8_t((schedule.size() - 1) | (blocks.size() - 1) << 4)};
    for (uint16_t b : blocks) {
        in.push_back(uint8_t(b));
        in.push_back(uint8_t(b >> 8));
    }
    for (const CompressEntry &e : schedule) {
        in.push_back(e.piece);
        in.push_back(e.room);
        in.push_back(e.control);
    }
    in.insert(in.end(), data.begin(), data.end());
    return in;
}

void roundtrip_seeds(const std::filesystem::path &dir) {
    std::filesystem::create_directories(dir);
    // Piece and destination bytes: 0x00-0x7F are 0-127 and 17-144; 0x80 and up
    // count in steps of 64; 0xFF is a full 16-bit count.
    const std::vector<CompressEntry> one_call = {{0xFF, 0xFF, 0x01}};
    const std::vector<CompressEntry> tiny_rooms = {{0x60, 0x00, 0x00}, {0x05, 0x01, 0x01}};
    const std::vector<CompressEntry> bytewise = {{1, 0x80, 0x00}};
    const std::vector<CompressEntry> mixed = {
        {0x81, 0x50, 0x0E}, {0, 0x10, 0x01}, {3, 0x7F, 0x20}, {0xFF, 0x83, 0x04}};
    const std::vector<CompressEntry> room_273 = {{0xFF, 0x84, 0x01}};  // 273 bytes of room per call

    Bytes counting;
    for (int i = 0; i < 256; ++i) counting.push_back(uint8_t(i));
    Bytes counting_twice = counting;
    counting_twice.insert(counting_twice.end(), counting.begin(), counting.end());
    const Bytes hello_twice = bytes_of("hello worldhello world");
    const Bytes runs = [] {
        Bytes b(100, 'A');
        b.insert(b.end(), 40, 'y');
        b.push_back('x');
        return b;
    }();

    const uint8_t mode0 = 0x00, mode1 = 0x08, mode2 = 0x10, keep = 0x04, when_full = 0x02;
    write_file(dir / "empty", roundtrip_input(7, mode2, {0}, one_call, {}));
    write_file(dir / "one_byte", roundtrip_input(7, mode2, {0}, one_call, bytes_of("A")));
    write_file(dir / "runs_mode2", roundtrip_input(7, mode2, {0}, bytewise, runs));
    write_file(dir / "finder_cases_level0",
               roundtrip_input(0, mode0, {12, 19, 21}, mixed,
                               bytes_of("abcXabdYabcZabcde12abcde34abcdeabcdefghabcdefghcdefg")));
    write_file(dir / "finder_cases_level1",
               roundtrip_input(1, mode1, {12}, tiny_rooms, bytes_of("abcXabdYabcZ")));
    write_file(dir / "hello_two_blocks_keep",
               roundtrip_input(7, mode2 | keep, {11, 11}, mixed, hello_twice));
    write_file(dir / "hello_two_blocks",
               roundtrip_input(7, mode2, {11, 11}, tiny_rooms, hello_twice));
    write_file(dir / "counting_keep",
               roundtrip_input(255, mode2 | keep, {256}, one_call, counting_twice));
    write_file(dir / "text_mode1", roundtrip_input(3, mode1, {1000, 0, 500}, mixed, text(2500)));
    write_file(dir / "text_level255_keep",
               roundtrip_input(255, 0x18 | keep, {700, 700}, tiny_rooms, text(2200)));
    write_file(dir / "text_when_full",
               roundtrip_input(7, mode2 | when_full, {0}, room_273, text(3000)));
    write_file(dir / "noise_when_full_keep",
               roundtrip_input(9, mode1 | when_full | keep, {800}, tiny_rooms, noise(1500, 11)));
    write_file(dir / "noise_mixed",
               roundtrip_input(7, mode2 | 0xE0, {300, 301}, mixed, noise(1200, 5)));
}

// ---- fuzz_options: the arguments after the program name, each ended by a 0 byte.
void options_seeds(const std::filesystem::path &dir) {
    std::filesystem::create_directories(dir);
    const struct {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"switch_run", {"-c/b8k", "name"}},
        {"dash_run", {"-C-T", "name"}},
        {"tab_split", {"-c\t-t", "name"}},
        {"levels", {"-P1", "-P4", "-P300", "name"}},
        {"mode_then_level", {"-M0", "-P9", "name"}},
        {"level_then_mode", {"-P9", "-M3", "name", "out"}},
        {"block_sizes", {"-B2K", "-B4194304K", "-B3000000000", "name"}},
        {"block_zero", {"-B", "name"}},
        {"block_negative", {"-B-1", "name"}},
        {"number_rules", {"-B  +12k", "-P 99999999999", "name"}},
        {"bad_letter", {"-X", "name"}},
        {"lone_dash", {"-", "name"}},
        {"three_names", {"a", "b", "c"}},
        {"switches_only", {"-C", "-T"}},
        {"wildcards_two_names", {"*.TXT", "out"}},
        {"wildcards_alone", {"*.txt"}},
        {"root_directory", {"/"}},
        {"directory_and_name", {".", "out"}},
        {"empty_argument", {"", "name"}},
        {"dots", {"../a/./b//c/", "x/.."}},
        {"long_name", {std::string(5000, 'n')}},
    };
    for (const auto &c : cases) {
        Bytes b;
        for (const std::string &a : c.args) {
            b.insert(b.end(), a.begin(), a.end());
            b.push_back(0);
        }
        if (!b.empty()) b.pop_back();
        write_file(dir / c.name, b);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds OUTDIR\n");
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    decompress_seeds(out / "fuzz_decompress");
    roundtrip_seeds(out / "fuzz_roundtrip");
    options_seeds(out / "fuzz_options");
    return 0;
}
