// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// Worked vectors of the compressor: exact stream bytes or token lists for small
// inputs, the statuses of the edge calls, and the worst case of the reserve.
// Every token-list case is checked against the model as well as the engine.
#include <gtest/gtest.h>

#include <string>

#include "compressor_driver.h"

namespace qrv::test {
namespace {

// Small helpers build input bytes and expected token lists, which feed two kinds of checks. The
// table-driven suites hand whole blocks to run_engine and compare the engine's bytes, or the
// tokens parsed from them, with model_compress and a hand-written result. The CompressCalls tests
// work one call at a time and check the status, the bytes taken and the bytes stored. Calls that
// share a work area depend on their order, because an open block and input not yet coded stay
// there between calls, so a scenario that needs a clean start makes its own WorkArea.
Bytes str(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes repeat(const Bytes &b, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Token> lits(const std::string &s) {
    std::vector<Token> t;
    // The cast keeps a character of 0x80 or above as its byte value where plain char is signed.
    for (char c : s) t.push_back(Token::literal(uint8_t(c)));
    return t;
}

// Joins runs of literals, copies and end markers into one expected list, so a case can be written
// in stream order.
std::vector<Token> toks(std::initializer_list<std::vector<Token>> parts) {
    std::vector<Token> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Token cp(uint16_t d, uint32_t len) {
    return Token::copy(d, len);
}

// The two mode flags off, each alone, and the full mask, so a result said to hold in every mode is
// tried with each of these settings.
constexpr uint16_t kModes[] = {0, CODEC_MODE_1, CODEC_MODE_2, CODEC_MODE_MASK};

// Runs blocks through a fresh engine, one call per block; every call must return 0x05.
Bytes run_engine(const std::vector<ModelBlock> &blocks, uint16_t level, uint16_t mode) {
    // A new work area for each run keeps one case's history and open block from changing the next
    // case's matches.
    WorkArea wa;
    EngineRun r = engine_compress(wa.get(), blocks, level, mode);
    EXPECT_EQ(r.calls.size(), blocks.size());
    for (const CallRecord &c : r.calls) EXPECT_EQ(c.status, 0x05);
    return r.stream;
}

// ---- exact stream bytes, the same at every level and in every mode ----

struct ByteCase {
    // Serves as the test name suffix too, so it must be unique within the suite and hold only
    // letters, digits and underscores, as gtest demands.
    const char *name;
    std::vector<ModelBlock> blocks;
    Bytes expected;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ByteCase.
// Without it a failure message would show the parameter as a raw dump instead of its name.
void PrintTo(const ByteCase &c, std::ostream *os) {
    *os << c.name;
}

class ExactBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ExactBytes, EngineAndModelGiveTheBytes) {
    const ByteCase &c = GetParam();
    // Levels 0 and 255 are the ends of the range that counts. The bytes can be equal at each level
    // because the first candidate the search meets in these inputs is already the best one.
    for (uint16_t level : {0, 1, 7, 255})
        for (uint16_t mode : kModes) {
            SCOPED_TRACE("level " + std::to_string(level) + " mode flags " + std::to_string(mode));
            // The model yields tokens and the engine yields bytes, so the model's list is encoded
            // first. When only one of the two checks fails, its label tells which side moved.
            EXPECT_EQ(encode_tokens(model_compress(c.blocks, level, mode)), c.expected) << "model";
            EXPECT_EQ(run_engine(c.blocks, level, mode), c.expected) << "engine";
        }
}

const Bytes k61to68 = str("abcdefgh");
// Eight literals of 9 bits and a 9-bit end marker make 81 bits, so the stream takes 11 bytes and
// the last 7 bits are zero fill.
const Bytes k61to68Stream = {0x30, 0x98, 0x8C, 0x66, 0x43, 0x29, 0x98, 0xCE, 0x68, 0xC0, 0x00};

Bytes all_byte_values() {
    Bytes b(256);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i) b[size_t(i)] = uint8_t(i);
    return b;
}

// To check a vector by hand: a literal is a 0 bit and the 8 bits of the byte, the end marker is
// 110000000, and zeros fill the last byte. A copy at a distance below 128 is 11, 7 bits of
// distance, then the length code. Thus "ab" four times is two literals (18 bits), a copy at
// distance 2 (9 bits) with length 6 (4 bits) and the end marker (9 bits): exactly 40 bits, 5 bytes
// with no fill.
INSTANTIATE_TEST_SUITE_P(
    Vectors, ExactBytes,
    ::testing::Values(ByteCase{"empty", {{{}, false}}, {0xC0, 0x00}},
                      ByteCase{"one_byte", {{{0x41}, false}}, {0x20, 0xE0, 0x00}},
                      ByteCase{"two_bytes", {{{0x41, 0x42}, false}}, {0x20, 0x90, 0xB0, 0x00}},
                      ByteCase{"ten_A", {{Bytes(10, 0x41), false}}, {0x20, 0xE0, 0x7C, 0x70, 0x00}},
                      ByteCase{"ab_four_times_no_fill",
                               {{repeat(str("ab"), 4), false}},
                               {0x30, 0x98, 0xB0, 0x5B, 0x80}},
                      ByteCase{"x_then_forty_y",
                               {{cat({{0x78}, Bytes(40, 0x79)}), false}},
                               {0x3C, 0x1E, 0x70, 0x3F, 0xFE, 0x38, 0x00}},
                      ByteCase{"ABC_four_times",
                               {{repeat(str("ABC"), 4), false}},
                               {0x20, 0x90, 0x88, 0x78, 0x3F, 0x1C, 0x00}},
                      ByteCase{"two_blocks_byte_aligned",
                               {{{0x41}, false}, {{0x42}, false}},
                               {0x20, 0xE0, 0x00, 0x21, 0x60, 0x00}},
                      ByteCase{"kept_block_copies_from_the_first",
                               {{k61to68, true}, {k61to68, false}},
                               cat({k61to68Stream, {0xC4, 0x78, 0x60, 0x00}})},
                      ByteCase{"unkept_block_starts_afresh",
                               {{k61to68, false}, {k61to68, false}},
                               cat({k61to68Stream, k61to68Stream})}),
    [](const auto &info) { return std::string(info.param.name); });

// The bytes 0x00 to 0xFF twice: one copy of 256 bytes from the kept block, or
// the first block's 256 literals again.
TEST(ExactBytesKept, AllByteValuesTwiceWithAndWithoutHistory) {
    const Bytes v = all_byte_values();
    std::vector<Token> first;
    for (int i = 0; i < 256; ++i) first.push_back(Token::literal(uint8_t(i)));
    first.push_back(Token::end());
    const Bytes first_stream = encode_tokens(first);
    // 256 literals and the end marker are 257 codes of 9 bits, 2,313 bits in all, which round up
    // to 290 bytes.
    ASSERT_EQ(first_stream.size(), 290u);
    // One copy at distance 256: 10 and 11 bits of distance (13 bits), then 72 bits for length 256,
    // then the 9-bit end marker. That is 94 bits, or 12 bytes. The length is 8 one-bits for 23,
    // fifteen groups of four ones for 225 more, and 1000 for the last 8.
    const Bytes kept_second = {0x88, 0x07, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xC6, 0x00};
    for (uint16_t level : {0, 7, 255})
        for (uint16_t mode : kModes) {
            SCOPED_TRACE("level " + std::to_string(level) + " mode flags " + std::to_string(mode));
            const std::vector<ModelBlock> kept = {{v, true}, {v, false}},
                                          unkept = {{v, false}, {v, false}};
            EXPECT_EQ(encode_tokens(model_compress(kept, level, mode)),
                      cat({first_stream, kept_second}));
            EXPECT_EQ(run_engine(kept, level, mode), cat({first_stream, kept_second}));
            EXPECT_EQ(run_engine(unkept, level, mode), cat({first_stream, first_stream}));
        }
}

// ---- token lists: what the search finds ----

struct TokenCase {
    const char *name;
    std::vector<ModelBlock> blocks;
    uint16_t level;
    // Mode flags under which the expected list holds. An input whose result depends on the mode
    // appears as two cases with separate lists.
    std::vector<uint16_t> modes;
    std::vector<Token> expected;  // whole list, or its tail when `tail` is set
    // Set for inputs with long lead-ins, where only the closing tokens show the point of the case
    // and the earlier ones would be tedious to list.
    bool tail = false;
};

void PrintTo(const TokenCase &c, std::ostream *os) {
    *os << c.name;
}

class SearchResult : public ::testing::TestWithParam<TokenCase> {};

TEST_P(SearchResult, EngineAndModelGiveTheTokens) {
    const TokenCase &c = GetParam();
    for (uint16_t mode : c.modes) {
        SCOPED_TRACE("mode flags " + std::to_string(mode));
        const std::vector<Token> model = model_compress(c.blocks, c.level, mode);
        const ParsedStream engine = parse_tokens(run_engine(c.blocks, c.level, mode));
        // Requires the stream to parse through to its end, since a cut-off stream could otherwise
        // agree with the model on the tokens it does hold.
        EXPECT_TRUE(engine.complete);
        // Compares the whole lists even in a tail case, so a difference in the lead-in still
        // fails. It also lets the expected list be checked against the model alone below.
        EXPECT_EQ(first_token_difference(model, engine.tokens), "") << "engine against model";
        std::vector<Token> got = model;
        // The size test keeps the erase from reaching before the first token. A list that is too
        // short is left whole and then fails the comparison.
        if (c.tail && got.size() >= c.expected.size())
            got.erase(got.begin(), got.end() - std::ptrdiff_t(c.expected.size()));
        EXPECT_EQ(first_token_difference(c.expected, got), "") << "model against the expected list";
    }
}

const std::vector<uint16_t> kAllModes(std::begin(kModes), std::end(kModes));
// These modes record no positions inside a short copy, while those of kMode2 do. In
// "abcdefghabcdefghcdefg" the last "cdefg" starts at 16: with the inner positions recorded its
// nearest source is at 10, distance 6, and without them it is at 2, distance 14.
const std::vector<uint16_t> kMode01 = {0, CODEC_MODE_1};
const std::vector<uint16_t> kMode2 = {CODEC_MODE_2, CODEC_MODE_MASK};

// Forty different bytes, so the ramp has no match within itself and a distance tells which copy of
// it was found. With two ramps in front, a slice from offset 34 starts at 80 and matches at 74
// (distance 6) or at 34 (distance 46).
Bytes ramp40() {
    Bytes r;
    for (uint8_t b = 0x40; b <= 0x67; ++b) r.push_back(b);
    return r;
}
// Takes the half-open range from `from` up to but not including `to`. The caller must keep from <=
// to <= b.size(), as nothing is checked here.
Bytes slice(const Bytes &b, size_t from, size_t to) {
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to));
}

// Filler of letters a..p (no X, Y, Z, W) from a fixed seed.
Bytes filler(size_t n, uint64_t seed) {
    // Without those letters, the planted strings are the only sources for a later "XY" and the
    // filler length sets the distance: "XYZ" and 1,938 letters put the second "XYZ" at 1,941. The
    // seed is a parameter so that two fillers in one input can differ.
    Rng rng(seed);
    Bytes b(n);
    for (auto &c : b) c = uint8_t('a' + rng.below(16));
    return b;
}

// Takes raw bytes, so a list may contain 0x00, where a quoted string passed to lits would end at
// its first zero.
std::vector<Token> lits_of(const Bytes &b) {
    std::vector<Token> t;
    for (uint8_t c : b) t.push_back(Token::literal(c));
    return t;
}

// Blocks "abc", then 255 blocks "ab" + a third byte other than 'c', then "abc",
// all kept: the chain of "ab" holds the 255 others in front of the one match.
std::vector<ModelBlock> chain_of_256(bool varied_third) {
    // Each block is 3 bytes, so the last one starts at 256 * 3 = 768 and the match in this first
    // block lies at distance 768. Keeping the blocks is what leaves it within reach.
    std::vector<ModelBlock> blocks = {{str("abc"), true}};
    // The varied bytes run from 'd' to 'w' and so are never 'c'. Each of these blocks costs one
    // step of the search but offers only the 2-byte match "ab". A budget of 255 is spent on them,
    // and one of 256 gets to the first block.
    for (int i = 0; i < 255; ++i)
        blocks.push_back({{'a', 'b', uint8_t(varied_third ? 'd' + i % 20 : 'd')}, true});
    blocks.push_back({str("abc"), false});
    return blocks;
}

std::vector<Token> ends(size_t n) {
    return std::vector<Token>(n, Token::end());
}

// The low byte of the level plus one is the number of chain entries a search may test. In
// "abcXabdYabcZ" the last "ab" meets "abd" first, 4 back with 2 equal bytes. Level 0 stops there,
// while level 1 goes on to "abc", 8 back with 3. Level 256 has a low byte of 0 and acts as level
// 0. A later candidate must be strictly longer to win. The reach cases show that a first walk ends
// at distance 1,941, while a search resumed after a shorter match gets to 1,942.
INSTANTIATE_TEST_SUITE_P(
    Vectors, SearchResult,
    ::testing::Values(
        TokenCase{"hash_collision_one_byte_test",
                  {{{0x08, 0x00, 0x41, 0x00, 0x01, 0x41}, false}},
                  7,
                  kAllModes,
                  toks({lits_of({0x08, 0x00, 0x41, 0x00, 0x01, 0x41}), ends(1)})},
        // 00 01 is found behind the head 08 00 of the same hash only with a
        // budget of two: the colliding head uses up a budget of one.
        TokenCase{"collision_uses_budget_level0",
                  {{{0x00, 0x01, 0x41, 0x08, 0x00, 0x42, 0x00, 0x01}, false}},
                  0,
                  kAllModes,
                  toks({lits_of({0x00, 0x01, 0x41, 0x08, 0x00, 0x42, 0x00, 0x01}), ends(1)})},
        TokenCase{"collision_uses_budget_level1",
                  {{{0x00, 0x01, 0x41, 0x08, 0x00, 0x42, 0x00, 0x01}, false}},
                  1,
                  kAllModes,
                  toks({lits_of({0x00, 0x01, 0x41, 0x08, 0x00, 0x42}), {cp(6, 2)}, ends(1)})},
        TokenCase{"budget1_gives_up_at_once",
                  {{str("abcXabdYabcZ"), false}},
                  0,
                  kAllModes,
                  toks({lits("abcX"), {cp(4, 2)}, lits("dY"), {cp(4, 2)}, lits("cZ"), ends(1)})},
        TokenCase{"budget2_re_search",
                  {{str("abcXabdYabcZ"), false}},
                  1,
                  kAllModes,
                  toks({lits("abcX"), {cp(4, 2)}, lits("dY"), {cp(8, 3)}, lits("Z"), ends(1)})},
        TokenCase{"level_256_is_level_0",
                  {{str("abcXabdYabcZ"), false}},
                  256,
                  kAllModes,
                  toks({lits("abcX"), {cp(4, 2)}, lits("dY"), {cp(4, 2)}, lits("cZ"), ends(1)})},
        TokenCase{"tie_goes_to_the_nearer",
                  {{str("abcde12abcde34abcde"), false}},
                  7,
                  kAllModes,
                  toks({lits("abcde12"), {cp(7, 5)}, lits("34"), {cp(7, 5)}, ends(1)})},
        TokenCase{"mode2_inserts_inside_a_copy",
                  {{str("abcdefghabcdefghcdefg"), false}},
                  7,
                  kMode2,
                  toks({lits("abcdefgh"), {cp(8, 8), cp(6, 5)}, ends(1)})},
        TokenCase{"modes01_skip_inside_a_copy",
                  {{str("abcdefghabcdefghcdefg"), false}},
                  7,
                  kMode01,
                  toks({lits("abcdefgh"), {cp(8, 8), cp(14, 5)}, ends(1)})},
        TokenCase{"long_copy_last_pairs_mode2",
                  {{cat({ramp40(), ramp40(), slice(ramp40(), 34, 39)}), false}},
                  7,
                  kMode2,
                  toks({lits_of(ramp40()), {cp(40, 40), cp(6, 5)}, ends(1)})},
        TokenCase{"long_copy_last_pairs_modes01",
                  {{cat({ramp40(), ramp40(), slice(ramp40(), 34, 39)}), false}},
                  7,
                  kMode01,
                  toks({lits_of(ramp40()), {cp(40, 40), cp(46, 5)}, ends(1)})},
        TokenCase{"long_copy_middle_pairs_never",
                  {{cat({ramp40(), ramp40(), slice(ramp40(), 30, 35)}), false}},
                  7,
                  kAllModes,
                  toks({lits_of(ramp40()), {cp(40, 40), cp(50, 5)}, ends(1)})},
        TokenCase{"hundred_A",
                  {{Bytes(100, 'A'), false}},
                  7,
                  kAllModes,
                  toks({lits("A"), {cp(1, 99)}, ends(1)})},
        TokenCase{"hello_world_unkept",
                  {{str("hello world"), false}, {str("hello world"), false}},
                  7,
                  kAllModes,
                  toks({lits("hello world"), ends(1), lits("hello world"), ends(1)})},
        TokenCase{"hello_world_kept",
                  {{str("hello world"), true}, {str("hello world"), false}},
                  7,
                  kAllModes,
                  toks({lits("hello world"), ends(1), {cp(11, 11)}, ends(1)})},
        TokenCase{"reach_1941",
                  {{cat({str("XYZ"), filler(1938, 1), str("XYZ")}), false}},
                  7,
                  kAllModes,
                  {cp(1941, 3), Token::end()},
                  true},
        TokenCase{"reach_1942_not_in_first_walk",
                  {{cat({str("XYZ"), filler(1939, 1), str("XYZ")}), false}},
                  7,
                  kAllModes,
                  toks({lits("XYZ"), ends(1)}),
                  true},
        TokenCase{
            "reach_1942_in_re_search",
            {{cat({str("XYZ"), filler(899, 2), str("rXYW"), filler(1035, 3), str("sXYZ")}), false}},
            7,
            kAllModes,
            {cp(1942, 3), Token::end()},
            true},
        TokenCase{
            "reach_1943_not_in_re_search",
            {{cat({str("XYZ"), filler(899, 2), str("rXYW"), filler(1036, 3), str("sXYZ")}), false}},
            7,
            kAllModes,
            toks({{cp(1040, 2)}, lits("Z"), ends(1)}),
            true},
        TokenCase{"chain_of_256_level255",
                  chain_of_256(false),
                  255,
                  kAllModes,
                  {cp(768, 3), Token::end()},
                  true},
        TokenCase{"chain_of_256_level254", chain_of_256(false), 254, kAllModes,
                  toks({{cp(3, 2)}, lits("c"), ends(1)}), true},
        TokenCase{"chain_of_256_varied_level255",
                  chain_of_256(true),
                  255,
                  kAllModes,
                  {cp(768, 3), Token::end()},
                  true},
        TokenCase{"chain_of_256_varied_level254", chain_of_256(true), 254, kAllModes,
                  toks({{cp(3, 2)}, lits("c"), ends(1)}), true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the calling contract at its edges ----

struct Call {
    // codec_compress receives the addresses of these four fields and updates them in place, so a
    // test reads the outcome of a call from the struct itself.
    const uint8_t *sp;
    uint8_t *dp;
    uint16_t sc, dc;
};

TEST(CompressCalls, DestinationOf16IsRefusedAnd17Works) {
    WorkArea wa;
    GuardedBuffer dst(17);
    const Bytes in = {0x41};
    // Starting one byte in makes the 16 bytes on offer end exactly at the end of the 17-byte
    // buffer.
    Call c{in.data(), dst.data() + 1, 1, 16};
    EXPECT_EQ(codec_compress(&c.sp, &c.dp, &c.sc, &c.dc, wa.get(), CODEC_END_BLOCK, 7), 0);
    EXPECT_EQ(c.sp, in.data());
    EXPECT_EQ(c.dp, dst.data() + 1);
    EXPECT_EQ(c.sc, 1);
    EXPECT_EQ(c.dc, 16);
    for (uint16_t small : {0, 1, 15}) {
        c.dc = small;
        EXPECT_EQ(codec_compress(&c.sp, &c.dp, &c.sc, &c.dc, wa.get(), CODEC_END_BLOCK, 7), 0);
        EXPECT_EQ(c.sc, 1);
        EXPECT_EQ(c.dc, small);
    }
    // The refused calls changed nothing: the block still starts with 0x41.
    c = Call{in.data(), dst.data(), 1, 17};
    // Runs on the same work area as the refused calls, so any state they had left behind would
    // show in these bytes. Three bytes are stored, which takes dc from 17 to 14.
    EXPECT_EQ(codec_compress(&c.sp, &c.dp, &c.sc, &c.dc, wa.get(), CODEC_END_BLOCK, 7), 0x05);
    EXPECT_EQ(c.sc, 0);
    EXPECT_EQ(c.dc, 14);
    EXPECT_EQ(Bytes(dst.data(), dst.data() + 3), Bytes({0x20, 0xE0, 0x00}));
}

TEST(CompressCalls, NoSourceAtBlockStart) {
    WorkArea wa;
    CompressCaller call(wa.get());
    Bytes out;
    EXPECT_EQ(call.call(nullptr, 0, 100, 0, 7, out).status, 0x01);
    // Asking to keep history without ending the block does not open one, so the answer is the same
    // as with no flags.
    EXPECT_EQ(call.call(nullptr, 0, 100, CODEC_KEEP_HISTORY, 7, out).status, 0x01);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(call.call(nullptr, 0, 100, CODEC_END_BLOCK, 7, out).status, 0x05);
    EXPECT_EQ(out, Bytes({0xC0, 0x00}));
    // Still at a block start afterwards.
    EXPECT_EQ(call.call(nullptr, 0, 100, 0, 7, out).status, 0x01);
    // The caller appends to `out`, so a size still at 2 shows that the last call stored nothing.
    EXPECT_EQ(out.size(), 2u);
}

TEST(CompressCalls, SourceUsedUpThenClosingCall) {
    WorkArea wa;
    CompressCaller call(wa.get());
    Bytes out;
    const Bytes in = {0x41};
    // The byte is taken but not coded yet. It waits in the work area, which is why the closing
    // call can write its literal without being given any source.
    CallRecord r = call.call(in.data(), 1, 100, 0, 7, out);
    EXPECT_EQ(r.status, 0x00);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_TRUE(out.empty());
    // A call inside a block with no source and no end: nothing happens, status 0.
    r = call.call(nullptr, 0, 100, 0, 7, out);
    EXPECT_EQ(r.status, 0x00);
    EXPECT_TRUE(out.empty());
    r = call.call(nullptr, 0, 100, CODEC_END_BLOCK, 7, out);
    EXPECT_EQ(r.status, 0x05);
    EXPECT_EQ(out, Bytes({0x20, 0xE0, 0x00}));
}

// Reads the position word after a block has ended. A kept block advances it by its length alone,
// and an unkept one by 0x0800 more. That is 2,048, farther than the longest distance the search
// cases above accept, so matches cannot lead back into the earlier block.
TEST(CompressCalls, PositionAfterEmptyAndOneByteBlocks) {
    const size_t kPos = 0x3056;  // comp_position in the work-area layout
    {
        WorkArea wa;
        CompressCaller call(wa.get());
        Bytes out;
        EXPECT_EQ(call.call(nullptr, 0, 100, CODEC_END_BLOCK, 7, out).status, 0x05);
        EXPECT_EQ(wa.word(kPos), 0x0800);
    }
    const Bytes in = {0x41};
    for (bool keep : {false, true}) {
        WorkArea wa;
        CompressCaller call(wa.get());
        Bytes out;
        const uint16_t flags = uint16_t(CODEC_END_BLOCK | (keep ? CODEC_KEEP_HISTORY : 0));
        EXPECT_EQ(call.call(in.data(), 1, 100, flags, 7, out).status, 0x05);
        EXPECT_EQ(wa.word(kPos), keep ? 0x0001 : 0x0801);
        EXPECT_EQ(out, Bytes({0x20, 0xE0, 0x00}));
    }
}

TEST(CompressCalls, MeaninglessFlagBitsAndLevelHighByteAreIgnored) {
    Rng rng(77);
    Bytes in(3000);
    // Five letters over 3,000 bytes give many competing matches, so a level or mode that was read
    // wrongly is likely to change the stream.
    for (auto &c : in) c = uint8_t('a' + rng.below(5));
    for (uint16_t mode : kModes) {
        const std::vector<ModelBlock> blocks = {{in, false}};
        const Bytes plain = run_engine(blocks, 3, mode);
        WorkArea wa;
        CompressCaller call(wa.get());
        Bytes out;
        // The flag word sets bits 5 to 7 and the whole high byte on top of the real flags, and the
        // level 0x4503 has the low byte 3 of the plain run.
        EXPECT_EQ(call.call(in.data(), in.size(), 9832,
                            uint16_t(0xFF00 | 0xE0 | mode | CODEC_END_BLOCK), 0x4503, out)
                      .status,
                  0x05);
        EXPECT_EQ(out, plain) << "mode flags " << mode;
    }
}

// Room 17 leaves an output limit of 1 byte: the block's first byte and one
// chunk of 8 (or what the source has left) are coded, then the next room test
// fails.  Each row: source bytes, flags, then status, bytes consumed and stored.
TEST(CompressCalls, StatusOfEachWayACallEnds) {
    struct Row {
        size_t n;
        uint16_t flags;
        uint16_t status;
        size_t consumed, written;
    };
    // The stored sizes follow from 9 bits per literal, with the last byte taken held back while
    // the block is open. With 9 bytes taken, an open block has coded 8 literals, 72 bits or 9
    // bytes. Ending it there codes the ninth and the end marker as well, 90 bits or 12 bytes.
    // Whole bytes alone are stored in an open block, so 5 bytes taken give 36 bits and 4 bytes
    // stored.
    const Row rows[] = {
        {8, 0, 0x03, 8, 7},                 // limit reached, source used up too
        {8, CODEC_END_BLOCK, 0x07, 8, 11},  // ... and the block ended
        {20, 0, 0x02, 9, 9},                // limit reached, source left
        {20, CODEC_END_BLOCK, 0x02, 9, 9},  // END_BLOCK waits for the source
        {20, CODEC_END_BLOCK | CODEC_END_WHEN_FULL, 0x06, 9, 12},  // block ended at the limit
        {9, CODEC_END_WHEN_FULL, 0x07, 9, 12},  // at the limit with the source empty
        {5, 0, 0x03, 5, 4},                     // the limit is tested before the source
        {1, 0, 0x00, 1, 0},                     // source used up inside the block
        {1, CODEC_END_BLOCK, 0x05, 1, 3},       // block ended by the source
    };
    Bytes in(20);
    // The values are all different, so no copy can occur and each byte costs exactly 9 bits.
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(0x30 + i);
    for (const Row &row : rows) {
        SCOPED_TRACE("n " + std::to_string(row.n) + " flags " + std::to_string(row.flags));
        WorkArea wa;
        CompressCaller call(wa.get());
        Bytes out;
        const CallRecord r = call.call(in.data(), row.n, 17, row.flags, 7, out);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.consumed, row.consumed);
        EXPECT_EQ(r.written, row.written);
        // Whatever the call left open, a closing call completes the same literals.
        if (!(r.status & CODEC_BLOCK_END)) {
            size_t at = r.consumed;
            // Room 17 lets each call take only a few bytes, so several may be needed. The bound
            // keeps a block that never reports its end from hanging the test.
            for (int guard = 0; guard < 10; ++guard) {
                const CallRecord c =
                    call.call(in.data() + at, row.n - at, 17, CODEC_END_BLOCK, 7, out);
                at += c.consumed;
                if (c.status & CODEC_BLOCK_END) break;
            }
        }
        // `r` is still the first call's record. If that call ended the block, the stream holds
        // only the bytes it took, such as 9 of 20 when it was ended at the limit. Otherwise the
        // closing calls have added the rest of the row's source.
        const Bytes taken(
            in.begin(),
            in.begin() + std::ptrdiff_t(r.status & CODEC_BLOCK_END ? r.consumed : row.n));
        EXPECT_EQ(out, encode_tokens(toks({lits_of(taken), ends(1)})));
    }
}

// The worst case the reserve must absorb: 7 bits waiting, a 7-byte match at a
// distance of 128 or more in progress, then 96 bytes that end it and start no
// other, into a destination of 113 bytes (room 97): exactly 113 bytes, 0x07.
TEST(CompressCalls, ReserveOf16IsExactlyEnough) {
    Bytes first, second;
    for (int i = 0; i < 135; ++i) first.push_back(uint8_t(i));  // 135 literals leave 7 bits waiting
    // The match is still open when this call ends, so its bits are not among the bytes stored so
    // far. A distance of 135 also needs the longer, 11-bit form.
    for (int i = 0; i < 7; ++i) first.push_back(uint8_t(i));    // a 7-byte match at distance 135
    // These values occur nowhere in the first piece, so the first of them ends the match at 7
    // bytes and all 96 become literals.
    for (int i = 135; i < 231; ++i) second.push_back(uint8_t(i));
    for (uint16_t mode : kModes) {
        SCOPED_TRACE("mode flags " + std::to_string(mode));
        WorkArea wa;
        CompressCaller call(wa.get(), 200, 2000);
        Bytes out;
        CallRecord r = call.call(first.data(), first.size(), 1000, mode, 7, out);
        EXPECT_EQ(r.status, 0x00);
        EXPECT_EQ(out.size(), 151u);  // 1,215 bits of literals: 151 bytes, 7 bits waiting
        // The bits add up to 7 waiting, 17 for the copy (13 of distance and 4 of length), 864 for
        // 96 literals and 9 for the end marker. That is 897 bits, one more than 112 bytes hold,
        // hence 113.
        r = call.call(second.data(), second.size(), 113, uint16_t(mode | CODEC_END_BLOCK), 7, out);
        EXPECT_EQ(r.status, 0x07);
        EXPECT_EQ(r.written, 113u);
        EXPECT_EQ(r.consumed, 96u);
        std::vector<Token> expected = lits_of(slice(first, 0, 135));
        expected.push_back(cp(135, 7));
        const std::vector<Token> rest = lits_of(second);
        expected.insert(expected.end(), rest.begin(), rest.end());
        expected.push_back(Token::end());
        EXPECT_EQ(out, encode_tokens(expected));
        // The model gets both pieces joined as one block, because splitting the source between
        // calls must not change the tokens.
        EXPECT_EQ(first_token_difference(model_compress({{cat({first, second}), false}}, 7, mode),
                                         expected),
                  "");
    }
}

}  // namespace
}  // namespace qrv::test
