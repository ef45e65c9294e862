// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
#include "compressor_model.h"

#include <algorithm>
#include <sstream>

namespace qrv::test {

namespace {

constexpr int64_t kFarthest = 1942;  // farthest distance a copy may have
constexpr unsigned kCap = 8;         // candidate lengths are compared up to this
constexpr unsigned kMode1 = 0x08;    // CODEC_MODE_1
constexpr unsigned kMode2 = 0x10;    // CODEC_MODE_2

enum class Policy { None, Last, All };

Policy policy_of(unsigned flags) {
    return (flags & kMode2) ? Policy::All : (flags & kMode1) ? Policy::Last : Policy::None;
}

class Model {
  public:
    Model(unsigned level, unsigned flags)
        : default_budget_((level & 0xFF) + 1), default_policy_(policy_of(flags)), chains_(2048) {}

    void code_block(const ModelBlock &block) {
        const int64_t start = int64_t(b_.size());
        b_.insert(b_.end(), block.bytes.begin(), block.bytes.end());
        const int64_t end = int64_t(b_.size());
        settings_.clear();
        settings_.push_back({start, default_budget_, default_policy_});
        for (const ModelCall &c : block.calls)
            settings_.push_back(
                {start + int64_t(c.first), (c.level & 0xFF) + 1, policy_of(c.flags)});
        if (start < end) code_bytes(start, end);
        out_.push_back(Token::end());
        // Without the flag nothing before this point may be found again.
        if (!block.keep_history) floor_ = end;
    }

    std::vector<Token> take() { return std::move(out_); }

  private:
    struct Setting {
        int64_t first;  // absolute position of the first byte it applies to
        unsigned budget;
        Policy policy;
    };
    // The setting of the call that took the byte at p.
    const Setting &setting_at(int64_t p) const {
        auto it = std::upper_bound(settings_.begin(), settings_.end(), p,
                                   [](int64_t v, const Setting &s) { return v < s.first; });
        return *(it - 1);
    }

    unsigned hash(int64_t p) const {
        return ((unsigned(b_[size_t(p)]) << 3) ^ b_[size_t(p - 1)]) & 0x7FF;
    }
    void insert(int64_t p) { chains_[hash(p)].push_back(p); }

    // The block's bytes are [start, end).  `start` is taken without insertion
    // and stays pending until the byte after it decides its fate.
    void code_bytes(int64_t start, int64_t end) {
        int64_t x = start + 1;
        while (x < end) {
            insert(x);
            int64_t y = 0;
            const unsigned len = search(x, end, y);
            if (len < 2) {
                out_.push_back(Token::literal(b_[size_t(x - 1)]));
                ++x;
                continue;
            }
            const int64_t dist = x - y;
            int64_t n = len;
            if (len == kCap)
                while (x - 1 + n < end && b_[size_t(x - 1 + n)] == b_[size_t(x - 1 + n - dist)])
                    ++n;
            out_.push_back(Token::copy(uint16_t(dist), uint32_t(n)));
            const int64_t e = x - 1 + n;  // the byte that ended the copy, now pending
            if (e == end) return;         // the copy ran to the block end: nothing pending
            insert_after_copy(e, std::min<int64_t>(n, kCap));
            x = e + 1;
        }
        out_.push_back(Token::literal(b_[size_t(end - 1)]));
    }

    // The chain of x's hash, newest first, without x itself (inserted last).
    unsigned search(int64_t x, int64_t end, int64_t &best_y) const {
        const std::vector<int64_t> &chain = chains_[hash(x)];
        const unsigned budget = setting_at(x).budget;
        unsigned best = 0, tested = 0;
        for (size_t i = chain.size() - 1; i-- > 0;) {
            const int64_t y = chain[i];
            if (y < floor_) break;
            const int64_t dist = x - y;
            if (dist > kFarthest || (dist == kFarthest && best < 2)) break;
            if (tested == budget) break;
            ++tested;
            unsigned len = 0;
            while (len < kCap && x - 1 + len < end &&
                   b_[size_t(x - 1 + len)] == b_[size_t(y - 1 + len)])
                ++len;
            if (len > best) {
                best = len;
                best_y = y;
            }
            if (len == kCap) break;
        }
        return best;
    }

    void insert_after_copy(int64_t e, int64_t capped_len) {
        switch (setting_at(e).policy) {
            case Policy::None:
                break;
            case Policy::Last:
                insert(e);
                break;
            case Policy::All:
                for (int64_t p = e - capped_len + 2; p <= e; ++p) insert(p);
                break;
        }
    }

    const unsigned default_budget_;
    const Policy default_policy_;
    std::vector<Setting> settings_;             // of the block being coded, in order of `first`
    std::vector<uint8_t> b_;                    // every byte taken, by position
    std::vector<std::vector<int64_t>> chains_;  // per hash, the inserted positions in order
    int64_t floor_ = 0;  // positions below it are in blocks ended without the flag
    std::vector<Token> out_;
};

int64_t input_length(const Token &t) {
    return t.kind == Token::Literal ? 1 : t.kind == Token::Copy ? int64_t(t.length) : 0;
}

}  // namespace

std::vector<Token> model_compress(const std::vector<ModelBlock> &blocks, unsigned level,
                                  unsigned flags) {
    Model m(level, flags);
    for (const ModelBlock &b : blocks) m.code_block(b);
    return m.take();
}

std::string first_token_difference(const std::vector<Token> &expected,
                                   const std::vector<Token> &actual) {
    int64_t pos = 0, block = 0;
    const size_t n = std::min(expected.size(), actual.size());
    size_t i = 0;
    for (; i < n && expected[i] == actual[i]; ++i) {
        pos += input_length(expected[i]);
        if (expected[i].kind == Token::End) ++block;
    }
    if (i == n && expected.size() == actual.size()) return {};
    std::ostringstream s;
    s << "first difference at token " << i << " (input position " << pos << ", block " << block
      << "): expected "
      << (i < expected.size() ? to_string(expected[i]) : std::string("<no more tokens>"))
      << ", got " << (i < actual.size() ? to_string(actual[i]) : std::string("<no more tokens>"))
      << "; expected " << expected.size() << " tokens, got " << actual.size()
      << "; tokens before it:";
    for (size_t k = i >= 6 ? i - 6 : 0; k < i; ++k) s << ' ' << to_string(expected[k]);
    return s.str();
}

}  // namespace qrv::test
