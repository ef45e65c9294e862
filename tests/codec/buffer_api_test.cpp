// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The C helpers of qrvlib.h: the version, the result texts, the output bound
// (against a count of bits, and reached), qrv_compress_buffer against the
// streaming loop qrvdemo uses, the capacities around the exact size, and
// qrv_decompress_buffer's results against a reading of the tokens.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compressor_driver.h"
#include "guarded_buffer.h"
#include "qrvlib.h"
#include "token_stream.h"

extern "C" int qrv_c_buffer_round_trip(void);
extern "C" size_t qrv_c_static_bound(void);

namespace qrv::test {
namespace {

// ---- data ----

// Bytes in which no pair of adjacent bytes occurs twice within 65,536
// positions: the order-2 de Bruijn sequence over all 256 byte values (the
// Lyndon words of length 1 and 2 in order: 0, 0 1, 0 2, ..., 0 255, 1, 1 2,
// ...), repeated.  No copy can be found in it, so it codes as literals only.
Bytes pair_free(size_t n, size_t start = 0) {
    static const Bytes cycle = [] {
        Bytes c;
        for (unsigned a = 0; a < 256; ++a) {
            c.push_back(uint8_t(a));
            for (unsigned b = a + 1; b < 256; ++b) {
                c.push_back(uint8_t(a));
                c.push_back(uint8_t(b));
            }
        }
        return c;
    }();
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = cycle[(start + i) % cycle.size()];
    return out;
}

// Whether some pair of adjacent bytes occurs twice in data[at, at + n).
bool repeats_a_pair(const Bytes &data, size_t at, size_t n) {
    std::vector<bool> seen(65536);
    for (size_t i = at; i + 1 < at + n; ++i) {
        const unsigned pair = unsigned(data[i]) << 8 | data[i + 1];
        if (seen[pair]) return true;
        seen[pair] = true;
    }
    return false;
}

Bytes random_bytes(Rng &rng, size_t n) {
    Bytes b(n);
    for (auto &c : b) c = uint8_t(rng.next());
    return b;
}

// Bytes into a guarded buffer of their size (none for no bytes: an empty
// vector's data() may be null).
void copy_in(GuardedBuffer &buffer, const Bytes &bytes) {
    if (!bytes.empty()) buffer.assign(bytes.data(), bytes.size());
}

// Whether n bytes at a and b are equal (any pointers for n = 0).
bool same_bytes(const uint8_t *a, const uint8_t *b, size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}

// ---- the helpers, with enough room ----

struct Compressed {
    int result;
    Bytes stream;
};

Compressed compress(const Bytes &data, size_t block_size, unsigned level, unsigned flags) {
    WorkArea work;
    Bytes stream(qrv_compress_bound(data.size(), block_size));
    size_t size = 0;
    const int result = qrv_compress_buffer(data.data(), data.size(), stream.data(), stream.size(),
                                           &size, block_size, level, flags, work.get());
    stream.resize(result == QRV_OK ? size : 0);
    return {result, stream};
}

// The blocks qrvdemo cuts a file into: whole blocks of block_size bytes, then
// the rest, which is an empty block when block_size divides the size (0: one
// block).
std::vector<ModelBlock> tool_blocks(const Bytes &data, size_t block_size, bool keep) {
    if (block_size == 0) return {{data, keep}};
    std::vector<ModelBlock> blocks = cut_blocks(data, block_size, keep);
    if (!data.empty() && data.size() % block_size == 0) blocks.push_back({{}, keep});
    return blocks;
}

// qrvdemo's loop: pieces of up to 8,192 bytes of a block, each one call with
// 9,832 bytes of room, and the block closed by a call with no source.
Feed tool_feed() {
    Feed feed;
    feed.piece = [](size_t left) { return std::min<size_t>(left, 8192); };
    feed.room = [] { return size_t(9832); };
    feed.separate_close = true;
    return feed;
}

// ---- version and texts ----

TEST(BufferApiVersion, LibraryMatchesHeaderAndStringMatchesNumbers) {
    EXPECT_EQ(qrv_version_number(), unsigned(QRVLIB_VERSION_NUMBER));
    EXPECT_STREQ(qrv_version_string(), QRVLIB_VERSION_STRING);
    char parts[32];
    std::snprintf(parts, sizeof parts, "%d.%d.%d", QRVLIB_VERSION_MAJOR, QRVLIB_VERSION_MINOR,
                  QRVLIB_VERSION_PATCH);
    EXPECT_STREQ(qrv_version_string(), parts);
    EXPECT_EQ(qrv_version_number(), unsigned(QRVLIB_VERSION_MAJOR * 10000 +
                                             QRVLIB_VERSION_MINOR * 100 + QRVLIB_VERSION_PATCH));
}

TEST(BufferApiVersion, HelpersWorkFromC) {
    EXPECT_EQ(qrv_c_buffer_round_trip(), 1);
    EXPECT_EQ(qrv_c_static_bound(), qrv_compress_bound(50, 16));
}

TEST(BufferApiErrorText, EveryResultHasItsOwnText) {
    const int results[] = {QRV_OK,
                           QRV_ERROR_OUTPUT_TOO_SMALL,
                           QRV_ERROR_TRUNCATED,
                           QRV_ERROR_TRAILING_BYTES,
                           QRV_ERROR_INVALID_ARGUMENT,
                           QRV_ERROR_WORK_AREA_TOO_SMALL,
                           QRV_ERROR_NOT_CONTAINER,
                           QRV_ERROR_DAMAGED,
                           QRV_NEED_INPUT,
                           QRV_NEED_OUTPUT};
    std::set<std::string> texts;
    for (int r : results) {
        ASSERT_NE(qrv_error_text(r), nullptr) << r;
        EXPECT_GT(std::strlen(qrv_error_text(r)), 0u) << r;
        texts.insert(qrv_error_text(r));
    }
    EXPECT_EQ(texts.size(), std::size(results));
    const std::string unknown = qrv_error_text(3);
    EXPECT_EQ(texts.count(unknown), 0u);
    EXPECT_EQ(std::string(qrv_error_text(-8)), unknown);
    EXPECT_EQ(std::string(qrv_error_text(12345)), unknown);
}

// ---- the bound ----

// The bound counted in bits, in 128-bit arithmetic: per block of m bytes m
// literals of 9 bits and a 9-bit end marker, rounded up to whole bytes; 0 when
// the sum passes SIZE_MAX.
size_t bound_by_bits(size_t n, size_t block_size) {
    __extension__ typedef unsigned __int128 u128;
    const auto block_bytes = [](u128 m) { return (9 * m + 9 + 7) / 8; };
    u128 total;
    if (block_size == 0)
        total = block_bytes(n);
    else
        total = u128(n / block_size) * block_bytes(block_size) + block_bytes(n % block_size);
    return total > SIZE_MAX ? 0 : size_t(total);
}

TEST(BufferApiBound, MatchesTheBitCountAndTheMacro) {
    const size_t big = (SIZE_MAX - 2) / 3;  // the macro's documented range
    const size_t sizes[] = {0,
                            1,
                            2,
                            7,
                            8,
                            9,
                            15,
                            16,
                            17,
                            100,
                            4095,
                            4096,
                            4097,
                            65535,
                            65536,
                            65537,
                            1000000,
                            big - 1,
                            big,
                            big + 1,
                            SIZE_MAX / 9 * 8,
                            SIZE_MAX / 9 * 8 + 7,
                            SIZE_MAX - 17,
                            SIZE_MAX - 1,
                            SIZE_MAX};
    const size_t blocks[] = {0, 1, 2, 7, 8, 9, 16, 100, 4096, 65536, 65537, big, SIZE_MAX};
    for (size_t n : sizes) {
        for (size_t b : blocks) {
            const size_t bound = qrv_compress_bound(n, b);
            EXPECT_EQ(bound, bound_by_bits(n, b)) << "n " << n << " block " << b;
            if (n <= big) {
                EXPECT_EQ(QRV_COMPRESS_BOUND(n, b), bound) << "n " << n << " block " << b;
            }
        }
    }
    // The edges of the range: 3n + 2 for blocks of 1 byte fits up to big.
    EXPECT_NE(qrv_compress_bound(big, 1), 0u);
    EXPECT_EQ(qrv_compress_bound(big + 1, 1), 0u);
    EXPECT_EQ(qrv_compress_bound(SIZE_MAX, 0), 0u);
}

TEST(BufferApiBound, MacroSizesStaticBuffers) {
    static uint8_t one_block[QRV_COMPRESS_BOUND(4096, 0)];
    static uint8_t blocks[QRV_COMPRESS_BOUND(4096, 512)];
    static_assert(QRV_COMPRESS_BOUND(0, 0) == QRV_COMPRESS_BOUND(0, 1));
    EXPECT_EQ(sizeof one_block, qrv_compress_bound(4096, 0));
    EXPECT_EQ(sizeof blocks, qrv_compress_bound(4096, 512));
}

// Data that no copy shortens reaches the bound exactly, at the edges of the
// block sizes, with and without history between blocks.
TEST(BufferApiBound, ReachedByDataWithoutRepeatedPairs) {
    struct Case {
        size_t n, block_size;
    };
    const Case cases[] = {
        {0, 0},       {1, 0},         {2, 0},          {8, 0},          {9, 0},     {8192, 0},
        {65536, 0},   {65537, 0},     {150000, 0},     {0, 1},          {1, 1},     {5, 1},
        {0, 100},     {1, 100},       {99, 100},       {100, 100},      {101, 100}, {300, 100},
        {8192, 8192}, {70000, 65535}, {131070, 65535}, {200000, 65536}, {20000, 3},
    };
    for (const Case &c : cases) {
        const Bytes data = pair_free(c.n, c.n * 7);
        for (unsigned flags :
             {unsigned(CODEC_MODE_2), unsigned(CODEC_MODE_2 | CODEC_KEEP_HISTORY)}) {
            const Compressed out = compress(data, c.block_size, 255, flags);
            ASSERT_EQ(out.result, QRV_OK);
            EXPECT_EQ(out.stream.size(), qrv_compress_bound(c.n, c.block_size))
                << "n " << c.n << " block " << c.block_size << " flags " << flags;
        }
    }
}

// Random data: never above the bound, and exactly on it wherever no pair of
// adjacent bytes repeats inside a block.
TEST(BufferApiBound, RandomDataReachesItWithoutRepeatedPairs) {
    Rng rng(0xB0B0);
    size_t reached = 0;
    for (size_t n = 0; n <= 600; n += 1 + n / 16) {
        for (size_t block_size : {size_t(0), size_t(64), size_t(256)}) {
            const Bytes data = random_bytes(rng, n);
            const Compressed out = compress(data, block_size, 7, CODEC_MODE_2);
            ASSERT_EQ(out.result, QRV_OK);
            const size_t bound = qrv_compress_bound(n, block_size);
            EXPECT_LE(out.stream.size(), bound) << n;
            bool repeats = false;
            const size_t step = block_size == 0 ? std::max<size_t>(n, 1) : block_size;
            for (size_t at = 0; at < n; at += step)
                repeats = repeats || repeats_a_pair(data, at, std::min(step, n - at));
            if (!repeats) {
                EXPECT_EQ(out.stream.size(), bound) << "n " << n << " block " << block_size;
                ++reached;
            }
        }
    }
    EXPECT_GT(reached, 50u);  // most of these sizes have no repeated pair
}

TEST(BufferApiBound, HoldsForCompressibleAndMixedData) {
    Rng rng(17);
    for (size_t n : {size_t(1), size_t(1000), size_t(70000)}) {
        const Bytes inputs[] = {gen_text(rng, n), gen_binary(rng, n), gen_repeats(rng, n, 3)};
        for (const Bytes &data : inputs)
            for (size_t block_size : {size_t(0), size_t(1), size_t(333)})
                for (unsigned level : {0u, 255u}) {
                    const Compressed out = compress(data, block_size, level, 0);
                    ASSERT_EQ(out.result, QRV_OK);
                    EXPECT_LE(out.stream.size(), qrv_compress_bound(n, block_size));
                }
    }
}

// The room that qrvlib.h promises takes a piece in one call: pieces of random
// sizes inside blocks, with matches, literals and long copies pending from
// the call before, some of them ending the block.
TEST(BufferApiBound, RoomForAPieceInOneCall) {
    Rng rng(0xCA11);
    const Bytes inputs[] = {gen_text(rng, 400000), gen_binary(rng, 400000),
                            gen_repeats(rng, 400000, 2), random_bytes(rng, 400000),
                            pair_free(400000)};
    std::vector<uint8_t> out(65535);
    for (const Bytes &data : inputs) {
        WorkArea work;
        size_t at = 0;
        int calls = 0;
        while (at < data.size()) {
            const size_t r = rng.below(10);
            const size_t cap = r < 1 ? 58000 : r < 4 ? 2000 : r < 7 ? 200 : 20;
            const size_t n = std::min(rng.below(cap + 1), data.size() - at);
            const bool end = rng.below(5) == 0;
            const uint8_t *sp = data.data() + at;
            uint8_t *dp = out.data();
            uint16_t sc = uint16_t(n);
            const size_t room = qrv_compress_bound(n, 0) + 20;
            ASSERT_LE(room, out.size());
            uint16_t dc = uint16_t(room);
            const uint16_t status = codec_compress(
                &sp, &dp, &sc, &dc, work.get(),
                uint16_t(CODEC_MODE_2 | (end ? CODEC_END_BLOCK : 0)), uint16_t(rng.below(256)));
            ASSERT_EQ(sc, 0u) << "piece of " << n << " at " << at;
            ASSERT_EQ(status & CODEC_DEST_FULL, 0) << "piece of " << n << " at " << at;
            if (end) {
                ASSERT_NE(status & CODEC_BLOCK_END, 0);
            }
            at += n;
            ++calls;
        }
        EXPECT_GT(calls, 50);
    }
}

// ---- qrv_compress_buffer: the same bytes as qrvdemo's loop ----

TEST(BufferApiCompress, EqualsTheToolsStreamingLoop) {
    Rng rng(0x5EED);
    struct Input {
        const char *name;
        Bytes data;
    };
    const Input inputs[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"text 8192", gen_text(rng, 8192)},
        {"text 8193", gen_text(rng, 8193)},
        {"binary 70000", gen_binary(rng, 70000)},
        {"repeats 140000", gen_repeats(rng, 140000, 4)},
        {"zeros 200000", Bytes(200000, 0)},
        {"random 9000", random_bytes(rng, 9000)},
        {"pair-free 66000", pair_free(66000)},
    };
    struct Setting {
        unsigned level, flags;
    };
    const Setting settings[] = {{7, CODEC_MODE_2},
                                {0, 0},
                                {3, CODEC_MODE_1},
                                {255, CODEC_MODE_2},
                                {7, CODEC_MODE_1 | CODEC_MODE_2}};
    const size_t block_sizes[] = {0, 1000, 8192, 65535, 70000};
    for (const Input &in : inputs) {
        for (size_t block_size : block_sizes) {
            if (block_size == 1000 && in.data.size() > 10000) continue;  // time
            for (const Setting &s : settings) {
                for (bool keep : {false, true}) {
                    SCOPED_TRACE(std::string(in.name) + " block " + std::to_string(block_size) +
                                 " level " + std::to_string(s.level) + " flags " +
                                 std::to_string(s.flags) + (keep ? " keep" : ""));
                    const Compressed out =
                        compress(in.data, block_size, s.level,
                                 s.flags | (keep ? unsigned(CODEC_KEEP_HISTORY) : 0u));
                    ASSERT_EQ(out.result, QRV_OK);
                    WorkArea work;
                    const EngineRun run =
                        engine_compress(work.get(), tool_blocks(in.data, block_size, keep),
                                        uint16_t(s.level), uint16_t(s.flags), tool_feed());
                    EXPECT_TRUE(out.stream == run.stream)
                        << out.stream.size() << " bytes, the loop " << run.stream.size();
                }
            }
        }
    }
}

// The blocks qrvdemo ends a file with: an empty one after a length that the
// block size divides (and for no data), none otherwise; each block an
// independent stream.
TEST(BufferApiCompress, BlocksAreCutAsTheToolCutsThem) {
    struct Case {
        size_t n, block_size, blocks;
    };
    const Case cases[] = {{0, 0, 1},   {0, 10, 1},  {5, 0, 1},   {5, 10, 1}, {10, 10, 2},
                          {11, 10, 2}, {20, 10, 3}, {29, 10, 3}, {3, 1, 4},  {100000, 0, 1}};
    Rng rng(3);
    for (const Case &c : cases) {
        const Bytes data = gen_text(rng, c.n);
        const Compressed out = compress(data, c.block_size, 7, CODEC_MODE_2);
        ASSERT_EQ(out.result, QRV_OK);
        const ParsedStream parsed = parse_tokens(out.stream);
        EXPECT_TRUE(parsed.complete);
        size_t ends = 0;
        for (const Token &t : parsed.tokens) ends += t.kind == Token::End;
        EXPECT_EQ(ends, c.blocks) << "n " << c.n << " block " << c.block_size;
        EXPECT_EQ(expand_tokens(parsed.tokens), data);
    }
}

// ---- capacities around the exact size ----

// Every capacity from well below the stream's size to above it, in a buffer
// that ends at a guard page: the stream when it fits, otherwise the size
// needed, and never a byte written past the capacity.
TEST(BufferApiCompress, CapacitiesAroundTheExactSize) {
    Rng rng(99);
    const Bytes inputs[] = {pair_free(5000), gen_text(rng, 5000), Bytes(3, 7), {}};
    for (const Bytes &data : inputs) {
        for (size_t block_size : {size_t(0), size_t(700)}) {
            const Compressed full = compress(data, block_size, 7, CODEC_MODE_2);
            ASSERT_EQ(full.result, QRV_OK);
            const size_t s = full.stream.size();
            for (size_t capacity = s > 300 ? s - 300 : 0; capacity <= s + 2; ++capacity) {
                GuardedBuffer dst(capacity);
                GuardedBuffer src(data.size());
                copy_in(src, data);
                WorkArea work;
                size_t size = 12345;
                const int result =
                    qrv_compress_buffer(src.data(), data.size(), dst.data(), capacity, &size,
                                        block_size, 7, CODEC_MODE_2, work.get());
                if (capacity >= s) {
                    ASSERT_EQ(result, QRV_OK) << capacity;
                    ASSERT_EQ(size, s);
                    EXPECT_TRUE(same_bytes(dst.data(), full.stream.data(), s)) << capacity;
                } else {
                    ASSERT_EQ(result, QRV_ERROR_OUTPUT_TOO_SMALL) << capacity;
                    EXPECT_EQ(size, s) << capacity;
                }
            }
        }
    }
}

TEST(BufferApiDecompress, CapacitiesAroundTheExactSize) {
    Rng rng(98);
    const Bytes inputs[] = {gen_text(rng, 3000), Bytes(70000, 'z'), pair_free(600), {}};
    for (const Bytes &data : inputs) {
        const Compressed c = compress(data, 0, 7, CODEC_MODE_2);
        ASSERT_EQ(c.result, QRV_OK);
        GuardedBuffer src(c.stream.size());
        copy_in(src, c.stream);
        const size_t n = data.size();
        std::vector<size_t> capacities = {0, 1, n + 1, n + 64, n + 1000};
        for (size_t k = 0; k <= 200 && k <= n; ++k) capacities.push_back(n - k);
        for (size_t capacity : capacities) {
            GuardedBuffer dst(capacity);
            WorkArea work;
            size_t size = 12345;
            const int result = qrv_decompress_buffer(src.data(), c.stream.size(), dst.data(),
                                                     capacity, &size, work.get());
            if (capacity >= n) {
                ASSERT_EQ(result, QRV_OK) << capacity;
                ASSERT_EQ(size, n);
                EXPECT_TRUE(same_bytes(dst.data(), data.data(), n)) << capacity;
            } else {
                ASSERT_EQ(result, QRV_ERROR_OUTPUT_TOO_SMALL) << capacity;
                EXPECT_EQ(size, n) << capacity;
                EXPECT_TRUE(same_bytes(dst.data(), data.data(), capacity)) << capacity;
            }
        }
    }
}

// ---- qrv_decompress_buffer's results ----

struct Decoded {
    int result;
    size_t size;
    Bytes out;  // the capacity's bytes
};

Decoded decompress(const Bytes &stream, size_t capacity) {
    GuardedBuffer src(stream.size());
    copy_in(src, stream);
    GuardedBuffer dst(capacity);
    WorkArea work;
    Decoded d{};
    d.result =
        qrv_decompress_buffer(src.data(), stream.size(), dst.data(), capacity, &d.size, work.get());
    d.out.assign(dst.data(), dst.data() + capacity);
    return d;
}

Bytes join(const Bytes &a, const Bytes &b) {
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

TEST(BufferApiDecompress, WholeBlocksTruncatedAndTrailingBytes) {
    Rng rng(5);
    const Bytes data = gen_text(rng, 2000);
    const Bytes one = compress(data, 0, 7, CODEC_MODE_2).stream;
    const Bytes two_blocks = compress(data, 1200, 7, CODEC_MODE_2).stream;  // 1200 + 800
    const Bytes first_block =
        compress(Bytes(data.begin(), data.begin() + 1200), 0, 7, CODEC_MODE_2).stream;
    const Bytes empty_block = {0xC0, 0x00};
    const size_t cap = 5000;
    struct Case {
        const char *name;
        Bytes stream;
        int result;
        size_t size;
    };
    const Case cases[] = {
        {"one block", one, QRV_OK, 2000},
        {"two blocks", two_blocks, QRV_OK, 2000},
        {"a stream twice", join(one, one), QRV_OK, 4000},
        {"an empty block after", join(one, empty_block), QRV_OK, 2000},
        {"only an empty block", empty_block, QRV_OK, 0},
        {"no bytes", {}, QRV_ERROR_TRUNCATED, 0},
        {"a zero byte after", join(one, {0x00}), QRV_ERROR_TRAILING_BYTES, 2000},
        {"0xC0 after", join(one, {0xC0}), QRV_ERROR_TRAILING_BYTES, 2000},
        {"0xFF 0xFF after", join(one, {0xFF, 0xFF}), QRV_ERROR_TRAILING_BYTES, 2000},
        {"half a stream after", join(one, Bytes(one.begin(), one.begin() + 100)),
         QRV_ERROR_TRAILING_BYTES, 2000},
        {"second block cut", Bytes(two_blocks.begin(), two_blocks.end() - 1),
         QRV_ERROR_TRAILING_BYTES, 1200},
        {"first block alone", Bytes(two_blocks.begin(), two_blocks.begin() + first_block.size()),
         QRV_OK, 1200},
    };
    for (const Case &c : cases) {
        const Decoded d = decompress(c.stream, cap);
        EXPECT_EQ(d.result, c.result) << c.name;
        EXPECT_EQ(d.size, c.size) << c.name;
        const size_t same = std::min(c.size, data.size());
        EXPECT_TRUE(same_bytes(d.out.data(), data.data(), same)) << c.name;
    }
    // The whole blocks too long for the room, with bytes after them: the room
    // they need is reported first.
    const Decoded d = decompress(join(one, {0x00}), 1999);
    EXPECT_EQ(d.result, QRV_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(d.size, 2000u);
}

// Every cut of a one-block stream short of its end is truncated and keeps
// what it decodes to; every cut of a two-block stream inside its second block
// has trailing bytes and gives the first block.
TEST(BufferApiDecompress, EveryCut) {
    Rng rng(6);
    const Bytes data = gen_binary(rng, 900);
    const Bytes one = compress(data, 0, 7, CODEC_MODE_2).stream;
    for (size_t cut = 0; cut < one.size(); ++cut) {
        const Decoded d = decompress(Bytes(one.begin(), one.begin() + cut), 1000);
        ASSERT_EQ(d.result, QRV_ERROR_TRUNCATED) << cut;
        ASSERT_LE(d.size, data.size()) << cut;  // and so inside the capacity of 1000
        EXPECT_TRUE(same_bytes(d.out.data(), data.data(), d.size)) << cut;
    }
    const Bytes two = compress(data, 500, 7, CODEC_MODE_2).stream;
    const size_t first =
        compress(Bytes(data.begin(), data.begin() + 500), 0, 7, CODEC_MODE_2).stream.size();
    for (size_t cut = first + 1; cut < two.size(); ++cut) {
        const Decoded d = decompress(Bytes(two.begin(), two.begin() + cut), 1000);
        ASSERT_EQ(d.result, QRV_ERROR_TRAILING_BYTES) << cut;
        EXPECT_EQ(d.size, 500u) << cut;
    }
}

// Streams of random tokens, cut, followed by junk or replaced by it, against
// a reading of their tokens: the result, the size of the whole blocks' output
// and its bytes.
TEST(BufferApiDecompress, ArbitraryBytesAgainstTheirTokens) {
    Rng rng(0xD1CE);
    int seen[4] = {};
    for (int i = 0; i < 3000; ++i) {
        std::vector<Token> tokens;
        for (size_t k = rng.below(40); k > 0; --k) {
            const size_t r = rng.below(10);
            Token t = r < 5   ? Token::literal(uint8_t(rng.next()))
                      : r < 8 ? Token::copy(uint16_t(1 + rng.below(2047)),
                                            uint32_t(2 + rng.below(r == 7 ? 300 : 10)))
                              : Token::end();
            t.long_form = rng.below(8) == 0;
            t.fill = uint8_t(rng.next());
            tokens.push_back(t);
        }
        Bytes stream = encode_tokens(tokens);
        switch (rng.below(4)) {
            case 0:
                break;
            case 1:
                stream.resize(rng.below(stream.size() + 1));
                break;
            case 2:
                stream = join(stream, random_bytes(rng, 1 + rng.below(20)));
                break;
            default:
                stream = random_bytes(rng, rng.below(300));
                break;
        }
        const ParsedStream parsed = parse_tokens(stream);
        size_t last_end = parsed.tokens.size();
        for (size_t k = 0; k < parsed.tokens.size(); ++k)
            if (parsed.tokens[k].kind == Token::End) last_end = k;
        const bool any_end = last_end != parsed.tokens.size();
        const Bytes whole =
            any_end
                ? expand_tokens(std::vector<Token>(
                      parsed.tokens.begin(), parsed.tokens.begin() + std::ptrdiff_t(last_end) + 1))
                : Bytes{};
        const size_t capacity =
            rng.below(2) ? whole.size() + rng.below(50) : rng.below(whole.size() + 1);
        int expected;
        if (!any_end)
            expected = QRV_ERROR_TRUNCATED;
        else if (whole.size() > capacity)
            expected = QRV_ERROR_OUTPUT_TOO_SMALL;
        else
            expected = parsed.complete ? QRV_OK : QRV_ERROR_TRAILING_BYTES;
        const Decoded d = decompress(stream, capacity);
        ASSERT_EQ(d.result, expected) << i;
        ++seen[-expected];
        if (expected == QRV_ERROR_TRUNCATED) {
            ASSERT_LE(d.size, capacity) << i;
            const Bytes complete_tokens = expand_tokens(parsed.tokens);
            const size_t same = std::min(d.size, complete_tokens.size());
            EXPECT_TRUE(same_bytes(d.out.data(), complete_tokens.data(), same)) << i;
        } else {
            ASSERT_EQ(d.size, whole.size()) << i;
            if (expected != QRV_ERROR_OUTPUT_TOO_SMALL) {
                EXPECT_TRUE(same_bytes(d.out.data(), whole.data(), whole.size())) << i;
            }
        }
    }
    for (int r = 0; r < 4; ++r) EXPECT_GT(seen[r], 100) << "result " << -r << " too rare";
}

// Streams and outputs over the 16-bit counts, with history between blocks.
TEST(BufferApiDecompress, LongStreamsRoundTrip) {
    Rng rng(7);
    const Bytes inputs[] = {pair_free(200000), gen_repeats(rng, 300000, 5), Bytes(1 << 20, 0)};
    for (const Bytes &data : inputs) {
        for (size_t block_size : {size_t(0), size_t(100000)}) {
            for (unsigned flags : {0u, unsigned(CODEC_MODE_2 | CODEC_KEEP_HISTORY)}) {
                const Compressed c = compress(data, block_size, 7, flags);
                ASSERT_EQ(c.result, QRV_OK);
                const Decoded d = decompress(c.stream, data.size());
                ASSERT_EQ(d.result, QRV_OK);
                ASSERT_EQ(d.size, data.size());
                EXPECT_TRUE(d.out == data);
            }
        }
    }
}

// ---- arguments and work areas ----

TEST(BufferApiArguments, InvalidOnesAreRefusedAndSetTheSizeToZero) {
    WorkArea work;
    uint8_t data[8] = {1, 2, 3};
    uint8_t out[64];
    struct Case {
        const char *name;
        const void *source;
        size_t source_size;
        void *destination;
        size_t capacity;
        unsigned level, flags;
        void *work_area;
    };
    const Case cases[] = {
        {"no work area", data, 3, out, 64, 7, 0, nullptr},
        {"no source", nullptr, 3, out, 64, 7, 0, work.get()},
        {"no destination", data, 3, nullptr, 64, 7, 0, work.get()},
        {"level 256", data, 3, out, 64, 256, 0, work.get()},
        {"CODEC_END_BLOCK", data, 3, out, 64, 7, CODEC_END_BLOCK, work.get()},
        {"CODEC_END_WHEN_FULL", data, 3, out, 64, 7, CODEC_END_WHEN_FULL, work.get()},
        {"flag 0x20", data, 3, out, 64, 7, 0x20, work.get()},
        {"flag 0x100", data, 3, out, 64, 7, 0x100, work.get()},
    };
    for (const Case &c : cases) {
        size_t size = 99;
        EXPECT_EQ(qrv_compress_buffer(c.source, c.source_size, c.destination, c.capacity, &size, 0,
                                      c.level, c.flags, c.work_area),
                  QRV_ERROR_INVALID_ARGUMENT)
            << c.name;
        EXPECT_EQ(size, 0u) << c.name;
        if (c.level > 255 || c.flags != 0) continue;
        size = 99;
        EXPECT_EQ(qrv_decompress_buffer(c.source, c.source_size, c.destination, c.capacity, &size,
                                        c.work_area),
                  QRV_ERROR_INVALID_ARGUMENT)
            << c.name;
        EXPECT_EQ(size, 0u) << c.name;
    }
    EXPECT_EQ(qrv_compress_buffer(data, 3, out, 64, nullptr, 0, 7, 0, work.get()),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_decompress_buffer(data, 3, out, 64, nullptr, work.get()),
              QRV_ERROR_INVALID_ARGUMENT);
    // Null pointers with no bytes are no data and no room.
    size_t size = 0;
    EXPECT_EQ(qrv_compress_buffer(nullptr, 0, out, 64, &size, 0, 7, 0, work.get()), QRV_OK);
    EXPECT_EQ(size, 2u);  // the empty block
    EXPECT_EQ(qrv_compress_buffer(data, 3, nullptr, 0, &size, 0, 7, 0, work.get()),
              QRV_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(size, qrv_compress_bound(3, 0));  // three literals: nothing shorter
    EXPECT_EQ(qrv_decompress_buffer(nullptr, 0, nullptr, 0, &size, work.get()),
              QRV_ERROR_TRUNCATED);
    const uint8_t empty_block[] = {0xC0, 0x00};
    EXPECT_EQ(qrv_decompress_buffer(empty_block, 2, nullptr, 0, &size, work.get()), QRV_OK);
    EXPECT_EQ(size, 0u);
}

// What the work area held before does not matter: the helpers prepare it.
TEST(BufferApiArguments, WorkAreaIsPreparedByTheHelpers) {
    Rng rng(8);
    const Bytes data = gen_text(rng, 20000);
    const Compressed clean = compress(data, 0, 7, CODEC_MODE_2);
    std::vector<uint8_t> dirty(CODEC_WORK_AREA_SIZE);
    for (int round = 0; round < 3; ++round) {
        for (auto &b : dirty) b = uint8_t(rng.next());
        // Half-way through another stream of its own, in both engines.
        if (round == 2) {
            codec_init(dirty.data());
            const uint8_t *sp = data.data();
            uint8_t buf[200];
            uint8_t *dp = buf;
            uint16_t sc = 100, dc = sizeof buf;
            codec_compress(&sp, &dp, &sc, &dc, dirty.data(), CODEC_MODE_1, 3);
        }
        Bytes stream(qrv_compress_bound(data.size(), 0));
        size_t size = 0;
        ASSERT_EQ(qrv_compress_buffer(data.data(), data.size(), stream.data(), stream.size(), &size,
                                      0, 7, CODEC_MODE_2, dirty.data()),
                  QRV_OK);
        stream.resize(size);
        EXPECT_TRUE(stream == clean.stream) << round;
        for (auto &b : dirty) b = uint8_t(rng.next());
        Bytes out(data.size());
        ASSERT_EQ(qrv_decompress_buffer(stream.data(), stream.size(), out.data(), out.size(), &size,
                                        dirty.data()),
                  QRV_OK);
        EXPECT_TRUE(out == data) << round;
    }
}

}  // namespace
}  // namespace qrv::test
