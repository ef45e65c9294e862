// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// Hand-worked streams, call by call: what each call is given and what it must
// return, take and write.  Each table row is checked against the codec and
// against the test-side reference decoder, which the other decoder tests trust.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_harness.h"

namespace qrv::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Expect {
    uint16_t give;  // source bytes handed in: the next ones not yet taken
    uint16_t room;
    uint16_t flags;
    uint16_t status;
    uint16_t source_left;
    uint16_t room_left;
    Bytes out;
};

struct WorkedCase {
    std::string name;
    Bytes stream;
    std::vector<Expect> calls;
};

constexpr uint16_t SE = CODEC_SOURCE_EMPTY, DF = CODEC_DEST_FULL, BE = CODEC_BLOCK_END,
                   RS = CODEC_RESTART;

Bytes repeat(uint8_t b, size_t n) {
    return Bytes(n, b);
}
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const Bytes kAtoH = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68};
const Bytes kAtoHBlock = {0x30, 0x98, 0x8C, 0x66, 0x43, 0x29, 0x98, 0xCE, 0x68, 0xC0, 0x00};
const Bytes kTenA = {0x20, 0xE0, 0x7C, 0x70, 0x00};

// 130 literals, then a copy of 3 bytes from 130 back written field by field:
// 1 0 00010000010 01, then the end marker.
Bytes far_copy_stream() {
    BitAppender w;
    for (unsigned i = 0; i < 130; ++i) {
        w.put(0, 1);
        w.put(uint8_t(i * 7 + 1), 8);
    }
    w.put(1, 1);
    w.put(0, 1);
    w.put(130, 11);
    w.put(1, 2);
    w.put(3, 2);
    w.put(0, 7);
    w.pad();
    return w.bytes();
}
Bytes far_copy_output() {
    Bytes out;
    for (unsigned i = 0; i < 130; ++i) out.push_back(uint8_t(i * 7 + 1));
    for (unsigned i = 0; i < 3; ++i) out.push_back(out[i]);
    return out;
}

// The ten-0x41 stream with one byte and one byte of room per call.  The bytes
// are 0x20 (flag, 7 literal bits), 0xE0 (last literal bit, flag, kind, 5 offset
// bits), 0x7C (2 offset bits, length codes 11 11, 2 nibble bits), 0x70 (2 nibble
// bits, then flag and kind of the end marker) and 0x00 (its offset).
std::vector<Expect> ten_a_byte_by_byte() {
    std::vector<Expect> calls;
    calls.push_back({1, 1, 0, SE, 0, 1, {}});      // the literal needs the second byte
    calls.push_back({1, 1, 0, DF, 0, 0, {0x41}});  // literal
    calls.push_back({1, 1, 0, DF, 0, 0, {0x41}});  // offset read, first copied byte
    for (int i = 0; i < 7; ++i)  // second byte, both 3-byte groups: no bits needed
        calls.push_back({1, 1, 0, DF, 1, 0, {0x41}});
    calls.push_back({1, 1, 0, DF, 0, 0, {0x41}});  // the nibble takes 0x70
    calls.push_back({1, 1, 0, BE, 0, 1, {}});      // the marker's offset takes 0x00
    return calls;
}

std::vector<WorkedCase> worked_cases() {
    return {
        {"EmptyBlock", {0xC0, 0x00}, {{2, 10, 0, BE, 0, 10, {}}}},
        {"TwoEmptyBlocks",
         {0xC0, 0x00, 0xC0, 0x00},
         {{4, 10, 0, BE, 2, 10, {}}, {2, 10, 0, BE, 0, 10, {}}}},
        {"NoRoomEvenBeforeAnEndMarker",
         {0xC0, 0x00},
         {{2, 0, 0, DF, 2, 0, {}}, {2, 1, 0, BE, 0, 1, {}}}},
        {"EmptyBlockLeavesLaterBytesUntouched",
         {0xC0, 0x00, 0x20, 0xE0, 0x00},
         {{5, 10, 0, BE, 3, 10, {}}, {3, 10, 0, BE, 0, 9, {0x41}}}},
        {"OneLiteral", {0x20, 0xE0, 0x00}, {{3, 10, 0, BE, 0, 9, {0x41}}}},
        {"TwoLiterals", {0x20, 0x90, 0xB0, 0x00}, {{4, 10, 0, BE, 0, 8, {0x41, 0x42}}}},
        {"RunOfTen", kTenA, {{5, 20, 0, BE, 0, 10, repeat(0x41, 10)}}},
        {"PairRepeatedEndsOnByteBoundary",
         {0x30, 0x98, 0xB0, 0x5B, 0x80},
         {{5, 20, 0, BE, 0, 12, {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}}}},
        {"CopyWithTwoNibbles",
         {0x3C, 0x1E, 0x70, 0x3F, 0xFE, 0x38, 0x00},
         {{7, 100, 0, BE, 0, 59, cat({0x78}, repeat(0x79, 40))}}},
        {"LongOffsetCopy",
         far_copy_stream(),
         {{uint16_t(far_copy_stream().size()), 200, 0, BE, 0, 67, far_copy_output()}}},
        {"TwoBlocks",
         {0x20, 0xE0, 0x00, 0x21, 0x60, 0x00},
         {{6, 10, 0, BE, 3, 9, {0x41}}, {3, 10, 0, BE, 0, 9, {0x42}}}},
        {"SecondBlockCopiesFromFirst",
         cat(kAtoHBlock, {0xC4, 0x78, 0x60, 0x00}),
         {{15, 20, 0, BE, 4, 12, kAtoH}, {4, 20, 0, BE, 0, 12, kAtoH}}},
        {"IndependentBlocksTwice",
         cat(kAtoHBlock, kAtoHBlock),
         {{22, 20, 0, BE, 11, 12, kAtoH}, {11, 20, 0, BE, 0, 12, kAtoH}}},
        {"FillBitsIgnored",
         {0x20, 0xE0, 0x3F, 0x21, 0x60, 0x00},
         {{6, 10, 0, BE, 3, 9, {0x41}}, {3, 10, 0, BE, 0, 9, {0x42}}}},
        {"EmptyBlockWithFillBits",
         {0xC0, 0x7F, 0x20, 0xE0, 0x00},
         {{5, 10, 0, BE, 3, 10, {}}, {3, 10, 0, BE, 0, 9, {0x41}}}},
        {"LongOffsetZeroEndsBlock",
         {0x20, 0xC0, 0x00, 0x21, 0x60, 0x00},
         {{6, 10, 0, BE, 3, 9, {0x41}}, {3, 10, 0, BE, 0, 9, {0x42}}}},
        {"RoomRunsOutInsideCopyGroup",
         kTenA,
         {{5, 5, 0, DF, 2, 0, repeat(0x41, 5)},
          {2, 100, 0, BE, 0, 95, repeat(0x41, 5)},
          {0, 100, 0, SE, 0, 100, {}}}},
        {"OneByteAndOneRoomPerCall", kTenA, ten_a_byte_by_byte()},
        {"FillingByteUsesUpSourceToo",
         {0x20, 0xE0, 0x00},
         {{2, 1, 0, DF, 0, 0, {0x41}}, {0, 5, 0, SE, 0, 5, {}}, {1, 5, 0, BE, 0, 5, {}}}},
        {"RestartDropsPartialLiteral",
         {0x20, 0x21, 0x60, 0x00},
         {{1, 10, 0, SE, 0, 10, {}}, {3, 10, RS, BE, 0, 9, {0x42}}}},
        // Without a restart the literal goes on: 0 0100000|0 = 0x40, then 0 10000101 = 0x85, then 1
        // 1 0000000.
        {"NoRestartContinuesLiteral",
         {0x20, 0x21, 0x60, 0x00},
         {{1, 10, 0, SE, 0, 10, {}}, {3, 10, 0, BE, 0, 8, {0x40, 0x85}}}},
        {"RestartWithNoRoomStillTakesEffect",
         {0x20, 0x21, 0x60, 0x00},
         {{1, 10, 0, SE, 0, 10, {}}, {3, 0, RS, DF, 3, 0, {}}, {3, 10, 0, BE, 0, 9, {0x42}}}},
        // A restart at a token boundary changes nothing.
        {"RestartAfterBlockEnd",
         {0x20, 0xE0, 0x00, 0x21, 0x60, 0x00},
         {{3, 10, 0, BE, 0, 9, {0x41}}, {3, 10, RS, BE, 0, 9, {0x42}}}},
    };
}

class WorkedStream : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedStream, CodecCallByCall) {
    const WorkedCase &c = GetParam();
    GuardedDecoder dec;
    size_t pos = 0;
    for (size_t i = 0; i < c.calls.size(); ++i) {
        const Expect &e = c.calls[i];
        ASSERT_LE(pos + e.give, c.stream.size());
        const CallResult got = dec.call(c.stream.data() + pos, e.give, e.room, e.flags);
        const CallResult want{e.status, e.source_left, e.room_left, e.out};
        ASSERT_EQ(got, want) << "call " << i << ": got " << to_string(got) << ", expected "
                             << to_string(want);
        pos += e.give - got.source_left;
    }
}

TEST_P(WorkedStream, ReferenceCallByCall) {
    const WorkedCase &c = GetParam();
    ReferenceDecoder ref(c.stream);
    for (size_t i = 0; i < c.calls.size(); ++i) {
        const Expect &e = c.calls[i];
        const CallResult got = ref.call(e.give, e.room, e.flags);
        const CallResult want{e.status, e.source_left, e.room_left, e.out};
        ASSERT_EQ(got, want) << "call " << i << ": got " << to_string(got) << ", expected "
                             << to_string(want);
    }
}

INSTANTIATE_TEST_SUITE_P(Decoder, WorkedStream, ::testing::ValuesIn(worked_cases()),
                         [](const ::testing::TestParamInfo<WorkedCase> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace qrv::test
