// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// token_stream.h - a test-side view of the compressed stream as tokens.
//
// Written from the stream format alone, apart from the engines, so that tests
// can build streams bit by bit, read the tokens out of an engine's stream, and
// say what a token list must decode to.
#ifndef QRV_TESTS_TOKEN_STREAM_H
#define QRV_TESTS_TOKEN_STREAM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qrv::test {

struct Token {
    enum Kind : uint8_t { Literal, Copy, End };
    Kind kind = Literal;
    uint8_t byte = 0;       // Literal
    uint16_t distance = 0;  // Copy: 1..2,047
    uint32_t length = 0;    // Copy: 2 and up
    bool long_form =
        false;         // Copy: long offset field even below 128; End: the 13-bit long-offset marker
    uint8_t fill = 0;  // End: the fill bits written after the marker (low bits used)

    static Token literal(uint8_t b) { return Token{Literal, b, 0, 0, false, 0}; }
    static Token copy(uint16_t d, uint32_t len) { return Token{Copy, 0, d, len, false, 0}; }
    static Token end() { return Token{End, 0, 0, 0, false, 0}; }
    bool operator==(const Token &) const = default;
};

std::string to_string(const Token &t);
std::string to_string(const std::vector<Token> &ts);

// Appends bits, most significant first, into bytes filled from bit 7 down.
class BitAppender {
  public:
    void put(uint32_t value, unsigned count);
    // Completes the last partial byte with the low bits of `fill` (0 by default).
    void pad(uint8_t fill = 0);
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    size_t bit_count() const { return bits_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// The bits of a token list; every End is followed by its fill to a byte boundary.
// Copies use the short offset form below 128 unless long_form is set.
std::vector<uint8_t> encode_tokens(const std::vector<Token> &tokens);

struct ParsedStream {
    std::vector<Token> tokens;  // every token read, end markers included
    bool complete = false;  // the bytes are whole blocks: the last token is an End at the last byte
};

// Reads tokens until the bytes are used up.  A token cut off by the end of the
// bytes is dropped and leaves `complete` false.
ParsedStream parse_tokens(const std::vector<uint8_t> &stream);

// What a token list decodes to.  `prior` is the output since the work area was
// prepared, before these tokens; copies reaching before all output read zeros
// (the histories start zeroed).  Returns only the new bytes.
std::vector<uint8_t> expand_tokens(const std::vector<Token> &tokens,
                                   const std::vector<uint8_t> &prior = {});

}  // namespace qrv::test

#endif  // QRV_TESTS_TOKEN_STREAM_H
