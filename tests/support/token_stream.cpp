// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
#include "token_stream.h"

#include <sstream>

namespace qrv::test {

// Turns token lists into the bit-packed compressed format and back, and works out the bytes that a
// token list stands for. encode_tokens feeds each token to a BitAppender, with put_length adding
// the copy lengths, and parse_tokens walks the same layout with a BitReader. Both treat offset 0
// as the end marker, after which the stream goes on at the next byte boundary. expand_tokens works
// on tokens alone and skips end markers. A change to the bit layout must be made in both the
// encoder and the parser.
std::string to_string(const Token &t) {
    std::ostringstream s;
    switch (t.kind) {
        case Token::Literal:
            s << "lit(" << int(t.byte) << ")";
            break;
        case Token::Copy:
            s << "copy(" << t.distance << "," << t.length << ")";
            break;
        case Token::End:
            s << "end";
            break;
    }
    return s.str();
}

std::string to_string(const std::vector<Token> &ts) {
    std::string out;
    for (const Token &t : ts) out += to_string(t) + " ";
    return out;
}

// Bits of value above the lowest count are ignored. count must not exceed 32, or the shift would
// be wider than the value.
void BitAppender::put(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
        ++bits_;
    }
}

void BitAppender::pad(uint8_t fill) {
    // The outer remainder turns 8 into 0, so an aligned stream gains no byte. After 18 bits, 6
    // fill bits complete the third byte.
    unsigned free_bits = unsigned((8 - bits_ % 8) % 8);
    put(fill & ((1u << free_bits) - 1), free_bits);
}

namespace {

// Length 9 is written as 11, 11, 0001. A group of 15 says that another one follows, so length 23
// needs 1111 and then 0000 to end it.
void put_length(BitAppender &w, uint32_t len) {
    if (len <= 4) return w.put(len - 2, 2);
    w.put(3, 2);
    if (len <= 7) return w.put(len - 5, 2);
    w.put(3, 2);
    uint32_t rest = len - 8;
    while (rest >= 15) {
        w.put(15, 4);
        rest -= 15;
    }
    w.put(rest, 4);
}

}  // namespace

std::vector<uint8_t> encode_tokens(const std::vector<Token> &tokens) {
    BitAppender w;
    for (const Token &t : tokens) {
        switch (t.kind) {
            case Token::Literal:
                w.put(0, 1);
                w.put(t.byte, 8);
                break;
            case Token::Copy:
                if (t.distance < 128 && !t.long_form) {
                    w.put(3, 2);
                    w.put(t.distance, 7);
                } else {
                    w.put(2, 2);
                    w.put(t.distance, 11);
                }
                put_length(w, t.length);
                break;
            case Token::End:
                if (t.long_form) {
                    w.put(2, 2);
                    w.put(0, 11);
                } else {
                    w.put(3, 2);
                    w.put(0, 7);
                }
                w.pad(t.fill);
                break;
        }
    }
    return w.bytes();
}

namespace {

class BitReader {
  public:
    explicit BitReader(const std::vector<uint8_t> &b) : b_(b) {}
    bool get(unsigned count, uint32_t &out) {
        // A read that would run past the end consumes nothing and leaves out as it was.
        if (pos_ + count > b_.size() * 8) return false;
        out = 0;
        for (unsigned i = 0; i < count; ++i, ++pos_)
            out = out << 1 | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
        return true;
    }
    void align() { pos_ = (pos_ + 7) / 8 * 8; }
    bool at_end() const { return pos_ == b_.size() * 8; }

  private:
    const std::vector<uint8_t> &b_;
    size_t pos_ = 0;
};

}  // namespace

ParsedStream parse_tokens(const std::vector<uint8_t> &stream) {
    ParsedStream out;
    BitReader r(stream);
    uint32_t v = 0;
    for (;;) {
        if (r.at_end()) return out;
        out.complete = false;
        if (!r.get(1, v)) return out;
        if (v == 0) {
            if (!r.get(8, v)) return out;
            out.tokens.push_back(Token::literal(uint8_t(v)));
            continue;
        }
        uint32_t kind = 0;
        if (!r.get(1, kind)) return out;
        uint32_t d = 0;
        if (!r.get(kind ? 7 : 11, d)) return out;
        if (d == 0) {
            Token e = Token::end();
            e.long_form = kind == 0;
            out.tokens.push_back(e);
            r.align();
            out.complete = true;
            continue;
        }
        uint32_t len = 2, c = 0;
        if (!r.get(2, c)) return out;
        len += c;
        if (c == 3) {
            if (!r.get(2, c)) return out;
            len += c;
            if (c == 3) {
                do {
                    if (!r.get(4, c)) return out;
                    len += c;
                } while (c == 15);
            }
        }
        Token t = Token::copy(uint16_t(d), len);
        // A distance of 128 or more has no short form, so the flag is set only where the short
        // form would have done.
        t.long_form = kind == 0 && d < 128;
        out.tokens.push_back(t);
    }
}

std::vector<uint8_t> expand_tokens(const std::vector<Token> &tokens,
                                   const std::vector<uint8_t> &prior) {
    // All output since the work area was prepared, behind 2,048 zeros.
    std::vector<uint8_t> all(2048, 0);
    all.insert(all.end(), prior.begin(), prior.end());
    const size_t start = all.size();
    for (const Token &t : tokens) {
        if (t.kind == Token::Literal) {
            all.push_back(t.byte);
        } else if (t.kind == Token::Copy) {
            // Byte by byte, as a copy may read what it has just written: after one A, distance 1
            // and length 9 give ten. The leading zeros cover distances up to 2,047.
            for (uint32_t i = 0; i < t.length; ++i) all.push_back(all[all.size() - t.distance]);
        }
    }
    return std::vector<uint8_t>(all.begin() + std::ptrdiff_t(start), all.end());
}

}  // namespace qrv::test
