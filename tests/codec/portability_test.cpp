// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The codec's portable helpers: bit counts (compiler.h) against a bit-by-bit
// count, the plain fallbacks included whatever the build uses, and field
// access (memory_access.h) against the byte layout, at every alignment.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "compiler.h"
#include "memory_access.h"

namespace {

int trailing_zeros(uint64_t x) {
    int n = 0;
    while ((x & 1) == 0) {
        x >>= 1;
        ++n;
    }
    return n;
}

int leading_zeros(uint64_t x, int bits) {
    int n = 0;
    for (int b = bits - 1; b >= 0 && ((x >> b) & 1) == 0; --b) ++n;
    return n;
}

// Values with one and two bits set, the all-ones patterns below each bit,
// and pseudo-random words: every bit position as the lowest and the highest.
std::vector<uint64_t> test_words() {
    std::vector<uint64_t> words;
    for (int i = 0; i < 64; ++i) {
        words.push_back(uint64_t{1} << i);
        words.push_back(~uint64_t{0} << i);
        words.push_back(~uint64_t{0} >> i);
        for (int j = 0; j < i; ++j) words.push_back(uint64_t{1} << i | uint64_t{1} << j);
    }
    uint64_t s = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        words.push_back(s >> (i % 64) | uint64_t{1} << (i % 61));
    }
    return words;
}

TEST(BitCounts, MatchACountBitByBit) {
    for (const uint64_t x : test_words()) {
        ASSERT_EQ(qrv::ctz64(x), trailing_zeros(x)) << std::hex << x;
        ASSERT_EQ(qrv::clz64(x), leading_zeros(x, 64)) << std::hex << x;
        for (const auto half : {uint32_t(x), uint32_t(x >> 32)}) {
            if (half == 0) continue;
            ASSERT_EQ(qrv::ctz32(half), trailing_zeros(half)) << std::hex << half;
            ASSERT_EQ(qrv::clz32(half), leading_zeros(half, 32)) << std::hex << half;
            ASSERT_EQ(qrv::plain_bits::ctz32(half), trailing_zeros(half)) << std::hex << half;
            ASSERT_EQ(qrv::plain_bits::clz32(half), leading_zeros(half, 32)) << std::hex << half;
        }
    }
}

TEST(BitCast, KeepsTheBytes) {
    const uint64_t v = 0x0123456789ABCDEFu;
    const auto d = qrv::bit_cast<double>(v);
    EXPECT_EQ(qrv::bit_cast<uint64_t>(d), v);
    const auto halves = qrv::bit_cast<std::array<uint32_t, 2>>(v);
    EXPECT_EQ(qrv::bit_cast<uint64_t>(halves), v);
}

// Each helper against the bytes it must read or write, at every offset of a
// buffer (so at every alignment), with the neighbouring bytes untouched.
TEST(FieldAccess, ReadsAndWritesTheBytesInTheirOrderAtAnyAlignment) {
    const uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (size_t at = 0; at < 16; ++at) {
        std::vector<uint8_t> buf(32, 0x5A);
        std::copy(bytes, bytes + 8, buf.data() + at);
        const uint8_t *p = buf.data() + at;
        EXPECT_EQ(qrv::load_le16(p), 0x2301) << at;
        EXPECT_EQ(qrv::load_le64(p), 0xEFCDAB8967452301u) << at;
        EXPECT_EQ(qrv::load_be64(p), 0x0123456789ABCDEFu) << at;

        struct Store {
            const char *name;
            void (*store)(uint8_t *);
            size_t size;
        };
        const Store stores[] = {
            {"store_le16", [](uint8_t *q) { qrv::store_le16(q, 0x2301); }, 2},
            {"store_le64", [](uint8_t *q) { qrv::store_le64(q, 0xEFCDAB8967452301u); }, 8},
            {"store_be64", [](uint8_t *q) { qrv::store_be64(q, 0x0123456789ABCDEFu); }, 8},
            {"copy8",
             [](uint8_t *q) {
                 const uint8_t from[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
                 qrv::copy8(q, from);
             },
             8},
        };
        for (const Store &s : stores) {
            std::vector<uint8_t> out(32, 0x5A);
            s.store(out.data() + at);
            std::vector<uint8_t> want(32, 0x5A);
            std::copy(bytes, bytes + s.size, want.data() + at);
            EXPECT_EQ(out, want) << s.name << " at offset " << at;
        }
    }
}

TEST(FieldAccess, Copy8TakesAllEightBytesBeforeStoringAny) {
    // Overlapping ranges: `to` receives `from`'s old bytes.
    for (const int shift : {-7, -3, -1, 1, 3, 7}) {
        std::vector<uint8_t> buf(24);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i);
        const std::vector<uint8_t> old = buf;
        qrv::copy8(buf.data() + 8 + shift, buf.data() + 8);
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(buf[size_t(8 + shift + i)], old[size_t(8 + i)]) << shift;
    }
}

}  // namespace
