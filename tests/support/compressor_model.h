// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// compressor_model.h - a slow, plain model of the compressor's choice of tokens.
//
// It works on unbounded positions (no 16-bit wrap, no ring, no aging) and keeps,
// for every 11-bit pair hash, the list of inserted positions, newest first.
// The rules it encodes:
//   - The pair at p is b(p-1), b(p); its hash is (b(p) << 3) ^ b(p-1).  Every byte
//     taken while no copy is in progress is inserted, except the first byte of a
//     block.  After a copy that ended on a differing byte e (not at a block end):
//     mode 0 inserts nothing, mode 1 inserts e, mode 2 inserts e-L+2 .. e with
//     L = min(copy length, 8).
//   - A search at x walks the chain of x's hash, newest first, testing at most
//     (level & 0xFF) + 1 positions (256 at level 255); positions whose pair only
//     shares the hash count too (their length is 0).  A position more than 1,942
//     back ends the walk; one exactly 1,942 back ends it unless an earlier one
//     already matched 2 bytes.  The length of a candidate y counts the bytes from
//     x-1 that equal those from y-1, capped at 8 and cut by the end of the block.
//     The first candidate with the greatest length wins; 8 ends the walk and the
//     copy then runs on with it to the first differing byte or the block end.
//     Below 2 bytes, b(x-1) is a literal.  No lazy matching.
//   - A block ended without CODEC_KEEP_HISTORY empties the index: the next block
//     sees nothing of it.  With the flag the index carries on across the end.
//   - Level and mode are the call's: a search uses the level of the call that
//     took the byte it begins at (its continuation in a later call keeps the
//     budget it had), and the insertions after a copy use the mode of the call
//     that took the byte ending the copy.  Every byte a call consumes is taken
//     in that call.
#ifndef QRV_TESTS_COMPRESSOR_MODEL_H
#define QRV_TESTS_COMPRESSOR_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "token_stream.h"

namespace qrv::test {

// The settings of one call: from byte `first` of the block on (the first byte
// that call consumed), until the next entry, searches and copies follow
// `level` and the mode bits of `flags`.
struct ModelCall {
    size_t first = 0;
    unsigned level = 0;
    unsigned flags = 0;
};

struct ModelBlock {
    std::vector<uint8_t> bytes;
    bool keep_history = false;  // the block is ended with CODEC_KEEP_HISTORY
    // In order of `first`; empty, or bytes before the first entry: the level
    // and flags given to model_compress.
    std::vector<ModelCall> calls = {};
};

// The token list (one End per block) that the compressor writes for `blocks`,
// each ended with CODEC_END_BLOCK, at `level` (low byte used) with the mode bits
// of `flags` (CODEC_MODE_2 wins over CODEC_MODE_1; other bits are ignored).
std::vector<Token> model_compress(const std::vector<ModelBlock> &blocks, unsigned level,
                                  unsigned flags);

// Empty when the two lists are equal; otherwise a report of the first
// token that differs: its index, the input position (bytes coded by the tokens
// before it, across blocks), both tokens and a few expected tokens before it.
std::string first_token_difference(const std::vector<Token> &expected,
                                   const std::vector<Token> &actual);

}  // namespace qrv::test

#endif  // QRV_TESTS_COMPRESSOR_MODEL_H
