// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// compressor_driver.h - drives codec_compress and codec_decompress for the
// compressor tests: guarded buffers, any split of source and destination, and
// checks of the calling contract on every call.
#ifndef QRV_TESTS_COMPRESSOR_DRIVER_H
#define QRV_TESTS_COMPRESSOR_DRIVER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compressor_model.h"
#include "guarded_buffer.h"
#include "qrvlib.h"
#include "token_stream.h"

namespace qrv::test {

using Bytes = std::vector<uint8_t>;

// A small fixed generator (splitmix64), so that every input is the same on every run.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0)
    size_t below(size_t n) { return size_t(next() % n); }

  private:
    uint64_t s_;
};

// A work area of exactly CODEC_WORK_AREA_SIZE bytes against a guard page, prepared by codec_init.
class WorkArea {
  public:
    WorkArea() : buf_(CODEC_WORK_AREA_SIZE) { codec_init(buf_.data()); }
    void *get() { return buf_.data(); }
    uint16_t word(size_t offset) const {
        return uint16_t(buf_.data()[offset] | buf_.data()[offset + 1] << 8);
    }

  private:
    GuardedBuffer buf_;
};

struct CallRecord {
    uint16_t status = 0;
    size_t offered = 0, consumed = 0, room = 0, written = 0;
    bool ok = true;  // the call kept the calling contract
};

// One codec_compress call with the source at the end of a guarded page and the
// destination at the end of another, so that reading or writing one byte past
// either faults.  Checks that pointers and counts move together, that nothing
// past the bytes reported is touched, and that the status is one of the seven.
class CompressCaller {
  public:
    explicit CompressCaller(void *work, size_t max_source = 65535, size_t max_room = 65535)
        : work_(work), src_(max_source), dst_(max_room) {}

    CallRecord call(const uint8_t *source, size_t n, size_t room, uint16_t flags, uint16_t level,
                    Bytes &out) {
        CallRecord r;
        r.offered = n;
        r.room = room;
        if (n > src_.size() || room > dst_.size()) {
            ADD_FAILURE() << "driver buffers too small";
            r.ok = false;
            return r;
        }
        uint8_t *s0 = src_.data() + src_.size() - n;
        if (n) std::memcpy(s0, source, n);
        uint8_t *d0 = dst_.data() + dst_.size() - room;
        std::memset(d0, 0xA5, room);
        const uint8_t *sp = s0;
        uint8_t *dp = d0;
        uint16_t sc = uint16_t(n), dc = uint16_t(room);
        r.status = codec_compress(&sp, &dp, &sc, &dc, work_, flags, level);
        r.consumed = size_t(sp - s0);
        r.written = size_t(dp - d0);
        auto check = [&r](bool ok, const std::string &what) {
            if (!ok) {
                r.ok = false;
                ADD_FAILURE() << what << " (status " << r.status << ", offered " << r.offered
                              << ", consumed " << r.consumed << ", room " << r.room << ", written "
                              << r.written << ")";
            }
        };
        check(r.consumed + sc == n, "source pointer and count disagree");
        check(r.written + dc == room, "destination pointer and count disagree");
        check(r.consumed <= n && r.written <= room, "consumed or wrote more than offered");
        const uint16_t s = r.status;
        check(s == 0 || s == 1 || s == 2 || s == 3 || s == 5 || s == 6 || s == 7,
              "status out of the seven");
        if (s & CODEC_DEST_FULL)
            check(r.written + 16 >= room, "DEST_FULL with room below the limit left");
        else if (room > 16)
            check(r.consumed == n, "source left without DEST_FULL");
        if (r.written <= room)
            for (size_t i = r.written; i < room; ++i)
                if (d0[i] != 0xA5) {
                    check(false, "destination byte " + std::to_string(i) +
                                     " touched beyond those reported");
                    break;
                }
        if (!r.ok) r.written = std::min(r.written, room);
        out.insert(out.end(), d0, d0 + std::min(r.written, room));
        return r;
    }

  private:
    void *work_;
    GuardedBuffer src_, dst_;
};

struct Feed {
    // Size of the next source piece inside a block, given the bytes left (>= 1).
    std::function<size_t(size_t left)> piece = [](size_t left) {
        return left < 65535 ? left : size_t(65535);
    };
    // Room of the next call (> 16).
    std::function<size_t()> room = [] { return size_t(9832); };
    // Close every block with its own call: no source and CODEC_END_BLOCK (the tool's way);
    // otherwise the last piece of the block carries CODEC_END_BLOCK.
    bool separate_close = false;
};

struct EngineRun {
    Bytes stream;
    std::vector<CallRecord> calls;
    std::vector<size_t> block_ends;  // stream size after each block's end marker
};

// Compresses each block (ended with CODEC_END_BLOCK, plus CODEC_KEEP_HISTORY where
// the block asks for it) with `mode_flags` and `level`, cutting source and
// destination as `feed` says and calling again after every CODEC_DEST_FULL.
inline EngineRun engine_compress(void *work, const std::vector<ModelBlock> &blocks, uint16_t level,
                                 uint16_t mode_flags, const Feed &feed = {}) {
    EngineRun run;
    CompressCaller caller(work);
    for (const ModelBlock &blk : blocks) {
        const uint16_t base = uint16_t(mode_flags | (blk.keep_history ? CODEC_KEEP_HISTORY : 0));
        size_t at = 0;
        bool ended = false;
        const size_t n = blk.bytes.size();
        while (!ended) {
            size_t piece = at < n ? std::min(feed.piece(n - at), n - at) : 0;
            if (piece == 0 && at < n) piece = 1;
            const bool last = at + piece == n;
            const bool close = last && (!feed.separate_close || piece == 0);
            const uint16_t flags = uint16_t(base | (close ? CODEC_END_BLOCK : 0));
            size_t done = 0;
            for (;;) {
                CallRecord r = caller.call(blk.bytes.data() + at + done, piece - done, feed.room(),
                                           flags, level, run.stream);
                run.calls.push_back(r);
                done += r.consumed;
                if (!r.ok) return run;
                if ((r.status & CODEC_BLOCK_END) && !close) {
                    ADD_FAILURE() << "block ended by a call without CODEC_END_BLOCK, status "
                                  << r.status;
                    return run;
                }
                if (r.consumed == 0 && r.written == 0 && !(r.status & CODEC_BLOCK_END)) {
                    ADD_FAILURE() << "a call made no progress, status " << r.status;
                    return run;
                }
                if (r.status & CODEC_BLOCK_END) {
                    ended = true;
                    run.block_ends.push_back(run.stream.size());
                    break;
                }
                if ((r.status & CODEC_DEST_FULL) && done < piece) continue;
                if (close && !(r.status & CODEC_BLOCK_END))
                    continue;  // DEST_FULL with the source empty
                break;
            }
            at += piece;
        }
    }
    return run;
}

// Decodes a whole stream with one work area; `room` and `piece` cut the calls.
inline Bytes decompress_all(void *work, const Bytes &stream, size_t room = 9832,
                            size_t piece = 8192, size_t *blocks_seen = nullptr) {
    Bytes out;
    GuardedBuffer dst(room);
    size_t at = 0, blocks = 0;
    while (at < stream.size()) {
        const size_t n = std::min(piece, stream.size() - at);
        const uint8_t *sp = stream.data() + at;
        uint16_t sc = uint16_t(n);
        for (;;) {
            uint8_t *dp = dst.data();
            uint16_t dc = uint16_t(room);
            const uint16_t st = codec_decompress(&sp, &dp, &sc, &dc, work, 0);
            out.insert(out.end(), dst.data(), dp);
            if (st == CODEC_BLOCK_END) ++blocks;
            if (st == CODEC_SOURCE_EMPTY) break;
            if (st != CODEC_BLOCK_END && st != CODEC_DEST_FULL) {
                ADD_FAILURE() << "codec_decompress returned " << st;
                return out;
            }
            if (sc == 0 && st == CODEC_BLOCK_END) break;
        }
        at += n;
    }
    if (blocks_seen) *blocks_seen = blocks;
    return out;
}

inline std::vector<uint8_t> concat(const std::vector<ModelBlock> &blocks) {
    Bytes all;
    for (const ModelBlock &b : blocks) all.insert(all.end(), b.bytes.begin(), b.bytes.end());
    return all;
}

// Cuts `data` into blocks of `size` bytes (the last may be shorter), all kept or none.
inline std::vector<ModelBlock> cut_blocks(const Bytes &data, size_t size, bool keep) {
    std::vector<ModelBlock> blocks;
    for (size_t at = 0; at < data.size(); at += size)
        blocks.push_back({Bytes(data.begin() + std::ptrdiff_t(at),
                                data.begin() + std::ptrdiff_t(std::min(data.size(), at + size))),
                          keep});
    if (blocks.empty()) blocks.push_back({{}, keep});
    return blocks;
}

// Runs the engine over `blocks` and compares its tokens with the model's,
// reporting the first token that differs.  Returns the engine's stream.
inline Bytes expect_engine_matches_model(const std::vector<ModelBlock> &blocks, uint16_t level,
                                         uint16_t mode, const Feed &feed = {},
                                         const std::string &what = "") {
    WorkArea wa;
    EngineRun run = engine_compress(wa.get(), blocks, level, mode, feed);
    const ParsedStream parsed = parse_tokens(run.stream);
    EXPECT_TRUE(parsed.complete) << what;
    const std::string diff =
        first_token_difference(model_compress(blocks, level, mode), parsed.tokens);
    EXPECT_EQ(diff, "") << what << " level " << level << " mode flags " << mode;
    return run.stream;
}

// ---- inputs ----

// Bytes from an alphabet of k letters starting at 'a'.
inline Bytes gen_alphabet(Rng &rng, size_t n, size_t k) {
    Bytes b(n);
    for (auto &c : b) c = uint8_t('a' + rng.below(k));
    return b;
}

// Text-like: words of a fixed made-up vocabulary with skewed frequencies, spaces,
// punctuation and line breaks.
inline Bytes gen_text(Rng &rng, size_t n) {
    static const char *const kWords[] = {
        "the",         "of",     "and",      "to",     "in",   "is",      "that",
        "for",         "it",     "as",       "with",   "be",   "on",      "not",
        "this",        "by",     "are",      "or",     "from", "at",      "which",
        "compression", "window", "history",  "block",  "copy", "literal", "match",
        "position",    "length", "distance", "stream", "QRV",  "0x7FF",   "2048"};
    constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
    Bytes b;
    b.reserve(n + 16);
    while (b.size() < n) {
        const size_t r = rng.below(kCount * kCount);
        const char *w =
            kWords[r % kCount < r / kCount ? r % kCount : r / kCount];  // favours the first words
        while (*w) b.push_back(uint8_t(*w++));
        const size_t p = rng.below(24);
        b.push_back(p == 0 ? '.' : p == 1 ? ',' : p == 2 ? '\n' : ' ');
    }
    b.resize(n);
    return b;
}

// Binary-like: fixed-size records with counters and small fields, runs of zeros,
// random noise, and copies of earlier stretches with a few changed bytes.
inline Bytes gen_binary(Rng &rng, size_t n) {
    Bytes b;
    b.reserve(n + 64);
    uint32_t counter = 0;
    while (b.size() < n) {
        switch (rng.below(4)) {
            case 0:
                for (int i = 0; i < 8; ++i) {
                    b.push_back(uint8_t(counter));
                    b.push_back(uint8_t(counter >> 8));
                    b.push_back(uint8_t(rng.below(4)));
                    b.push_back(0);
                    ++counter;
                }
                break;
            case 1:
                b.insert(b.end(), 1 + rng.below(40), 0);
                break;
            case 2:
                for (size_t i = 1 + rng.below(30); i > 0; --i) b.push_back(uint8_t(rng.next()));
                break;
            default:
                if (b.size() > 16) {
                    const size_t dist = 1 + rng.below(std::min<size_t>(b.size(), 2100));
                    const size_t len = 2 + rng.below(60);
                    for (size_t i = 0; i < len; ++i)
                        b.push_back(rng.below(50) ? b[b.size() - dist] : uint8_t(rng.next()));
                }
                break;
        }
    }
    b.resize(n);
    return b;
}

// Small alphabets and repeats: runs, copies from 1 to 2,100 bytes back (so
// around the reach of 1,942), and mutations inside copies.
inline Bytes gen_repeats(Rng &rng, size_t n, size_t k) {
    Bytes b;
    b.reserve(n + 300);
    while (b.size() < n) {
        const size_t what = rng.below(10);
        if (what < 3 || b.size() < 4) {
            for (size_t i = 1 + rng.below(20); i > 0; --i) b.push_back(uint8_t('a' + rng.below(k)));
        } else if (what == 3) {
            // Two draws, in a fixed order (argument order is unspecified).
            const size_t run = 1 + rng.below(40);
            b.insert(b.end(), run, uint8_t('a' + rng.below(k)));
        } else {
            const size_t dist = 1 + rng.below(std::min<size_t>(b.size(), what < 7 ? 64 : 2100));
            const size_t len = 2 + rng.below(what == 9 ? 200 : 12);
            for (size_t i = 0; i < len; ++i)
                b.push_back(rng.below(30) ? b[b.size() - dist] : uint8_t('a' + rng.below(k)));
        }
    }
    b.resize(n);
    return b;
}

}  // namespace qrv::test

#endif  // QRV_TESTS_COMPRESSOR_DRIVER_H
