// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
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

#include "piece_stream.h"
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

// ---- fuzz_roundtrip: level, level high byte, flags, shape, [options,] block
// lengths, schedule entries (narrow: piece, destination, control; wide: piece
// and destination - 17 in 16 bits each, control, level XOR, flags XOR), then
// the data or the program that generates it.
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

// The options byte, announced by bit 7 of the shape byte.
constexpr uint8_t kStructured = 0x01, kWideEntries = 0x02, kInterleave = 0x04;

struct WideEntry {
    uint16_t piece;
    uint16_t room;  // 17 to 65,535
    uint8_t control = 0;
    uint8_t level_xor = 0;
    uint8_t flags_xor = 0;
};

Bytes wide_input(uint8_t level, uint8_t flags, uint8_t options, const std::vector<uint16_t> &blocks,
                 const std::vector<WideEntry> &schedule, const Bytes &rest) {
    Bytes in = {level, 0x00, flags,
                uint8_t(0x80 | (schedule.size() - 1) | (blocks.size() - 1) << 4),
                uint8_t(options | kWideEntries)};
    const auto word = [&in](uint16_t w) {
        in.push_back(uint8_t(w));
        in.push_back(uint8_t(w >> 8));
    };
    for (uint16_t b : blocks) word(b);
    for (const WideEntry &e : schedule) {
        word(e.piece);
        word(uint16_t(e.room - 17));
        in.push_back(e.control);
        in.push_back(e.level_xor);
        in.push_back(e.flags_xor);
    }
    in.insert(in.end(), rest.begin(), rest.end());
    return in;
}

// The program of fuzz_roundtrip's generated data, one method per operation
// (the target's Generator reads them).
class Program {
  public:
    // n from 1 to 8,192; `alphabet` 0 for every byte value.
    Program &noise(size_t n, uint8_t seed, uint8_t alphabet = 0) {
        op(0, unsigned((n - 1) >> 8));
        code_.push_back(uint8_t(n - 1));
        code_.push_back(seed);
        code_.push_back(alphabet);
        return *this;
    }
    Program &bytes(const Bytes &b) {
        for (size_t at = 0; at < b.size(); at += 32) {
            const size_t n = b.size() - at < 32 ? b.size() - at : 32;
            op(1, unsigned(n - 1));
            code_.insert(code_.end(), b.begin() + std::ptrdiff_t(at),
                         b.begin() + std::ptrdiff_t(at + n));
        }
        return *this;
    }
    // Lengths from 2 to 2,073.
    Program &repeat(size_t distance, size_t len) {
        op(2, length_code(len));
        put_distance(distance);
        put_length(len);
        return *this;
    }
    Program &run(uint8_t byte, size_t len) {
        op(3, length_code(len));
        code_.push_back(byte);
        put_length(len);
        return *this;
    }
    // A pair with the hash of the one `distance` back (k from 1 to 31), then
    // `followers` bytes copied from there.
    Program &collide(unsigned k, size_t distance, uint8_t followers) {
        op(4, k);
        put_distance(distance);
        code_.push_back(followers);
        return *this;
    }
    Program &cut(unsigned back = 0) {
        op(5, back);
        return *this;
    }
    // An open match of `len` (2 to 7) bytes; `variant`: 0 a true far copy, 1 a
    // far pair that only shares the hash, 2 a true copy without the decoy, 3 a
    // shared hash without the planted bytes, 4 and 5 as 0 and 1 with no call
    // end; `decoy` 0 puts the decoy 500 bytes back, else decoy * 7 + 2.
    Program &open_match(size_t len, unsigned variant, size_t distance, uint8_t decoy = 0) {
        op(6, unsigned(variant * 6 + len - 2));
        put_distance(distance);
        code_.push_back(decoy);
        return *this;
    }
    Program &again(unsigned ops, unsigned times) {
        op(7, ops - 1);
        code_.push_back(uint8_t(times - 1));
        return *this;
    }
    const Bytes &code() const { return code_; }

  private:
    void op(unsigned kind, unsigned p) { code_.push_back(uint8_t(kind | p << 3)); }
    static unsigned length_code(size_t len) {
        return len < 26 ? unsigned(len - 2) : unsigned(24 + ((len - 26) >> 8));
    }
    void put_length(size_t len) {
        if (len >= 26) code_.push_back(uint8_t(len - 26));
    }
    void put_distance(size_t d) {
        static constexpr size_t kDistances[32] = {1940, 1941, 1942, 1943, 1944, 1945, 1946, 1947,
                                                  1948, 1949, 126,  127,  128,  129,  1,    2,
                                                  3,    4,    5,    6,    7,    8,    9,    15,
                                                  16,   17,   255,  256,  500,  1024, 2047, 2048};
        for (uint8_t i = 0; i < 32; ++i)
            if (kDistances[i] == d) return code_.push_back(i);
        code_.push_back(uint8_t(0xC0 | (d - 1) >> 8));
        code_.push_back(uint8_t(d - 1));
    }
    Bytes code_;
};

// The first `limit` bytes of a file of this machine; empty when it is missing.
Bytes read_file(const char *path, size_t limit) {
    std::ifstream f(path, std::ios::binary);
    Bytes b(limit);
    f.read(reinterpret_cast<char *>(b.data()), std::streamsize(limit));
    b.resize(f ? limit : size_t(f.gcount()));
    return b;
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

    // The tool's calls: 8,192-byte pieces into 9,832 bytes of room, the block
    // closed by a call without source.
    const std::vector<WideEntry> tool = {{qrv::kPieceSize, qrv::kPieceRoom}};

    // Files of this machine's packages, 10 to 30 KB each, none of them a
    // compressed stream; a file that is not installed is left out.
    const auto file_seed = [&dir](const char *name, const char *path, uint8_t level, uint8_t flags,
                                  uint8_t options, const std::vector<uint16_t> &blocks,
                                  const std::vector<WideEntry> &schedule) {
        const Bytes data = read_file(path, 30 * 1024);
        if (data.size() < 10 * 1024) {
            std::fprintf(stderr, "fuzz_roundtrip: %s left out, %s is missing or short\n", name,
                         path);
            return;
        }
        write_file(dir / name, wide_input(level, flags, options, blocks, schedule, data));
    };
    file_seed("file_gpl2_tool_calls", "/usr/share/common-licenses/GPL-2", 7, mode2, 0, {0}, tool);
    // The static archive on which a faulty read-ahead of the history once
    // took a copy of 8 for one of 6 (a match open at a call end).
    file_seed("regression_file_runtime_archive_level255",
              "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.scudo_cxx-i386.a", 255,
              mode1, 0, {14096, 0}, tool);
    file_seed("file_shared_object_pieces_level255_mode0", "/usr/lib/x86_64-linux-gnu/libdl.so.2",
              255, mode0, 0, {0}, {{199, 65535}});
    // Between calls with the header's settings, calls at level 255 and mode 0
    // and at level 0 and mode 1, and one that ends its block without
    // CODEC_KEEP_HISTORY; decoded as it is written.
    file_seed("file_cmake_module_settings_per_call",
              "/usr/share/cmake-3.25/Modules/FeatureSummary.cmake", 7, mode2 | keep, kInterleave,
              {9000, 9000, 0},
              {{323, 9832},
               {398, 4000, 0, 0xF8, mode2},
               {112, 9832, 1, 0x07, 0x18},
               {8192, 20000, 0, 0, keep}});
    // Blocks ended by 300-byte rooms, now and then at level 246 and without
    // CODEC_KEEP_HISTORY.
    file_seed("file_lgpl_when_full_keep", "/usr/share/common-licenses/LGPL-2.1", 9,
              mode1 | when_full | keep, kInterleave, {0},
              {{8192, 300, 1}, {500, 1000, 0, 0xFF, keep}});
    file_seed("file_apache_mode1_pieces", "/usr/share/common-licenses/Apache-2.0", 3, mode1, 0,
              {5000, 0}, {{112, 65535}, {192, 161, 1}, {398, 9832, 0, 0x04}});

    // Generated data.  The input that a faulty read-ahead of the history once
    // failed: tool calls at level 7, mode 2; a 6-byte match open when the
    // first call returns at 8,192, a decoy 500 back and, 1,941 before the
    // match's second byte, a pair with its hash but other bytes, whose ring
    // slot the next call's first chunk fills with the match's byte.
    write_file(
        dir / "regression_open_match_far_candidate",
        wide_input(7, mode2, kStructured, {0}, tool,
                   Program().noise(8186, 0x11).open_match(6, 1, 1941).noise(801, 0x22).code()));

    // Open matches at call ends in every variant, but with only 2 to 4 bytes
    // open, which stays short of the ring slots that the next call's first
    // chunk fills; one byte more in the operation's parameter reaches them.
    Program open_matches;
    for (unsigned i = 0; i < 12; ++i)
        open_matches.noise(2500 + 37 * i, uint8_t(i))
            .open_match(2 + i % 3, i % 6, 1940 + i % 3, uint8_t(i % 2 ? 0 : 9 * i + 3))
            .noise(150, uint8_t(100 + i));
    write_file(dir / "open_matches_short",
               wide_input(7, mode2, kStructured, {0}, tool, open_matches.code()));

    // Repeats near the window's far end and around the offset forms, runs and
    // pairs that only share a hash, over 160 KB of kept history (the 16-bit
    // positions wrap), with the level and mode changed from call to call and
    // the stream decoded in the same work area as it grows.
    Program far;
    far.noise(3000, 1, 0x80 | 25)
        .repeat(1941, 30)
        .noise(500, 2)
        .repeat(1949, 12)
        .repeat(126, 40)
        .run('x', 300)
        .collide(3, 1942, 20)
        .noise(2000, 3)
        .repeat(128, 9)
        .repeat(1940, 100)
        .cut(50)
        .noise(1000, 4, 0x41)
        .repeat(129, 26)
        .again(13, 8)
        .again(13, 8)
        .again(13, 8);
    write_file(dir / "far_repeats_wrap_keep",
               wide_input(20, mode2 | keep, kStructured | kInterleave, {40000, 40000, 40000, 0},
                          {{8192, 9832},
                           {3000, 65535, 0, 0x0F, mode2},
                           {700, 2000, 0, 0xEB, mode1},
                           {20000, 30000, 1, 0, keep}},
                          far.code()));

    // Pairs that share a hash at every distance class, a call end inside a
    // repeat, blocks ended by full rooms, level 255 and 0 in turn.
    Program collisions;
    collisions.noise(2100, 5)
        .collide(1, 1941, 6)
        .collide(31, 126, 3)
        .repeat(1942, 8)
        .cut(4)
        .repeat(1942, 5)
        .noise(400, 6, 0x83)
        .collide(8, 1940, 7)
        .run(0, 40)
        .collide(2, 2, 0)
        .repeat(127, 3)
        .noise(1700, 7)
        .again(12, 4);
    write_file(dir / "collisions_when_full",
               wide_input(255, mode1 | when_full, kStructured, {0},
                          {{2000, 500, 1}, {8192, 1200, 0, 0xFF, 0x18}, {300, 217, 0, 0x80, keep}},
                          collisions.code()));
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

// ---- fuzz_container: shape, counts, codec, align, cut (2 bytes), junk length,
// pattern, data.
struct ContainerShape {
    uint8_t shape = 0;
    uint8_t blocks = 1, copies = 1;  // 1 to 8, 1 to 32
    uint8_t codec = 7 | 2 << 5;      // level 7, mode 2
    uint8_t align = 0;
    uint16_t cut = 0;
    uint8_t junk = 1;  // 1 to 256
    uint8_t pattern = 0;
};

// Shape bits.
constexpr uint8_t kMagic = 0x01, kCompressed = 0x02, kFillJunk = 0x04, kAlign = 0x08, kJunk = 0x10,
                  kCut = 0x20, kByName = 0x40, kKeepHistory = 0x80;

Bytes container_input(const ContainerShape &c, const Bytes &data) {
    Bytes in = {c.shape,
                uint8_t((c.blocks - 1) | (c.copies - 1) << 3),
                c.codec,
                c.align,
                uint8_t(c.cut),
                uint8_t(c.cut >> 8),
                uint8_t(c.junk - 1),
                c.pattern};
    in.insert(in.end(), data.begin(), data.end());
    return in;
}

void container_seeds(const std::filesystem::path &dir) {
    std::filesystem::create_directories(dir);
    Token long_end = Token::end();
    long_end.long_form = true;
    Token filled_end = Token::end();
    filled_end.fill = 0x7F;

    // Three blocks of tokens: every length class, a far copy, both end markers.
    std::vector<Token> several = literals(bytes_of("abcdefgh"));
    for (uint32_t len : {2u, 4u, 5u, 7u, 8u, 22u, 23u, 300u})
        several.push_back(Token::copy(uint16_t(1 + len % 8), len));
    several.push_back(filled_end);
    for (const Token &t : literals(text(200))) several.push_back(t);
    several.push_back(Token::copy(190, 12));
    several.push_back(long_end);
    several.push_back(Token::literal('!'));
    several.push_back(Token::end());

    // One copy long enough to fill the tool's room several times over; cut
    // anywhere inside it, the stream ends with output still pending.
    std::vector<Token> long_run = {Token::literal('x'), Token::copy(1, 60000), Token::literal('y'),
                                   Token::end()};

    const Bytes one_literal = {0x20, 0xE0, 0x00};
    Bytes near_miss = bytes_of("qOrv");
    const Bytes tail = text(500);
    near_miss.insert(near_miss.end(), tail.begin(), tail.end());
    Bytes magic_again = encode_tokens(several);
    for (const char c : std::string("qOrV")) magic_again.push_back(uint8_t(c));

    const struct {
        const char *name;
        ContainerShape shape;
        Bytes data;
    } cases[] = {
        {"blocks_four", {.shape = kMagic | kCompressed, .blocks = 4}, text(3000)},
        {"blocks_kept_history_repeated",
         {.shape = kMagic | kCompressed | kKeepHistory,
          .blocks = 3,
          .copies = 8,
          .codec = 3 | 1 << 5},
         noise(2500, 21)},
        {"blocks_end_at_first_read",
         {.shape = kMagic | kCompressed | kAlign, .blocks = 2, .copies = 4, .pattern = 0x55},
         text(1500)},
        {"blocks_cut", {.shape = kMagic | kCompressed | kCut, .blocks = 2, .cut = 5}, text(2000)},
        {"blocks_trailing_junk",
         {.shape = kMagic | kCompressed | kJunk, .blocks = 2, .junk = 3},
         text(2000)},
        {"blocks_fill_junk",
         {.shape = kMagic | kCompressed | kFillJunk, .blocks = 5, .pattern = 0xFF},
         text(1200)},
        {"blocks_by_name",
         {.shape = kMagic | kCompressed | kByName, .blocks = 3, .copies = 2},
         text(2500)},
        {"tokens_several_blocks", {.shape = kMagic}, encode_tokens(several)},
        {"tokens_several_blocks_cut", {.shape = kMagic | kCut, .cut = 1}, encode_tokens(several)},
        {"tokens_magic_again", {.shape = kMagic}, magic_again},
        {"tokens_marker_at_end_of_read", {.shape = kMagic | kAlign, .copies = 3}, one_literal},
        {"long_copy_cut", {.shape = kMagic | kCut, .cut = 300}, encode_tokens(long_run)},
        {"long_copy_by_name", {.shape = kMagic | kByName}, encode_tokens(long_run)},
        {"magic_only", {.shape = kMagic}, {}},
        {"noise_after_magic", {.shape = kMagic, .copies = 4}, noise(3000, 22)},
        {"no_magic_by_name", {.shape = kByName}, text(2000)},
        {"no_magic_near_miss_by_name", {.shape = kByName}, near_miss},
        {"no_magic_short_file_by_name", {.shape = kByName}, bytes_of("qO")},
    };
    for (const auto &c : cases) write_file(dir / c.name, container_input(c.shape, c.data));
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
    container_seeds(out / "fuzz_container");
    return 0;
}
