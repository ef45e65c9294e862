// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fuzz_support.h - what the codec fuzz targets share: a reader for the fuzz
// input, a failure macro that aborts with a message, and the guarded buffers
// that every call's source, destination and work area are placed in.
//
// Each buffer sits against a page mapped with no access, at its end or at its
// start, so an access one byte outside what a call was given faults at once,
// with or without a sanitizer.  The buffers are mapped once per process and
// reused: mapping pages for every call would cost more than the codec.
#ifndef QRV_FUZZ_SUPPORT_H
#define QRV_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "guarded_buffer.h"
#include "qrvlib.h"

namespace qrv::fuzz {

using qrv::test::GuardedBuffer;

[[noreturn]] inline void fail(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond)                                           \
    do {                                                           \
        if (!(cond)) ::qrv::fuzz::fail(__FILE__, __LINE__, #cond); \
    } while (0)

// Bytes of the fuzz input taken from the front; 0 once it is used up, so that
// every input, however short, describes some run.
class InputReader {
  public:
    InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t word() {
        uint16_t lo = byte();
        return uint16_t(lo | byte() << 8);
    }
    // Whatever is left, at most `limit` bytes.
    std::vector<uint8_t> rest(size_t limit) {
        size_t n = size_ - pos_ < limit ? size_ - pos_ : limit;
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Room and source pieces never exceed a 16-bit count.
inline constexpr size_t kMaxCount = 65535;
// What the destination bytes are set to before a call: bytes past the count
// that a call reports as written must still hold it afterwards.
inline constexpr uint8_t kCanary = 0xA7;

// One pair of guarded blocks large enough for any 16-bit count: a window of n
// bytes is placed against the guard after it (`at_end`) or before it.
class GuardedPair {
  public:
    explicit GuardedPair(size_t size)
        : end_(size, GuardedBuffer::Edge::End), start_(size, GuardedBuffer::Edge::Start) {}
    uint8_t *window(size_t n, bool at_end) {
        if (n > end_.size()) std::abort();
        return at_end ? end_.data() + end_.size() - n : start_.data();
    }

  private:
    GuardedBuffer end_;
    GuardedBuffer start_;
};

inline GuardedPair &source_blocks() {
    static GuardedPair p(kMaxCount);
    return p;
}
inline GuardedPair &destination_blocks() {
    static GuardedPair p(kMaxCount);
    return p;
}

// A work area against a guard page.  Its bytes are set to `junk` before
// codec_init, so that nothing depends on memory the codec did not prepare.
class WorkArea {
  public:
    explicit WorkArea(bool at_end)
        : buf_(CODEC_WORK_AREA_SIZE,
               at_end ? GuardedBuffer::Edge::End : GuardedBuffer::Edge::Start) {}
    void init(uint8_t junk) {
        buf_.fill(junk);
        codec_init(buf_.data());
    }
    void *data() { return buf_.data(); }
    uint8_t *bytes() { return buf_.data(); }

  private:
    GuardedBuffer buf_;
};

// The four variables of one call, as they were before it and as it left them.
struct CallRecord {
    const uint8_t *src_before;
    uint8_t *dst_before;
    uint16_t src_count_before;
    uint16_t dst_count_before;
    const uint8_t *src_after;
    uint8_t *dst_after;
    uint16_t src_count_after;
    uint16_t dst_count_after;
    uint16_t consumed() const { return uint16_t(src_count_before - src_count_after); }
    uint16_t written() const { return uint16_t(dst_count_before - dst_count_after); }
};

// What holds for every call of either engine: counts never grow, pointers move
// by exactly what the counts dropped and the source is left as it was.  The
// guard pages catch a write past the room itself.  With `untouched_past_output`
// no byte of the room past the reported output may change either; the decoder
// is allowed scratch writes there (its fast loop overruns inside the room and
// later output overwrites them), the compressor stores whole bytes only.
inline void check_call_bookkeeping(const CallRecord &c, const uint8_t *src_copy,
                                   bool untouched_past_output) {
    FUZZ_CHECK(c.src_count_after <= c.src_count_before);
    FUZZ_CHECK(c.dst_count_after <= c.dst_count_before);
    FUZZ_CHECK(c.src_after == c.src_before + c.consumed());
    FUZZ_CHECK(c.dst_after == c.dst_before + c.written());
    if (c.src_count_before)
        FUZZ_CHECK(std::memcmp(c.src_before, src_copy, c.src_count_before) == 0);
    static const std::vector<uint8_t> canary(kMaxCount, kCanary);
    if (untouched_past_output && c.dst_count_after)
        FUZZ_CHECK(std::memcmp(c.dst_after, canary.data(), c.dst_count_after) == 0);
}

// Makes one call of `call` (a lambda around codec_compress or codec_decompress
// taking the four references) on `piece` bytes of `src` and `room` bytes of
// room, both placed against guard pages at the given edges; checks the
// bookkeeping and appends what the call wrote to `out`.
template <class CodecCall>
uint16_t guarded_call(CodecCall &&call, bool untouched_past_output, const uint8_t *src,
                      size_t piece, size_t room, bool src_at_end, bool dst_at_end,
                      std::vector<uint8_t> &out, CallRecord &rec) {
    uint8_t *s = source_blocks().window(piece, src_at_end);
    if (piece) std::memcpy(s, src, piece);
    uint8_t *d = destination_blocks().window(room, dst_at_end);
    if (room) std::memset(d, kCanary, room);
    const uint8_t *sp = s;
    uint8_t *dp = d;
    uint16_t sc = uint16_t(piece), dc = uint16_t(room);
    rec.src_before = s;
    rec.dst_before = d;
    rec.src_count_before = sc;
    rec.dst_count_before = dc;
    const uint16_t status = call(&sp, &dp, &sc, &dc);
    rec.src_after = sp;
    rec.dst_after = dp;
    rec.src_count_after = sc;
    rec.dst_count_after = dc;
    check_call_bookkeeping(rec, src, untouched_past_output);
    out.insert(out.end(), d, d + rec.written());
    return status;
}

}  // namespace qrv::fuzz

#endif  // QRV_FUZZ_SUPPORT_H
