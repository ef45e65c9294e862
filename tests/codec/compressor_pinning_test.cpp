// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// Pins the exact streams of two generated inputs (text-like and binary-like,
// 1 MiB each) at levels 0, 7, 255 and modes 0, 1, 2 by their FNV-1a hashes, so
// that no change made for speed can alter a single byte unnoticed.  The inputs
// come from a generator written here, not shared with other tests, so that
// nothing else can move them.  The values were recorded once the engine agreed
// with the reference model on these inputs; the test checks that agreement on
// a prefix of each as well.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "compressor_driver.h"

namespace qrv::test {
namespace {

uint64_t fnv1a64(const Bytes &b) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t c : b) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

// xorshift64*, fixed seed per input.
class Xorshift {
  public:
    explicit Xorshift(uint64_t seed) : x_(seed) {}
    uint32_t next() {
        x_ ^= x_ >> 12;
        x_ ^= x_ << 25;
        x_ ^= x_ >> 27;
        return uint32_t((x_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    uint32_t below(uint32_t n) { return next() % n; }

  private:
    uint64_t x_;
};

// Words of 1 to 4 syllables from a small syllable set, a vocabulary of 600 words
// drawn with a strong skew, punctuation and line breaks.
Bytes text_like(size_t n) {
    static const char *const kSyl[] = {"ta", "ne", "ri", "so", "lu", "ka", "me", "di", "po", "an",
                                       "er", "in", "or", "th", "st", "qu", "ve", "li", "mo", "sa"};
    Xorshift g(0x51ED2705u);
    std::vector<std::string> vocab;
    for (int i = 0; i < 600; ++i) {
        std::string w;
        for (uint32_t k = 1 + g.below(4); k > 0; --k) w += kSyl[g.below(20)];
        vocab.push_back(w);
    }
    Bytes out;
    out.reserve(n + 32);
    while (out.size() < n) {
        const uint32_t a = g.below(600), b = g.below(600);
        const std::string &w = vocab[std::min(a, b) * std::min(a, b) / 600];
        out.insert(out.end(), w.begin(), w.end());
        const uint32_t p = g.below(40);
        out.push_back(p == 0 ? '\n' : p < 3 ? ',' : p == 3 ? '.' : ' ');
    }
    out.resize(n);
    return out;
}

// Records of a little-endian counter, a small tag and a field that repeats,
// noise stretches, zero runs, and repeats of earlier stretches up to 3,000
// bytes back with a byte changed now and then.
Bytes binary_like(size_t n) {
    Xorshift g(0xB1A2C3D4u);
    Bytes out;
    out.reserve(n + 128);
    uint32_t counter = 0;
    while (out.size() < n) {
        const uint32_t kind = g.below(8);
        if (kind < 3) {
            for (uint32_t r = 1 + g.below(6); r > 0; --r, ++counter) {
                const uint8_t rec[8] = {uint8_t(counter),
                                        uint8_t(counter >> 8),
                                        uint8_t(g.below(3)),
                                        0x00,
                                        0x48,
                                        0x8B,
                                        uint8_t(0x40 + g.below(8)),
                                        0xC3};
                out.insert(out.end(), rec, rec + 8);
            }
        } else if (kind == 3) {
            for (uint32_t r = 1 + g.below(48); r > 0; --r) out.push_back(uint8_t(g.next()));
        } else if (kind == 4) {
            out.insert(out.end(), 1 + g.below(64), 0);
        } else if (out.size() > 32) {
            const size_t dist = 1 + g.below(uint32_t(std::min<size_t>(out.size(), 3000)));
            for (uint32_t len = 3 + g.below(kind == 7 ? 120 : 16); len > 0; --len)
                out.push_back(g.below(64) ? out[out.size() - dist] : uint8_t(g.next()));
        }
    }
    out.resize(n);
    return out;
}

struct Pin {
    uint16_t level, mode;
    uint64_t text, binary;
};

// Recorded from the engine after it matched the model on these inputs.
constexpr Pin kPins[] = {
    {0, 0x00, 0xCDB13244136775EAull, 0xA85E1FB60C771FA5ull},
    {0, 0x08, 0x7F26D209D0037BB5ull, 0xB8E328F3D24D5FB8ull},
    {0, 0x10, 0x9A9265FCC77DDD57ull, 0xB64C622C3ECCF113ull},
    {7, 0x00, 0xBCBCDA07826E9F43ull, 0x2D2A85C31F3F1479ull},
    {7, 0x08, 0x4D333481076FB419ull, 0x01805231EE89E283ull},
    {7, 0x10, 0x3F9A4F8F254F0E31ull, 0x4A92CCDBEAADD43Bull},
    {255, 0x00, 0xDF1AEDF17A84E5FEull, 0x9FAD56FD39706CA9ull},
    {255, 0x08, 0x45CA3D5E9F223CACull, 0x5D2B2E40A12612EFull},
    {255, 0x10, 0x24E36F533247A666ull, 0x15A562ACFA35EC24ull},
};

TEST(PinnedStreams, HashesOfGeneratedInputs) {
    const Bytes text = text_like(1 << 20), bin = binary_like(1 << 20);
    const size_t kPrefix = 150000;
    const Bytes text_prefix(text.begin(), text.begin() + kPrefix),
        bin_prefix(bin.begin(), bin.begin() + kPrefix);
    for (const Pin &p : kPins) {
        SCOPED_TRACE("level " + std::to_string(p.level) + " mode flags " + std::to_string(p.mode));
        expect_engine_matches_model({{text_prefix, false}}, p.level, p.mode);
        expect_engine_matches_model({{bin_prefix, false}}, p.level, p.mode);
        WorkArea a, b;
        const uint64_t ht =
            fnv1a64(engine_compress(a.get(), {{text, false}}, p.level, p.mode).stream);
        const uint64_t hb =
            fnv1a64(engine_compress(b.get(), {{bin, false}}, p.level, p.mode).stream);
        char line[128];
        std::snprintf(line, sizeof line, "{%u, 0x%02X, 0x%016" PRIX64 "ull, 0x%016" PRIX64 "ull}",
                      p.level, p.mode, ht, hb);
        EXPECT_EQ(ht, p.text) << "now " << line;
        EXPECT_EQ(hb, p.binary) << "now " << line;
    }
}

}  // namespace
}  // namespace qrv::test
