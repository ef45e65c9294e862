// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrvlib.hpp with the byte types callers hold (std::string_view, std::string,
// std::vector<char>, std::byte, arrays, and std::span under C++20), the size
// needed in the result of output_too_small, the one-pass growing
// decompression and the container functions.  Built twice: as C++20 and as
// C++17.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

#include "qrvlib.hpp"

namespace {

#if __cplusplus >= 202002L
// Checks that the C++ wrapper gives the same streams, sizes and error codes whichever byte type
// the caller holds. The tests compress repeatable text from sample() or runs of one byte, then
// compare the result with a one-call compression or with the input after decoding; as_string turns
// returned octets into characters for that. They share no state, so their order does not matter.
// Each one puts kStandard in its failure trace, so a report shows which of the two builds failed.
constexpr const char *kStandard = "C++20";
#else
constexpr const char *kStandard = "C++17";
#endif

// Repeats a cycle of 43 numbered lines until there are at least n bytes, then cuts the last line
// at n. Ten lines of 28 bytes and 33 of 29 make a cycle of 1237 bytes, so sample(3000) holds more
// than two cycles. A shorter sample is a prefix of a longer one.
std::string sample(std::size_t n) {
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i)
        s += "bytes of every kind, line " + std::to_string(i % 43) + "\n";
    s.resize(n);
    return s;
}

std::string as_string(const std::vector<std::uint8_t> &v) {
    return std::string(v.begin(), v.end());
}

TEST(CppBytes, EveryInputTypeGivesTheSameStream) {
    SCOPED_TRACE(kStandard);
    const std::string data = sample(10000);
    // The reference stream is made from an explicit pointer and count, so the implicit conversions
    // below are measured against a call that uses none of them.
    const auto want = qrv::compress(qrv::ConstBytes(data.data(), data.size()));
    ASSERT_TRUE(want.ok());
    const std::string_view view(data);
    const std::vector<char> chars(data.begin(), data.end());
    const std::vector<std::uint8_t> octets(data.begin(), data.end());
    std::vector<std::byte> bytes(data.size());
    // char does not convert implicitly to std::byte, so this vector cannot be built from the
    // string's iterators like the two above.
    std::memcpy(bytes.data(), data.data(), data.size());
    EXPECT_EQ(*qrv::compress(view), *want);
    EXPECT_EQ(*qrv::compress(data), *want);
    EXPECT_EQ(*qrv::compress(chars), *want);
    EXPECT_EQ(*qrv::compress(octets), *want);
    EXPECT_EQ(*qrv::compress(bytes), *want);
#if __cplusplus >= 202002L
    EXPECT_EQ(*qrv::compress(std::span<const std::byte>(bytes)), *want);
    EXPECT_EQ(*qrv::compress(std::span<const char>(chars)), *want);
#endif
    // An array counts all its elements.
    const unsigned char three[3] = {'a', 'b', 'c'};
    EXPECT_EQ(*qrv::compress(three), *qrv::compress(std::string_view("abc")));
    // And the stream decodes from each of them.
    const std::string stream = as_string(*want);
    EXPECT_EQ(as_string(*qrv::decompress(std::string_view(stream))), data);
    EXPECT_EQ(as_string(*qrv::decompress(std::vector<char>(stream.begin(), stream.end()))), data);
}

TEST(CppBytes, StreamingClassesTakeTheSameTypes) {
    SCOPED_TRACE(kStandard);
    const std::string data = sample(3000);
    qrv::Compressor compressor;
    std::vector<char> out(qrv_compress_bound(data.size(), 0) + 200);
    const qrv::Step a = compressor.compress(std::string_view(data).substr(0, 1000), out);
    EXPECT_EQ(a.status, qrv::Status::need_input);
    // This copies the unused tail of out, so the second call writes to rest and not to out. The
    // stream must therefore be joined from both vectors.
    std::vector<char> rest(out.begin() + static_cast<std::ptrdiff_t>(a.produced), out.end());
    const qrv::Step b = compressor.end_block(std::string_view(data).substr(1000), rest);
    ASSERT_EQ(b.status, qrv::Status::block_end);
    std::string stream(out.data(), a.produced);
    stream.append(rest.data(), b.produced);
    // Cutting the input at byte 1000 must leave no trace in the stream.
    EXPECT_EQ(stream, as_string(*qrv::compress(data)));
    qrv::Decompressor decompressor;
    std::array<std::byte, 4000> back{};
    const qrv::Step d = decompressor.decompress(stream, back);
    EXPECT_EQ(d.status, qrv::Status::block_end);
    // The length is asserted first, so the memcmp below reads 3000 bytes of an array that holds
    // 4000.
    ASSERT_EQ(d.produced, data.size());
    EXPECT_EQ(std::memcmp(back.data(), data.data(), data.size()), 0);
}

TEST(CppBytes, OutputTooSmallKeepsTheSizeNeeded) {
    SCOPED_TRACE(kStandard);
    const std::string data = sample(20000);
    const auto stream = *qrv::compress(data);
    std::vector<char> small(100);
    const auto c = qrv::compress_to(data, small);
    EXPECT_EQ(c.error(), qrv::Error::output_too_small);
    EXPECT_EQ(c.needed_size(), stream.size());
    // The reported size is used with no slack, so it must be exactly enough.
    std::vector<char> enough(c.needed_size());
    const auto c2 = qrv::compress_to(data, enough);
    ASSERT_TRUE(c2.ok());
    EXPECT_EQ(*c2, stream.size());
    EXPECT_EQ(std::memcmp(enough.data(), stream.data(), stream.size()), 0);

    const auto d = qrv::decompress_to(stream, small);
    EXPECT_EQ(d.error(), qrv::Error::output_too_small);
    EXPECT_EQ(d.needed_size(), data.size());
    // The limit is inclusive: 19999 is one byte short of the 20000 needed and fails, while 20000
    // succeeds below.
    const auto capped = qrv::decompress(stream, 19999);
    EXPECT_EQ(capped.error(), qrv::Error::output_too_small);
    EXPECT_EQ(capped.needed_size(), data.size());
    EXPECT_EQ(qrv::decompress(stream, 20000)->size(), data.size());
    const auto file = *qrv::write_container(data);
    const auto r = qrv::read_container(file, 100);
    EXPECT_EQ(r.error(), qrv::Error::output_too_small);
    // Other errors carry no size.
    EXPECT_EQ(qrv::decompress(std::string_view("\x20", 1)).error(), qrv::Error::truncated);
    EXPECT_EQ(qrv::decompress(std::string_view("\x20", 1)).needed_size(), 0u);
}

// Output far larger than the stream (zeros: about 1 byte of stream for 120
// of output) grows the vector as it comes, with the results of
// qrv_decompress_buffer.
TEST(CppBytes, GrowingDecompression) {
    SCOPED_TRACE(kStandard);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{3} << 20}) {
        const std::string zeros(n, '\0');
        const auto stream = *qrv::compress(zeros);
        // Shows that the stream is small enough for the result to have to grow. With n = 0 it may
        // have at most 24 bytes, with n = 300 at most 99, and with 3 MiB at most 786,456.
        ASSERT_LT(stream.size() * 4, n + 100);
        const auto back = qrv::decompress(stream);
        ASSERT_TRUE(back.ok()) << qrv::error_text(back.error());
        EXPECT_TRUE(as_string(*back) == zeros) << n;
    }
    const std::string data = sample(5000);
    auto stream = as_string(*qrv::compress(data, {}, 1000));
    EXPECT_EQ(qrv::decompress(stream + "x").error(), qrv::Error::trailing_bytes);
    EXPECT_EQ(qrv::decompress(stream.substr(0, 10)).error(), qrv::Error::truncated);
    // No input at all is an error, unlike the stream of an empty input, which decodes to zero
    // bytes in the loop above.
    EXPECT_EQ(qrv::decompress(std::string_view()).error(), qrv::Error::truncated);
}

TEST(CppBytes, ContainerRoundTrip) {
    SCOPED_TRACE(kStandard);
    const std::string a = sample(7000);
    const std::string b(100000, 'b');
    qrv::Settings fast;
    fast.level = 1;
    fast.mode = qrv::Mode::mode0;
    const auto fa = *qrv::write_container(a, fast);
    const auto fb = *qrv::write_container(b, {}, 4096);
    EXPECT_TRUE(qrv::is_container(fa));
    EXPECT_FALSE(qrv::is_container(a));
    // Two containers written with different settings are laid end to end, and one read must return
    // both contents in order, 107,000 bytes in all.
    std::vector<std::uint8_t> joined = fa;
    joined.insert(joined.end(), fb.begin(), fb.end());
    const auto back = qrv::read_container(joined);
    ASSERT_TRUE(back.ok()) << qrv::error_text(back.error());
    EXPECT_TRUE(as_string(*back) == a + b);
    EXPECT_EQ(qrv::read_container(a).error(), qrv::Error::not_container);
    // Plain text above is not_container, but these eight characters count as a container whose
    // contents are bad.
    EXPECT_EQ(qrv::read_container(std::string_view("qOrVqOrV")).error(), qrv::Error::damaged);
    qrv::Settings keep;
    keep.keep_history = true;
    EXPECT_EQ(qrv::write_container(a, keep).error(), qrv::Error::invalid_argument);
}

}  // namespace
