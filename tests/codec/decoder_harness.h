// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// decoder_harness.h - drives codec_decompress call by call beside a bit-exact
// reference, with every buffer against a guard page.
//
// The reference reads the token stream from the stream format alone and says,
// for each call, what the decoder must return: the status, the source and
// destination counts left and the bytes written.  It follows the decoder's
// observable rules: bits are read field by field and a field takes source
// bytes only while it lacks bits; a field that cannot be completed takes every
// byte it can and stops the call; the call stops the moment the byte that fills
// the room is output; an end marker drops the rest of its byte.
#ifndef QRV_TESTS_DECODER_HARNESS_H
#define QRV_TESTS_DECODER_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "guarded_buffer.h"
#include "qrvlib.h"
#include "token_stream.h"

namespace qrv::test {

struct CallResult {
    uint16_t status = 0;
    uint16_t source_left = 0;
    uint16_t room_left = 0;
    std::vector<uint8_t> out;
    bool operator==(const CallResult &) const = default;
};
std::string to_string(const CallResult &r);

// What codec_decompress does, call by call, when every call is handed the next
// bytes of `stream` that earlier calls have not taken.
class ReferenceDecoder {
  public:
    explicit ReferenceDecoder(std::vector<uint8_t> stream);
    CallResult call(uint16_t source_given, uint16_t room, uint16_t flags = 0);
    size_t taken() const { return taken_; }

  private:
    struct Step {
        enum Kind : uint8_t { Read, Out, End } kind;
        size_t bit_end = 0;     // Read: stream bit just past the field
        uint32_t count = 0;     // Out: bytes still to output
        uint16_t distance = 0;  // Out: 0 for a literal
        uint8_t byte = 0;       // Out: the literal
    };
    void parse_token();

    std::vector<uint8_t> stream_;
    std::vector<uint8_t> history_;  // every byte output, behind 2,048 zeros
    std::deque<Step> steps_;        // what is left of the current token
    size_t bit_ = 0;                // first unread bit of the stream
    size_t taken_ = 0;              // bytes of the stream taken by all calls
};

// One work area and guarded source and destination buffers.  Each call copies
// its source piece so that it ends (Edge::End) or starts (Edge::Start) at a
// guard page, gives a destination of exactly `room` bytes placed the same way,
// and checks that the codec advanced the pointers by what it reports, left the
// source bytes alone and wrote nothing next to the room.
class GuardedDecoder {
  public:
    explicit GuardedDecoder(GuardedBuffer::Edge edge = GuardedBuffer::Edge::End);
    CallResult call(const uint8_t *source, uint16_t source_given, uint16_t room,
                    uint16_t flags = 0);
    uint8_t *work_area() { return work_area_.data(); }

  private:
    static constexpr size_t kMargin = 64;
    GuardedBuffer::Edge edge_;
    GuardedBuffer work_area_;
    GuardedBuffer source_;
    GuardedBuffer dest_;
};

// The calling rules every call must keep, whatever the stream.
void expect_call_rules(const CallResult &r, uint16_t source_given, uint16_t room);

// The source and room of call number i.
using Sizer = std::function<std::pair<uint16_t, uint16_t>(size_t call)>;

struct SplitRun {
    std::vector<CallResult> calls;
    std::vector<uint8_t> out;
    bool finished =
        false;  // every byte taken and the last call ended with SOURCE_EMPTY or BLOCK_END
};

// Feeds `stream` to the codec and to the reference with the sizes of `sizer`
// until the stream is used up; every call must match the reference exactly and
// keep the calling rules.  A CODEC_BLOCK_END must leave the taken bytes at one
// of `block_ends` when that list is given.  Stops at the first mismatch.
SplitRun run_split(const std::vector<uint8_t> &stream, const Sizer &sizer,
                   const std::vector<size_t> *block_ends = nullptr,
                   GuardedBuffer::Edge edge = GuardedBuffer::Edge::End);

// The stream decoded with the largest pieces and room the counts allow.
SplitRun run_large(const std::vector<uint8_t> &stream,
                   const std::vector<size_t> *block_ends = nullptr);

// Random blocks of tokens: literals, copies of offsets 1 to 2,047 (some reaching
// into earlier blocks or before all output), lengths mostly 2 to a few hundred
// with some of thousands, long-form offsets below 128, long-offset end markers
// and non-zero fill bits.
struct RandomStream {
    std::vector<std::vector<Token>> blocks;     // each ends with its End token
    std::vector<std::vector<uint8_t>> outputs;  // what each block decodes to
    std::vector<uint8_t> stream;
    std::vector<size_t> block_ends;  // stream offset just past each block
    std::vector<uint8_t> all_output() const;
};
struct RandomStreamShape {
    int blocks = 4;
    size_t min_output_per_block = 0;
    size_t max_output_per_block = 3000;  // kept below 65,535 so one call can take a block
    uint32_t max_long_length = 4000;
};
RandomStream random_stream(std::mt19937 &rng, const RandomStreamShape &shape = {});

}  // namespace qrv::test

#endif  // QRV_TESTS_DECODER_HARNESS_H
