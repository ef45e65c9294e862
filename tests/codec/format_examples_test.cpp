// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The worked examples of docs/format.md, read out of that file and checked
// against the codec, so that the note cannot drift from the code.
//
// A `qrv-example` block lists blocks to compress one after another after
// codec_init: each block's input, its flags, optionally its bits one token to
// a line, and its stream.  A `qrv-bits` block lists bytes and the tokens that
// their first bits read as.  For every one: the bit lines spell the stated
// bytes, each line's bits read as the token its text names (by the format's
// rules, applied here on their own), the tokens rebuild the input, the
// decoder restores each block from the stated bytes, and the compressor
// writes exactly those bytes at several levels in every mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qrvlib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One line of bits and what the document says they are.
struct BitLine {
    // Counted from 1 in docs/format.md. It serves only to point failure messages at the right
    // place in the document.
    int line = 0;
    std::string bits;  // '0' and '1' only
    std::string what;
};

// One input and what the document states about it. A stream_size of 0 means that no stream line
// was read, and empty bits mean that the document lists none. The tests then leave out the checks
// that need them.
struct Block {
    int line = 0;
    Bytes input;
    uint16_t flags = 0;
    std::vector<BitLine> bits;
    Bytes stream;            // the stated bytes, when listed
    size_t stream_size = 0;  // their number (the only thing stated for "N bytes")
    bool stream_listed = false;
};

// The blocks of an example share one work area in the order listed, so a later block may copy from
// the bytes of an earlier one.
struct Example {
    int line = 0;
    std::vector<Block> blocks;
};

// The bits may cover just the beginning of the bytes, and they need not end with an end marker.
struct Reading {
    int line = 0;
    Bytes bytes;
    std::vector<BitLine> bits;
};

// Parse problems are gathered here instead of stopping the reader, so one test can report them all
// together.
struct Document {
    std::vector<Example> examples;
    std::vector<Reading> readings;
    std::vector<std::string> errors;  // lines of the marked blocks that do not parse
};

// Strips spaces only, not tabs. A string of nothing but spaces becomes empty.
std::string trim(const std::string &s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Two upper-case hex digits.
std::optional<unsigned> hex_byte(const std::string &s) {
    if (s.size() != 2) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            v = v * 16 + unsigned(c - '0');
        else if (c >= 'A' && c <= 'F')
            v = v * 16 + unsigned(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return v;
}

// A decimal number, commas allowed between digits.
std::optional<unsigned> decimal(std::string s) {
    std::erase(s, ',');
    // At most nine digits keeps the value below 1,000,000,000, so stoul cannot throw and the cast
    // to a 32-bit unsigned loses nothing.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return unsigned(std::stoul(s));
}

// "41 42", "00..FF" (the bytes from 00 up to FF), or text in double quotes.
std::optional<Bytes> parse_bytes(const std::string &text) {
    const std::string t = trim(text);
    // Quoted text is taken as it stands, with no escapes. The size test keeps a lone quote from
    // counting as both ends. A pair of quotes with nothing between them gives an empty but valid
    // result, the one way to state an empty input.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        return Bytes(t.begin() + 1, t.end() - 1);
    Bytes out;
    std::istringstream in(t);
    std::string word;
    while (in >> word) {
        if (const auto b = hex_byte(word)) {
            out.push_back(uint8_t(*b));
        } else if (word.size() == 6 && word.compare(2, 2, "..") == 0) {
            const auto from = hex_byte(word.substr(0, 2)), to = hex_byte(word.substr(4));
            if (!from || !to || *from > *to) return std::nullopt;
            // The counter is wider than a byte on purpose: with uint8_t a range up to FF would
            // wrap from 255 to 0 and the loop would not end.
            for (unsigned b = *from; b <= *to; ++b) out.push_back(uint8_t(b));
        } else {
            return std::nullopt;
        }
    }
    // Without quotes, no bytes at all is an error, so a key with nothing after it is reported.
    if (out.empty()) return std::nullopt;
    return out;
}

// Names and | must alternate, which want_name tracks. "CODEC_END_BLOCK | CODEC_KEEP_HISTORY" sets
// both bits. A | where a name is due falls through to the name tests and is rejected there.
std::optional<uint16_t> parse_flags(const std::string &text) {
    uint16_t flags = 0;
    std::istringstream in(text);
    std::string word;
    bool want_name = true;
    while (in >> word) {
        if (!want_name && word == "|") {
            want_name = true;
            continue;
        }
        if (!want_name) return std::nullopt;
        if (word == "CODEC_END_BLOCK")
            flags |= CODEC_END_BLOCK;
        else if (word == "CODEC_KEEP_HISTORY")
            flags |= CODEC_KEEP_HISTORY;
        else
            return std::nullopt;
        want_name = false;
    }
    // Still wanting a name here means the text was empty or ended in a |.
    if (want_name) return std::nullopt;
    return flags;
}

// An indented line of bit groups alone: more bits of the token above.
std::optional<std::string> continued_bits(const std::string &text) {
    // Needs the line untrimmed, because the indent is what marks it as a continuation.
    if (text.empty() || text.front() != ' ') return std::nullopt;
    const std::string groups = trim(text);
    // Two spaces in a row would separate bits from a description, so such a line is not a plain
    // continuation. "   11 0010" passes and gives 110010.
    if (groups.empty() || groups.find_first_not_of("01 ") != std::string::npos ||
        groups.find("  ") != std::string::npos)
        return std::nullopt;
    std::string bits;
    for (char c : groups)
        if (c != ' ') bits += c;
    return bits;
}

// "0 01000001   literal 0x41": groups of bits, two or more spaces, a text.
std::optional<BitLine> parse_bit_line(const std::string &text, int line) {
    // Groups are one space apart, so the first double space ends the bits. In "0 01000001
    // literal 0x41" the gap is at 10, which leaves the bits 001000001 and the text "literal 0x41".
    const size_t gap = text.find("  ");
    if (gap == std::string::npos) return std::nullopt;
    const std::string groups = text.substr(0, gap);
    if (groups.empty() || groups.front() == ' ' || groups.back() == ' ' ||
        groups.find_first_not_of("01 ") != std::string::npos)
        return std::nullopt;
    BitLine b;
    b.line = line;
    for (char c : groups)
        if (c != ' ') b.bits += c;
    b.what = trim(text.substr(gap));
    if (b.what.empty()) return std::nullopt;
    return b;
}

// Walks the document line by line and looks only inside the marked blocks. A line that does not
// parse adds an error and reading goes on, so one mistake does not hide the next.
Document read_document(const std::filesystem::path &path) {
    Document doc;
    std::ifstream in(path);
    if (!in) {
        doc.errors.push_back("cannot open " + path.string());
        return doc;
    }
    enum { Outside, InExample, InReading } where = Outside;
    std::string text;
    int n = 0;
    // Captures by reference, so each message carries the line number and text current at the time
    // of the call.
    const auto fail = [&](const std::string &why) {
        doc.errors.push_back("line " + std::to_string(n) + ": " + why + ": " + text);
    };
    while (std::getline(in, text)) {
        ++n;
        if (where == Outside) {
            if (text == "```qrv-example") {
                where = InExample;
                doc.examples.push_back({n, {}});
            } else if (text == "```qrv-bits") {
                where = InReading;
                doc.readings.push_back({n, {}, {}});
            }
            continue;
        }
        if (text == "```") {
            where = Outside;
            continue;
        }
        // Keys and bit lines are matched on the trimmed line, while continued_bits gets the raw
        // one for its indent.
        const std::string t = trim(text);
        // Answers what follows "key:", spaces included, or nullopt when the line does not begin
        // with that key.
        const auto value = [&](const char *key) -> std::optional<std::string> {
            const std::string k = std::string(key) + ":";
            if (t.compare(0, k.size(), k) != 0) return std::nullopt;
            return t.substr(k.size());
        };
        if (where == InReading) {
            Reading &r = doc.readings.back();
            if (auto v = value("bytes")) {
                if (auto b = parse_bytes(*v))
                    r.bytes = *b;
                else
                    fail("bytes");
            } else if (auto b = parse_bit_line(t, n)) {
                r.bits.push_back(*b);
            } else if (auto more = continued_bits(text); more && !r.bits.empty()) {
                // The token's bits go on from the line above. With no line above there is nothing
                // to extend, and the line counts as an error.
                r.bits.back().bits += *more;
            } else {
                fail("not a bit line");
            }
            continue;
        }
        Example &e = doc.examples.back();
        if (auto v = value("input")) {
            auto b = parse_bytes(*v);
            if (!b) fail("input");
            // The block is added even when its input did not parse. The lines after it then attach
            // to this block and not to the one before.
            e.blocks.push_back(Block{n, b.value_or(Bytes{}), 0, {}, {}, 0, false});
            continue;
        }
        if (e.blocks.empty()) {
            fail("before the first input:");
            continue;
        }
        Block &blk = e.blocks.back();
        if (auto v = value("flags")) {
            if (auto f = parse_flags(*v))
                blk.flags = *f;
            else
                fail("flags");
        } else if (auto v = value("stream")) {
            const std::string count = trim(*v);
            const size_t space = count.find(' ');
            // This n hides the line counter inside the branch. The fail lambda was bound to the
            // outer one and still reports the right line.
            const auto n =
                space == std::string::npos ? std::nullopt : decimal(count.substr(0, space));
            // Tells a size from a list of bytes. In "41 42" the first word is also a decimal
            // number, but the rest is not " bytes", so it goes on to parse_bytes.
            if (n && count.substr(space) == " bytes") {
                // stream_listed stays false here, and the compressor test then compares sizes
                // instead of contents.
                blk.stream_size = *n;
            } else if (auto b = parse_bytes(*v)) {
                blk.stream = *b;
                blk.stream_size = b->size();
                blk.stream_listed = true;
            } else {
                fail("stream");
            }
        } else if (auto b = parse_bit_line(t, n)) {
            blk.bits.push_back(*b);
        } else if (auto more = continued_bits(text); more && !blk.bits.empty()) {
            blk.bits.back().bits += *more;
        } else {
            fail("not a bit line");
        }
    }
    // An open block at the end of the file would have swallowed all the text after it as example
    // lines.
    if (where != Outside) doc.errors.push_back("a marked block is not closed");
    return doc;
}

// The file is read once, on the first call, and the tests share the result. Three parent steps
// lead from this source file to the directory that holds docs, so moving this file to another
// depth breaks the path. A relative __FILE__ is resolved against the working directory of the test
// run.
const Document &document() {
    static const Document doc =
        read_document(std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                      "docs" / "format.md");
    return doc;
}

// The highest bit of each byte comes first, the order in which the format reads them: 0x20 gives
// 00100000.
std::string bits_of(const Bytes &bytes) {
    std::string s;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += char('0' + ((b >> i) & 1));
    return s;
}

// Tokens do not end on byte boundaries, so lines can be compared with bytes only after they are
// strung together.
std::string joined(const std::vector<BitLine> &lines) {
    std::string s;
    for (const BitLine &l : lines) s += l.bits;
    return s;
}

// A token as the document names it, or as the test reads it from bits.
struct Token {
    enum Kind { Literal, Copy, End, Fill } kind = Literal;
    unsigned byte = 0;
    unsigned distance = 0;
    unsigned length = 0;
    // Compares all four fields, so whoever builds a token must leave the fields its kind does not
    // use at 0.
    bool operator==(const Token &) const = default;
};

std::string describe(const Token &t) {
    switch (t.kind) {
        case Token::Literal:
            return "literal " + std::to_string(t.byte);
        case Token::Copy:
            return "copy " + std::to_string(t.distance) + " back, " + std::to_string(t.length) +
                   " bytes";
        case Token::End:
            return "end of block";
        case Token::Fill:
            return "fill";
    }
    return "?";
}

// "literal 0xHH", "copy D back, L bytes", "end of block" or "fill".
std::optional<Token> named_token(const std::string &what) {
    // The prefix is 10 characters long and two hex digits follow, hence 12.
    if (what.size() == 12 && what.compare(0, 10, "literal 0x") == 0) {
        if (const auto b = hex_byte(what.substr(10))) return Token{Token::Literal, *b, 0, 0};
        return std::nullopt;
    }
    std::istringstream in(what);
    std::string copy, distance, back, length, bytes, rest;
    // The failed read of a sixth word makes the match exact. The comma belongs to the third word,
    // as in "copy 130 back, 3 bytes".
    if (in >> copy >> distance >> back >> length >> bytes && !(in >> rest) && copy == "copy" &&
        back == "back," && bytes == "bytes") {
        const auto d = decimal(distance), l = decimal(length);
        if (d && l) return Token{Token::Copy, 0, *d, *l};
        return std::nullopt;
    }
    if (what == "end of block") return Token{Token::End, 0, 0, 0};
    if (what == "fill") return Token{Token::Fill, 0, 0, 0};
    return std::nullopt;
}

// Reads one whole token from `bits` by the format's rules; nullopt when the
// bits are not exactly one token.  A line of 0 bits only, shorter than a
// byte, that is not a literal is read as fill.
std::optional<Token> read_token(const std::string &bits, bool fill_allowed) {
    size_t at = 0;
    // Takes n bits, highest first, and moves on. When fewer than n are left it answers nullopt,
    // which every caller below passes on as "not one token".
    const auto take = [&](unsigned n) -> std::optional<unsigned> {
        if (at + n > bits.size()) return std::nullopt;
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i) v = v << 1 | unsigned(bits[at++] - '0');
        return v;
    };
    // The caller says whether the line is named as fill, since fill follows no token rule. It pads
    // to a byte boundary, so it has at most 7 bits, while the shortest token has 9.
    if (fill_allowed) {
        if (bits.size() < 8 && bits.find('1') == std::string::npos)
            return Token{Token::Fill, 0, 0, 0};
        return std::nullopt;
    }
    Token t;
    const auto flag = take(1);
    if (!flag) return std::nullopt;
    if (*flag == 0) {
        const auto byte = take(8);
        if (!byte) return std::nullopt;
        t = Token{Token::Literal, *byte, 0, 0};
    } else {
        const auto short_form = take(1);
        if (!short_form) return std::nullopt;
        // The short form reaches 127 back and the long form 2,047.
        const auto distance = take(*short_form ? 7 : 11);
        if (!distance) return std::nullopt;
        // Distance 0 marks the end of a block in both forms, and no length code follows it.
        if (*distance == 0) {
            t = Token{Token::End, 0, 0, 0};
        } else {
            // The length is 2 plus each code in turn. A 2-bit code of 3 calls for a second one, a
            // second 3 calls for 4-bit codes, and those go on while they are 15. So 11 11 0010 is
            // 2 + 3 + 3 + 2 = 10, and a length of 8 still needs its closing 0000.
            unsigned length = 2;
            auto code = take(2);
            if (!code) return std::nullopt;
            length += *code;
            if (*code == 3) {
                code = take(2);
                if (!code) return std::nullopt;
                length += *code;
                if (*code == 3) {
                    do {
                        code = take(4);
                        if (!code) return std::nullopt;
                        length += *code;
                    } while (*code == 15);
                }
            }
            t = Token{Token::Copy, 0, *distance, length};
        }
    }
    // Bits left over mean that the line holds more than the one token it names.
    if (at != bits.size()) return std::nullopt;
    return t;
}

// What tokens append to `out`, copies reading back through it (zeros before it).
void expand(const std::vector<Token> &tokens, Bytes &out) {
    // End and fill append nothing.
    for (const Token &t : tokens) {
        if (t.kind == Token::Literal) out.push_back(uint8_t(t.byte));
        if (t.kind != Token::Copy) continue;
        // Goes byte by byte because a copy may read what it has just written: after the single
        // byte 0x41, a copy of 9 bytes from 1 back gives nine more of them.
        for (unsigned i = 0; i < t.length; ++i)
            out.push_back(out.size() >= t.distance ? out[out.size() - t.distance] : 0);
    }
}

// Checks each line's bits against its text; answers the tokens it names.
std::vector<Token> checked_tokens(const std::vector<BitLine> &lines) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < lines.size(); ++i) {
        const BitLine &l = lines[i];
        const auto named = named_token(l.what);
        if (!named) {
            ADD_FAILURE() << "docs/format.md line " << l.line << ": unknown token \"" << l.what
                          << "\"";
            // A line with an unknown name is left out of the answer, so the list can be shorter
            // than the lines.
            continue;
        }
        const bool fill = named->kind == Token::Fill;
        if (fill && i + 1 != lines.size())
            ADD_FAILURE() << "docs/format.md line " << l.line
                          << ": fill is not the block's last line";
        const auto read = read_token(l.bits, fill);
        if (!read)
            ADD_FAILURE() << "docs/format.md line " << l.line << ": " << l.bits
                          << " is not one whole token";
        else
            EXPECT_EQ(*read, *named) << "docs/format.md line " << l.line << ": the bits read as "
                                     << describe(*read) << ", the text says " << describe(*named);
        // The named token is kept even when its bits disagree. The rebuilt output then tests the
        // document's text, and the mismatch has been reported on its own.
        tokens.push_back(*named);
    }
    return tokens;
}

// Holds the codec's state between calls, the history included. Blocks that build on each other
// must share one object, and independent runs need a new one.
struct WorkArea {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(CODEC_WORK_AREA_SIZE);
    WorkArea() { codec_init(bytes.data()); }
};

// One codec_compress call for a whole block with ample room.
Bytes compress_block(WorkArea &wa, const Bytes &input, uint16_t flags, uint16_t level,
                     uint16_t &status) {
    // The room is passed as a 16-bit count, so an input may have at most 32,735 bytes: 32,735 * 2
    // + 64 = 65,534 still fits.
    Bytes out(input.size() * 2 + 64);
    const uint8_t *src = input.data();
    uint8_t *dst = out.data();
    uint16_t src_count = uint16_t(input.size());
    uint16_t dst_count = uint16_t(out.size());
    status = codec_compress(&src, &dst, &src_count, &dst_count, wa.bytes.data(), flags, level);
    // The whole input must go in with this one call, as there is no loop to hand over a remainder.
    EXPECT_EQ(src_count, 0u);
    // The call lowers dst_count to the room left, so the difference is what it wrote.
    out.resize(out.size() - dst_count);
    return out;
}

// taken is the number of source bytes the call used up, from which a caller finds the start of the
// next block.
struct Decoded {
    uint16_t status = 0;
    size_t taken = 0;
    Bytes out;
};

// One codec_decompress call with ample room.
Decoded decompress(WorkArea &wa, const Bytes &stream, size_t from) {
    Decoded d;
    // The largest room that a 16-bit count can express.
    d.out.resize(65535);
    const uint8_t *src = stream.data() + from;
    uint8_t *dst = d.out.data();
    uint16_t src_count = uint16_t(stream.size() - from);
    uint16_t dst_count = uint16_t(d.out.size());
    // Saved before the call, which changes dst_count.
    const uint16_t room = dst_count;
    d.status = codec_decompress(&src, &dst, &src_count, &dst_count, wa.bytes.data(), 0);
    d.taken = size_t(src - (stream.data() + from));
    d.out.resize(size_t(room - dst_count));
    return d;
}

std::string where(const Example &e) {
    return "docs/format.md, the example at line " + std::to_string(e.line);
}
std::string where(const Reading &r) {
    return "docs/format.md, the bits at line " + std::to_string(r.line);
}

TEST(FormatDocument, MarkedBlocksParse) {
    const Document &doc = document();
    for (const std::string &e : doc.errors) ADD_FAILURE() << "docs/format.md: " << e;
    // The note promises three worked examples and the reading of the magic.
    EXPECT_GE(doc.examples.size(), 3u);
    EXPECT_GE(doc.readings.size(), 1u);
    for (const Example &e : doc.examples) {
        EXPECT_FALSE(e.blocks.empty()) << where(e);
        for (const Block &b : e.blocks) {
            // The decoder test expects each block to end with a marker, so each one has to ask for
            // it. A block without a flags line has flags 0 and is caught here too.
            EXPECT_NE(b.flags & CODEC_END_BLOCK, 0)
                << where(e) << ", block at line " << b.line << ": no flags";
            EXPECT_NE(b.stream_size, 0u)
                << where(e) << ", block at line " << b.line << ": no stream";
            // Bits can only be checked against listed bytes. A bare size gives them nothing to be
            // compared with.
            EXPECT_TRUE(b.bits.empty() || b.stream_listed)
                << where(e) << ", block at line " << b.line << ": bits listed without the bytes";
        }
    }
    for (const Reading &r : doc.readings) {
        EXPECT_FALSE(r.bytes.empty()) << where(r);
        EXPECT_FALSE(r.bits.empty()) << where(r);
    }
}

TEST(FormatDocument, BitsSpellTheStatedBytes) {
    for (const Example &e : document().examples) {
        for (const Block &b : e.blocks) {
            if (b.bits.empty()) continue;
            // Here the bits must account for all the bytes, the fill at the end included.
            EXPECT_EQ(joined(b.bits), bits_of(b.stream))
                << where(e) << ", block at line " << b.line;
        }
    }
    for (const Reading &r : document().readings) {
        const std::string bits = joined(r.bits), all = bits_of(r.bytes);
        // Only the beginning has to match. If more bits are listed than the bytes hold, compare
        // sees a shorter string and the test fails.
        EXPECT_EQ(all.compare(0, bits.size(), bits), 0)
            << where(r) << ": " << bits << " does not begin " << all;
    }
}

TEST(FormatDocument, EachLineReadsAsTheTokenItNames) {
    for (const Example &e : document().examples) {
        SCOPED_TRACE(where(e));
        Bytes output;  // everything the example's blocks decode to
        for (const Block &b : e.blocks) {
            // An index and not an iterator, because output may move in memory as it grows.
            const size_t start = output.size();
            if (b.bits.empty()) {
                // With no tokens listed, the stated input stands for this block's output, so that
                // copies in later blocks find the right bytes behind them.
                output.insert(output.end(), b.input.begin(), b.input.end());
                continue;
            }
            const std::vector<Token> tokens = checked_tokens(b.bits);
            // Fatal, because back() on an empty vector is undefined.
            ASSERT_FALSE(tokens.empty());
            const bool has_fill = tokens.back().kind == Token::Fill;
            EXPECT_EQ(tokens[tokens.size() - (has_fill ? 2 : 1)].kind, Token::End)
                << "block at line " << b.line << ": the end marker is not its last token";
            expand(tokens, output);
            // Compares just what this block added. What lies before start is there for its copies
            // to read.
            EXPECT_EQ(Bytes(output.begin() + long(start), output.end()), b.input)
                << "block at line " << b.line << ": the tokens do not rebuild the input";
        }
    }
    for (const Reading &r : document().readings) {
        SCOPED_TRACE(where(r));
        // The answer is not needed, as the checks are made inside. No end marker is asked for,
        // since a reading may stop before one.
        checked_tokens(r.bits);
    }
}

TEST(FormatDocument, DecoderRestoresEachBlockFromTheStatedBytes) {
    for (const Example &e : document().examples) {
        SCOPED_TRACE(where(e));
        // Blocks given by their size only come from the compressor.
        WorkArea writer;
        Bytes stream;
        std::vector<size_t> ends;
        for (const Block &b : e.blocks) {
            uint16_t status = 0;
            // Blocks with listed bytes are compressed as well, to bring the writer's history up to
            // date for a later block that is known only by its size.
            const Bytes written = compress_block(writer, b.input, b.flags, 7, status);
            const Bytes &bytes = b.stream_listed ? b.stream : written;
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            ends.push_back(stream.size());
        }
        // A second work area, so the decoder starts from the initial state and sees nothing of
        // what the writer holds.
        WorkArea reader;
        size_t at = 0;
        for (size_t i = 0; i < e.blocks.size(); ++i) {
            // Gets all the rest of the stream, not just one block, so stopping at the right place
            // is the decoder's own doing.
            const Decoded d = decompress(reader, stream, at);
            EXPECT_EQ(d.status, CODEC_BLOCK_END) << "block at line " << e.blocks[i].line;
            EXPECT_EQ(at + d.taken, ends[i])
                << "block at line " << e.blocks[i].line << ": where its end marker ends";
            EXPECT_EQ(d.out, e.blocks[i].input) << "block at line " << e.blocks[i].line;
            // Goes on from the known end and not from where the decoder stopped, so one wrong
            // count does not shift the later blocks.
            at = ends[i];
        }
    }
}

TEST(FormatDocument, CompressorWritesTheStatedBytesAtEveryLevelAndMode) {
    for (const Example &e : document().examples) {
        // The casts give the list one element type, which a braced list in a range-for needs.
        for (const uint16_t mode : {0, int(CODEC_MODE_1), int(CODEC_MODE_2)}) {
            for (const uint16_t level : {0, 1, 7, 255}) {
                SCOPED_TRACE(where(e) + ", mode bits " + std::to_string(mode) + ", level " +
                             std::to_string(level));
                // New for each mode and level. With the history of the previous round the
                // compressor could find copies that the document does not show.
                WorkArea wa;
                for (const Block &b : e.blocks) {
                    uint16_t status = 0;
                    const Bytes written =
                        compress_block(wa, b.input, uint16_t(b.flags | mode), level, status);
                    // Both bits are due: the input is used up and the end marker is written.
                    EXPECT_EQ(status, CODEC_SOURCE_EMPTY | CODEC_BLOCK_END)
                        << "block at line " << b.line;
                    if (b.stream_listed)
                        EXPECT_EQ(written, b.stream) << "block at line " << b.line;
                    else
                        EXPECT_EQ(written.size(), b.stream_size) << "block at line " << b.line;
                }
            }
        }
    }
}

// The bytes of a `qrv-bits` block, decoded after 2,048 bytes of varied
// output, give what their tokens say: copies read the history at the stated
// distance.
TEST(FormatDocument, DecoderReadsTheListedBitsAsTheirTokens) {
    for (const Reading &r : document().readings) {
        SCOPED_TRACE(where(r));
        Bytes history;
        // Multiplying by 7 alone would repeat every 256 bytes. Adding i / 256 shifts each pass by
        // one, so byte 0 is 0 and byte 256 is 1, and a copy whose distance is wrong by 256 shows
        // up. The first copy can reach 2,047 back at most, which this history covers.
        for (unsigned i = 0; i < 2048; ++i) history.push_back(uint8_t(i * 7 + i / 256));
        // The history as literals, then the end marker, written here bit by bit.
        std::string bits;
        for (uint8_t b : history) {
            // The 0 is the literal flag, and the eight bits of the byte follow it.
            bits += '0';
            bits += bits_of({b});
        }
        // Flag 1, short form 1 and a 7-bit distance of 0.
        bits += "110000000";
        // Rounds up to whole bytes with 0 bits: 2,048 * 9 + 9 = 18,441 bits become 18,448, or
        // 2,306 bytes.
        bits.resize((bits.size() + 7) / 8 * 8, '0');
        Bytes prior;
        for (size_t i = 0; i < bits.size(); i += 8)
            prior.push_back(uint8_t(std::stoul(bits.substr(i, 8), nullptr, 2)));

        WorkArea wa;
        const Decoded first = decompress(wa, prior, 0);
        // Fatal, because without this history in the work area the comparison below would mean
        // nothing.
        ASSERT_EQ(first.status, CODEC_BLOCK_END);
        ASSERT_EQ(first.out, history);

        std::vector<Token> tokens;
        for (const BitLine &l : r.bits)
            if (auto t = named_token(l.what)) tokens.push_back(*t);
        // Starts with the history so that copies can reach into it. It is cut off again once the
        // tokens are expanded.
        Bytes expected = history;
        expand(tokens, expected);
        expected.erase(expected.begin(), expected.begin() + long(history.size()));

        // Uses the same work area as the first call, which is how the history gets to the copies.
        // The status is not checked, since the bytes need not contain an end marker.
        const Decoded d = decompress(wa, r.bytes, 0);
        // The bytes may go on past the listed bits and decode to more, so extra output is allowed.
        // Too little is fatal, as the range below would run past the end.
        ASSERT_GE(d.out.size(), expected.size());
        EXPECT_EQ(Bytes(d.out.begin(), d.out.begin() + long(expected.size())), expected);
    }
}

}  // namespace
