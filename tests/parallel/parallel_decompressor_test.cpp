// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The parallel decoder gives the sequential restore loop's bytes and result:
// over streams of every level and mode, block sizes and kept history, thread
// counts 1 to 16 and ranges down to a few hundred bytes (so that ranges join
// thousands of times); over streams built so that starts never sync or the
// window never heals; and over damaged streams (every cut, bit flips,
// splices, trailing bytes, joined and empty containers).  The statistics show
// which paths a case took.
#include "parallel_decompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder_entry.h"
#include "parallel_compressor.h"
#include "parallel_inputs.h"
#include "parallel_internal.h"
#include "qrvlib.h"
#include "token_stream.h"

namespace qrv::test {
namespace {

using parallel::decompress;
using parallel::decompress_sequential;
using parallel::DecompressSettings;
using parallel::DecompressStatistics;

const std::uint8_t kMagic[4] = {'q', 'O', 'r', 'V'};

std::vector<std::uint8_t> compressed(const std::vector<std::uint8_t> &input, unsigned level,
                                     unsigned mode, std::uint64_t block_size = 2147483647,
                                     std::uint16_t extra_flags = 0) {
    return parallel::compress_sequential(input, static_cast<std::uint16_t>(mode * 8 | extra_flags),
                                         static_cast<std::uint16_t>(level), block_size);
}

// Decodes with the settings and compares bytes and result with the loop.
DecompressStatistics expect_same(const std::vector<std::uint8_t> &stream, unsigned threads,
                                 std::size_t range, const std::string &what,
                                 const std::uint8_t *history = nullptr) {
    const parallel::Restored want = decompress_sequential(stream, history);
    DecompressSettings s;
    s.threads = threads;
    s.range_size = range;
    DecompressStatistics stats;
    const parallel::Restored got = decompress(stream, s, &stats, history);
    EXPECT_EQ(got.complete, want.complete) << what;
    EXPECT_EQ(got.bytes.size(), want.bytes.size()) << what;
    if (got.bytes != want.bytes) {
        const auto m =
            std::mismatch(got.bytes.begin(), got.bytes.end(), want.bytes.begin(), want.bytes.end());
        ADD_FAILURE() << what << ": first difference at byte " << (m.first - got.bytes.begin());
    }
    return stats;
}

TEST(ParallelDecompressor, IntactStreamsOverSettingsAndThreads) {
    const std::vector<NamedInput> inputs = {
        {"words", wordy(600'000, 1)},
        {"random", random_bytes(200'000, 2)},
        {"zeros", std::vector<std::uint8_t>(400'000, 0)},
        {"period7", periodic(300'000, 7, 3, 0)},
        {"period2047_flips", periodic(400'000, 2047, 4, 1500)},
        {"long_runs", long_runs(300'000, 5000, 5)},
        {"mixed", mixed(900'000, 6)},
    };
    struct Setting {
        unsigned level, mode;
        std::uint64_t block;
        std::uint16_t flags;
    };
    const Setting settings[] = {
        {0, 0, 2147483647, 0},           {7, 2, 2147483647, 0}, {3, 1, 2147483647, 0},
        {255, 2, 2147483647, 0},         {7, 2, 5000, 0},       {7, 2, 65536, CODEC_KEEP_HISTORY},
        {2, 0, 1000, CODEC_KEEP_HISTORY}};
    std::uint64_t joins = 0, by_codec = 0;
    for (const auto &in : inputs) {
        for (const auto &st : settings) {
            const auto stream = compressed(in.bytes, st.level, st.mode, st.block, st.flags);
            const std::string what = in.name + " level " + std::to_string(st.level) + " mode " +
                                     std::to_string(st.mode) + " block " + std::to_string(st.block);
            ASSERT_EQ(decompress_sequential(stream).bytes, in.bytes) << what;
            for (unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
                const std::size_t range = threads == 3 ? 5000 : 700;
                const auto stats = expect_same(stream, threads, range, what);
                joins += stats.joined;
                by_codec += stats.by_codec;
            }
        }
    }
    // Small ranges join thousands of times.
    EXPECT_GT(joins, 5000u);
    EXPECT_GT(by_codec, 1000u) << "the codec takes over once the window is clean";
}

// Threads the system refuses: the run goes on with those it got (the
// writer's among them), or with none on the calling thread; the same bytes.
TEST(ParallelDecompressor, ThreadsThatCannotStartMeanFewer) {
    const auto input = mixed(900'000, 12);
    auto stream = compressed(input, 7, 2, 300'000);
    stream.resize(stream.size() - 100);  // cut: the last token is the codec's
    for (const int allowed : {0, 1, 2}) {
        parallel::limit_thread_starts(allowed);
        const auto stats = expect_same(stream, 8, 5000, "threads " + std::to_string(allowed));
        parallel::limit_thread_starts(-1);
        EXPECT_EQ(stats.threads, static_cast<unsigned>(allowed));
        EXPECT_FALSE(stats.writer_thread);
        EXPECT_GT(stats.joined, 10u);
    }
    EXPECT_TRUE(expect_same(stream, 8, 5000, "no limit").writer_thread);
}

TEST(ParallelDecompressor, DefaultRangesOnALargerStream) {
    const auto input = mixed(6'000'000, 11);
    const auto stream = compressed(input, 7, 2);
    DecompressSettings s;
    s.threads = 8;
    DecompressStatistics stats;
    const auto got = decompress(stream, s, &stats);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.bytes, input);
    EXPECT_GE(stats.ranges, 1u);
}

// A history given by a library caller: a stream that copies from before its
// start reads it.
TEST(ParallelDecompressor, GivenHistory) {
    std::vector<std::uint8_t> history(2048);
    for (std::size_t i = 0; i < history.size(); ++i) history[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<Token> tokens;
    for (int i = 0; i < 3000; ++i)
        tokens.push_back(Token::copy(static_cast<std::uint16_t>(1 + (i * 37) % 2047), 3 + i % 40));
    tokens.push_back(Token::end());
    const auto stream = encode_tokens(tokens);
    for (unsigned threads : {1u, 3u, 8u})
        expect_same(stream, threads, 300, "history", history.data());
}

// Streams built against the start search and the window's healing.
TEST(ParallelDecompressor, HostileStreams) {
    std::mt19937 rng(5);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> streams;
    // All zero bits: literals of 0 for ever, with parses 9 bits apart that
    // never meet; then an end marker.
    {
        std::vector<Token> t(200'000, Token::literal(0));
        t.push_back(Token::end());
        streams.emplace_back("zero_literals", encode_tokens(t));
    }
    // One giant copy, and copies that only ever repeat the window before
    // them: placeholders that never die out.
    {
        std::vector<Token> t = {Token::literal(1), Token::literal(2), Token::copy(2, 3'000'000),
                                Token::end()};
        streams.emplace_back("giant_copy", encode_tokens(t));
        std::vector<Token> u;
        for (int i = 0; i < 2047; ++i)
            u.push_back(Token::literal(static_cast<std::uint8_t>(rng())));
        for (int i = 0; i < 60'000; ++i)
            u.push_back(Token::copy(static_cast<std::uint16_t>(2047 - rng() % 64), 2 + rng() % 30));
        u.push_back(Token::end());
        streams.emplace_back("never_heals", encode_tokens(u));
    }
    // Literal, long-form copy, literal...: no token boundary on a byte
    // boundary; with end markers and containers now and then.
    {
        std::vector<Token> t;
        for (int i = 0; i < 80'000; ++i) {
            t.push_back(Token::literal(static_cast<std::uint8_t>(rng())));
            Token c = Token::copy(static_cast<std::uint16_t>(1 + rng() % 2047), 2);
            c.long_form = true;
            t.push_back(c);
            if (rng() % 5000 == 0) t.push_back(Token::end());
        }
        t.push_back(Token::end());
        streams.emplace_back("unaligned", encode_tokens(t));
    }
    // Periodic data near the window size and repeated structure.
    {
        auto input = periodic(1'000'000, 2040, 9, 20000);
        streams.emplace_back("period2040", compressed(input, 7, 2));
        std::string xmlish;
        for (int i = 0; xmlish.size() < 800'000; ++i)
            xmlish += "<item id=\"" + std::to_string(i % 97) + "\"><name>n" +
                      std::to_string(i % 13) + "</name><v>" + std::to_string(i % 7) +
                      "</v></item>\n";
        streams.emplace_back("xmlish", compressed({xmlish.begin(), xmlish.end()}, 7, 2));
    }
    // Random bits: no blocks at all.
    streams.emplace_back("noise", random_bytes(300'000, 8));
    for (const auto &[name, stream] : streams) {
        for (unsigned threads : {2u, 8u, 16u})
            for (std::size_t range : {std::size_t{500}, std::size_t{20'000}, std::size_t{0}})
                expect_same(stream, threads, range, name + " range " + std::to_string(range));
    }
    DecompressSettings s;
    s.threads = 4;
    s.range_size = 4096;
    DecompressStatistics stats;
    decompress(streams[0].second, s, &stats);
    EXPECT_GT(stats.no_start, 0u) << "zero bits give no start";
}

// Damaged streams against the loop: every cut of a small container, bit
// flips, splices, trailing bytes, joined and empty containers.
TEST(ParallelDecompressor, DamagedStreams) {
    const auto small = compressed(wordy(3000, 3), 7, 2, 700);
    for (std::size_t cut = 0; cut <= small.size(); ++cut) {
        const std::vector<std::uint8_t> s(small.begin(), small.begin() + cut);
        expect_same(s, 3, 64, "cut at " + std::to_string(cut));
    }
    const auto big = compressed(mixed(300'000, 4), 7, 2);
    std::mt19937 rng(12);
    for (int i = 0; i < 40; ++i) {
        auto s = big;
        const std::size_t flips = 1 + rng() % 4;
        for (std::size_t f = 0; f < flips; ++f)
            s[rng() % s.size()] ^= std::uint8_t(1u << (rng() % 8));
        expect_same(s, 8, 2000, "flips " + std::to_string(i));
    }
    for (int i = 0; i < 20; ++i) {
        // A piece of one stream put into another.
        auto s = big;
        const std::size_t at = rng() % s.size(), from = rng() % small.size();
        const std::size_t n = std::min<std::size_t>(small.size() - from, 1 + rng() % 500);
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at),
                 small.begin() + static_cast<std::ptrdiff_t>(from),
                 small.begin() + static_cast<std::ptrdiff_t>(from + n));
        expect_same(s, 8, 1500, "splice " + std::to_string(i));
    }
    // Joined containers, empty members, a magic followed by nothing, and
    // bytes after the last block.
    const std::vector<std::uint8_t> empty_block = {0xC0, 0x00};
    const auto member = [&](const std::vector<std::uint8_t> &s) {
        std::vector<std::uint8_t> m(kMagic, kMagic + 4);
        m.insert(m.end(), s.begin(), s.end());
        return m;
    };
    struct Joined {
        const char *name;
        std::vector<std::vector<std::uint8_t>> parts;  // the first without its magic
    };
    const auto joined_cases = std::vector<Joined>{
        {"two", {big, member(small)}},
        {"empty_members", {empty_block, member(empty_block), member(big), member(empty_block)}},
        {"magic_alone_at_end", {big, std::vector<std::uint8_t>(kMagic, kMagic + 4)}},
        {"trailing_bytes", {big, {0x12, 0x34, 0x56}}},
        {"trailing_block_cut", {big, std::vector<std::uint8_t>(small.begin(), small.begin() + 50)}},
        {"member_cut", {small, member(std::vector<std::uint8_t>(big.begin(), big.begin() + 1000))}},
        {"many", {small, member(big), member(small), member(big), member(small)}},
        {"nothing", {{}}},
    };
    for (const auto &j : joined_cases) {
        std::vector<std::uint8_t> s;
        for (const auto &p : j.parts) s.insert(s.end(), p.begin(), p.end());
        for (unsigned threads : {1u, 3u, 8u})
            for (std::size_t range : {std::size_t{64}, std::size_t{3000}, std::size_t{0}})
                expect_same(s, threads, range,
                            std::string(j.name) + " range " + std::to_string(range));
    }
    const auto joined = decompress_sequential([&] {
        auto s = big;
        const auto m = member(small);
        s.insert(s.end(), m.begin(), m.end());
        return s;
    }());
    EXPECT_TRUE(joined.complete);
}

std::size_t token_bits(const Token &k) {
    if (k.kind == Token::Literal) return 9;
    const std::size_t head = (k.kind == Token::Copy && k.distance < 128 && !k.long_form) ||
                                     (k.kind == Token::End && !k.long_form)
                                 ? 9
                                 : 13;
    if (k.kind == Token::End) return head;
    if (k.length <= 4) return head + 2;
    if (k.length <= 7) return head + 4;
    return head + 4 + 4 * (1 + (k.length - 8) / 15);
}

// The stream a part at a time, as a caller that cannot hold it whole reads
// it: each part from the byte where the last one stopped, grown when a token
// does not fit; a cut last token finished by the codec.
parallel::Restored by_parts(const std::vector<std::uint8_t> &stream, std::size_t part_size,
                            unsigned threads, std::size_t range) {
    parallel::Restored out;
    DecompressSettings s;
    s.threads = threads;
    s.range_size = range;
    const auto write = [&](const std::uint8_t *d, std::size_t n) {
        out.bytes.insert(out.bytes.end(), d, d + n);
        return true;
    };
    std::size_t at = 0;  // the part's first byte in the stream
    unsigned bit = 0;
    bool ended = false;
    std::vector<std::uint8_t> window(2048, 0);
    std::size_t size = part_size;
    for (;;) {
        const bool last = stream.size() - at <= size;
        const std::size_t n = last ? stream.size() - at : size;
        const parallel::PartResult r = parallel::decompress_part(
            {stream.data() + at, n}, bit, ended, last, window.data(), s, write);
        window.assign(r.window, r.window + 2048);
        if (last) {
            out.complete = r.complete;
            if (r.cut) {
                alignas(16) std::uint8_t wa[CODEC_WORK_AREA_SIZE];
                codec_init(wa);
                const std::size_t from = at + r.end_bit / 8;
                decoder_start_at(wa, window.data(), stream[from], 8 - unsigned(r.end_bit % 8));
                const std::uint8_t *src = stream.data() + from + 1;
                auto sc = static_cast<std::uint16_t>(stream.size() - from - 1);
                std::uint16_t status = 0;
                do {
                    std::uint8_t room_buffer[4096];
                    std::uint8_t *dst = room_buffer;
                    std::uint16_t dc = sizeof room_buffer;
                    status = codec_decompress(&src, &dst, &sc, &dc, wa, 0);
                    write(room_buffer, sizeof room_buffer - dc);
                } while (sc != 0 || (status & CODEC_DEST_FULL) != 0);
                EXPECT_EQ(status & CODEC_BLOCK_END, 0);
            }
            return out;
        }
        if (r.end_bit / 8 == 0) {
            size *= 2;  // one token longer than the part
            continue;
        }
        at += r.end_bit / 8;
        bit = unsigned(r.end_bit % 8);
        ended = r.ended;
        size = part_size;
    }
}

// A stream restored a part at a time equals the loop's, wherever the parts
// end: inside tokens, at end markers, before a magic, inside one long copy.
TEST(ParallelDecompressor, PartByPart) {
    const auto text = compressed(wordy(400'000, 13), 7, 2, 30'000);
    std::vector<std::uint8_t> joined = text;
    joined.insert(joined.end(), kMagic, kMagic + 4);
    const auto more = compressed(mixed(300'000, 14), 5, 1);
    joined.insert(joined.end(), more.begin(), more.end());
    const auto giant = encode_tokens({Token::literal(7), Token::copy(1, 2'000'000), Token::end()});
    std::vector<std::uint8_t> cut_joined(joined.begin(), joined.end() - 100);
    std::vector<std::uint8_t> trailing_magic = text;
    trailing_magic.insert(trailing_magic.end(), kMagic, kMagic + 4);
    const std::vector<std::pair<const char *, const std::vector<std::uint8_t> *>> streams = {
        {"text", &text},
        {"joined", &joined},
        {"giant", &giant},
        {"cut_joined", &cut_joined},
        {"trailing_magic", &trailing_magic}};
    for (const auto &[name, stream] : streams) {
        const parallel::Restored want = decompress_sequential(*stream);
        for (const std::size_t part :
             {std::size_t{70'000}, std::size_t{100'003}, std::size_t{400'000}}) {
            const parallel::Restored got = by_parts(*stream, part, 4, 3000);
            EXPECT_EQ(got.complete, want.complete) << name << " part " << part;
            EXPECT_TRUE(got.bytes == want.bytes) << name << " part " << part;
        }
    }
}

// The codec's entry point: started at any bit of a stream with the window
// there, it decodes what the stream decodes to from that token on.
TEST(DecoderEntry, StartsAtAnyTokenBoundaryWithItsWindow) {
    const auto input = wordy(20'000, 9);
    const auto stream = compressed(input, 7, 2);
    const ParsedStream parsed = parse_tokens(stream);
    ASSERT_TRUE(parsed.complete);
    std::size_t bit = 0, out = 0;
    std::vector<std::uint8_t> padded(2048, 0);
    padded.insert(padded.end(), input.begin(), input.end());
    int checked = 0;
    for (std::size_t t = 0; t + 1 < parsed.tokens.size(); ++t) {
        if (t % 97 == 5) {
            alignas(16) std::uint8_t wa[CODEC_WORK_AREA_SIZE];
            codec_init(wa);
            decoder_start_at(wa, padded.data() + out, stream[bit / 8], 8 - unsigned(bit % 8));
            const DecoderPoint p = decoder_point(wa);
            EXPECT_TRUE(p.token_boundary);
            EXPECT_FALSE(p.copy_open);
            EXPECT_EQ(p.unread_bits, 8 - bit % 8);
            std::vector<std::uint8_t> got(input.size() - out + 16);
            const std::uint8_t *src = stream.data() + bit / 8 + 1;
            std::uint8_t *dst = got.data();
            auto sc = static_cast<std::uint16_t>(stream.size() - bit / 8 - 1);
            auto dc = static_cast<std::uint16_t>(input.size() - out);
            std::uint16_t status = 0;
            if (dc != 0) status = codec_decompress(&src, &dst, &sc, &dc, wa, 0);
            EXPECT_NE(status & (CODEC_BLOCK_END | CODEC_DEST_FULL), 0);
            EXPECT_TRUE(std::equal(input.begin() + static_cast<std::ptrdiff_t>(out), input.end(),
                                   got.begin()))
                << "from token " << t;
            std::uint8_t hist[2048];
            decoder_history(wa, hist);
            EXPECT_TRUE(std::equal(hist, hist + 2048, padded.end() - 2048));
            ++checked;
        }
        const Token &k = parsed.tokens[t];
        bit += token_bits(k);
        out += k.kind == Token::Copy ? k.length : 1;
    }
    EXPECT_GT(checked, 10);
}

// Stopped inside a copy (the destination full), the decoder says so.
TEST(DecoderEntry, PointInsideACopy) {
    const std::uint8_t stream[] = {0x20, 0xE0, 0x7C, 0x70, 0x00};
    alignas(16) std::uint8_t wa[CODEC_WORK_AREA_SIZE];
    codec_init(wa);
    std::uint8_t out[64];
    const std::uint8_t *src = stream;
    std::uint8_t *dst = out;
    std::uint16_t sc = 5, dc = 5;
    EXPECT_EQ(codec_decompress(&src, &dst, &sc, &dc, wa, 0), CODEC_DEST_FULL);
    const DecoderPoint p = decoder_point(wa);
    EXPECT_FALSE(p.token_boundary);
    EXPECT_TRUE(p.copy_open);
    dc = static_cast<std::uint16_t>(out + sizeof out - dst);  // the room that is left
    EXPECT_EQ(codec_decompress(&src, &dst, &sc, &dc, wa, 0), CODEC_BLOCK_END);
    EXPECT_TRUE(decoder_point(wa).token_boundary);
    EXPECT_FALSE(decoder_point(wa).copy_open);
    EXPECT_EQ(decoder_point(wa).unread_bits, 0u);
}

}  // namespace
}  // namespace qrv::test
