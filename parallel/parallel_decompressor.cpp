// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parallel_decompressor.cpp - ranges of one stream decoded on a pool of
// threads, joined in order where the true parse is proven to stand at a
// range's start, and resolved through composed windows.
//
// A parse is a position in the stream's bits at a token boundary (the
// decoder in READ_FLAG with nothing of a token read); which tokens follow
// depends on the bits alone, never on the history.  A token decoder here
// reads whole tokens and writes 16-bit values: a byte (below 256), or
// 256 + i, "byte i (oldest first) of the window before the range".  Each
// range's buffer starts with the window it was decoded from, so a copy reads
// its values exactly as the ring would: an offset d reaches the value d back.
//
// The calling thread joins the ranges in order.  It holds the true parse's
// position and the true window.  A range is taken when the true parse stands
// exactly at the range's start; then the true window is the range's incoming
// window and the range's last 2,048 values, resolved against it, are the next
// true window.  Otherwise (no start was found, or the true parse passes the
// start inside a token) the calling thread decodes on from the true parse
// with the true window through the range itself.  A token cut off by the end
// of the stream is left to the codec, started at that token with the true
// window (decoder_start_at), so that a cut stream gives exactly the codec's
// partial output.
#include "parallel_decompressor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "decoder_entry.h"
#include "format.h"
#include "parallel_compressor.h"
#include "qrvlib.h"

namespace qrv::parallel {

namespace {

// A condition the construction guarantees; checked in every build.
#define QRV_PARALLEL_CHECK(c)   \
    do {                        \
        if (!(c)) std::abort(); \
    } while (0)

constexpr std::size_t kWindow = fmt::kWindowSize;
constexpr std::uint16_t kPlaceholder = 256;  // value 256 + i: byte i of the incoming window
constexpr std::uint8_t kMagic[4] = {'q', 'O', 'r', 'V'};
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
constexpr std::size_t kDefaultRange = std::size_t{2} << 20;
// Bytes at the end of a part (not the stream's last) left for the next one.
constexpr std::size_t kPartMargin = std::size_t{64} << 10;
// Parses started at this many consecutive bits that all reach one token
// boundary mark a start: wrong parses merge into the true one within a few
// tokens, and one started on each bit of a stretch leaves none out.
constexpr unsigned kProbes = 32;
// A start is looked for over at most this many bits past the range's first
// (and over no more than the range's own bits); parses meet after a few
// hundred bits.
constexpr std::uint64_t kStartSearchBits = std::uint64_t{1} << 16;
constexpr std::uint64_t kLeastStartSearchBits = 1024;

// A token boundary of a parse, and whether the last token was an end marker
// (the stream is accepted when it ends right after one).  After an end marker
// the parse stands at the next byte, past a container magic found there.
struct Point {
    std::uint64_t bit = 0;
    bool ended = false;
};

enum class Stop {
    limit,          // at the first token boundary at or past the limit
    end_of_stream,  // at the stream's last bit
    cut,            // the next token runs past the stream's end
    full,           // the buffer reached its ceiling
    container,      // after an end marker that a container magic follows
};

class Bits {
  public:
    explicit Bits(std::span<const std::uint8_t> s, bool containers = true)
        : s_(s.data()), n_(s.size()), nbits_(8 * n_), containers_(containers) {}
    std::uint64_t size() const { return nbits_; }
    const std::uint8_t *bytes() const { return s_; }
    std::size_t byte_count() const { return n_; }
    // The 64 bits from `bit` on, the first at the top; zeros past the end.
    std::uint64_t peek(std::uint64_t bit) const {
        const std::size_t at = static_cast<std::size_t>(bit >> 3);
        std::uint64_t w = 0;
        if (at + 8 <= n_) {
            for (int i = 0; i < 8; ++i) w = w << 8 | s_[at + i];
        } else {
            for (std::size_t i = 0; i < 8; ++i) w = w << 8 | (at + i < n_ ? s_[at + i] : 0);
        }
        return w << (bit & 7);
    }
    // A container magic at `bit`, when magics start containers.
    bool magic_at(std::uint64_t bit) const {
        const std::size_t at = static_cast<std::size_t>(bit >> 3);
        return containers_ && at + 4 <= n_ && std::memcmp(s_ + at, kMagic, 4) == 0;
    }

  private:
    const std::uint8_t *s_;
    std::size_t n_;
    std::uint64_t nbits_;
    bool containers_;
};

struct Token {
    enum Kind { literal, copy, end_marker, cut } kind;
    std::uint64_t bits = 0;    // of the whole token
    std::uint64_t length = 0;  // of a copy
    std::uint32_t value = 0;   // a literal's byte, a copy's offset
};

// Reads the token at `bit`; `cut` when its bits run past the stream's end.
inline Token read_token(const Bits &b, std::uint64_t bit) {
    const std::uint64_t avail = b.size() - bit;
    std::uint64_t w = b.peek(bit);
    Token t;
    using namespace fmt;
    if ((w >> 63) == 0) {
        t.kind = Token::literal;
        t.bits = kLiteralBits;
        t.value = static_cast<std::uint32_t>(w >> (64 - kLiteralBits)) & 0xFF;
    } else {
        unsigned head;
        if ((w >> 62) & 1) {
            head = kShortHeadBits;
            t.value = static_cast<std::uint32_t>(w >> (64 - head)) & kShortOffsetMask;
        } else {
            head = kLongHeadBits;
            t.value = static_cast<std::uint32_t>(w >> (64 - head)) & kLongOffsetMask;
        }
        if (t.value == 0) {
            t.kind = Token::end_marker;
            t.bits = head;
        } else {
            t.kind = Token::copy;
            w <<= head;
            unsigned used = head;
            const unsigned c1 = static_cast<unsigned>(w >> (64 - kCodeBits));
            used += kCodeBits;
            if (c1 != kCodeMore) {
                t.length = kMinCopy + c1;
            } else {
                const unsigned c2 = static_cast<unsigned>(w >> (64 - 2 * kCodeBits)) & kCodeMore;
                used += kCodeBits;
                if (c2 != kCodeMore) {
                    t.length = kMinCopy + kCodeMore + c2;
                } else {
                    // 4-bit values until one below 15.
                    std::uint64_t length = kNibbleBase;
                    std::uint64_t at = bit + used;
                    for (;;) {
                        if (at + kNibbleBits > b.size()) {
                            t.kind = Token::cut;
                            return t;
                        }
                        // A peek holds at least 57 valid bits: 14 values.
                        std::uint64_t v = b.peek(at);
                        unsigned k = 0;
                        for (; k < 14; ++k) {
                            const unsigned n = static_cast<unsigned>(v >> (64 - kNibbleBits));
                            v <<= kNibbleBits;
                            length += n;
                            at += kNibbleBits;
                            if (n != kNibbleMore) break;
                        }
                        if (k < 14) break;
                    }
                    if (at > b.size()) {
                        t.kind = Token::cut;
                        return t;
                    }
                    t.length = length;
                    t.bits = at - bit;
                    return t;
                }
            }
            t.bits = used;
        }
    }
    if (t.bits > avail) t.kind = Token::cut;
    return t;
}

// Moves `p` past an end marker of `bits` bits: the rest of its byte is fill,
// and a container magic right after it is skipped (the restore loop starts
// the next container there).
// True when it skipped a magic.
inline bool pass_end_marker(const Bits &b, Point &p, std::uint64_t bits) {
    p.bit = (p.bit + bits + 7) & ~std::uint64_t{7};
    p.ended = true;
    if (b.magic_at(p.bit)) {
        p.bit += 32;
        p.ended = false;
        return true;
    }
    return false;
}

// Output values of one stretch of decoding, after the window it started from.
class Values {
  public:
    Values() = default;
    void reset(std::size_t reserve) {
        if (capacity_ < reserve) {
            data_ = std::make_unique_for_overwrite<std::uint16_t[]>(reserve);
            capacity_ = reserve;
        }
        size_ = 0;
    }
    std::uint16_t *data() { return data_.get(); }
    const std::uint16_t *data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void push(std::uint16_t v) {
        if (size_ == capacity_) grow(1);
        data_[size_++] = v;
    }
    // Appends `length` values copied from `d` back, one at a time in effect.
    void copy(std::size_t d, std::size_t length) {
        if (capacity_ - size_ < length) grow(length);
        std::uint16_t *out = data_.get() + size_;
        const std::uint16_t *from = out - d;
        if (d >= length) {
            std::memcpy(out, from, length * sizeof(std::uint16_t));
        } else {
            for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
        }
        size_ += length;
    }
    void append(const std::uint16_t *v, std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        std::memcpy(data_.get() + size_, v, n * sizeof(std::uint16_t));
        size_ += n;
    }

  private:
    void grow(std::size_t extra) {
        const std::size_t want = std::max(size_ + extra, capacity_ + capacity_ / 2 + 4096);
        auto bigger = std::make_unique_for_overwrite<std::uint16_t[]>(want);
        if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(std::uint16_t));
        data_ = std::move(bigger);
        capacity_ = want;
    }
    std::unique_ptr<std::uint16_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Decodes whole tokens from `p` into `out` (which holds at least the window
// it starts from) until the first token boundary at or past `limit`, the
// stream's end, a token cut off by it, or `ceiling` values.
// With `stop_at_container`, an end marker that a magic follows stops it
// there, before the magic.
Stop decode(const Bits &b, Point &p, std::uint64_t limit, Values &out, std::size_t ceiling,
            bool stop_at_container, std::uint64_t &end_markers) {
    for (;;) {
        if (p.bit >= limit) return Stop::limit;
        if (p.bit == b.size()) return Stop::end_of_stream;
        if (out.size() >= ceiling) return Stop::full;
        const Token t = read_token(b, p.bit);
        switch (t.kind) {
            case Token::literal:
                out.push(static_cast<std::uint16_t>(t.value));
                p.bit += 9;
                p.ended = false;
                break;
            case Token::copy:
                out.copy(t.value, static_cast<std::size_t>(t.length));
                p.bit += t.bits;
                p.ended = false;
                break;
            case Token::end_marker:
                ++end_markers;
                if (pass_end_marker(b, p, t.bits) && stop_at_container) {
                    p.bit -= 32;
                    p.ended = true;
                    return Stop::container;
                }
                break;
            case Token::cut:
                return Stop::cut;
        }
    }
}

// Moves a parse on by one token; false at the stream's end or a cut token.
inline bool step(const Bits &b, Point &p) {
    if (p.bit >= b.size()) return false;
    const Token t = read_token(b, p.bit);
    if (t.kind == Token::cut) return false;
    if (t.kind == Token::end_marker) {
        pass_end_marker(b, p, t.bits);
    } else {
        p.bit += t.bits;
        p.ended = false;
    }
    return true;
}

// The start of the range whose first bit is `from`: the first bit at which
// parses started on each of kProbes consecutive bits all stand at a token
// boundary.  None when the parses do not meet within kStartSearchBits or run
// into the stream's end.
std::optional<std::uint64_t> find_start(const Bits &b, std::uint64_t from, std::uint64_t search) {
    if (from + kProbes >= b.size()) return std::nullopt;
    Point probe[kProbes];
    for (unsigned i = 0; i < kProbes; ++i) probe[i].bit = from + i;
    std::uint64_t meet = from + kProbes - 1;
    for (;;) {
        bool all = true;
        for (unsigned i = 0; i < kProbes; ++i) {
            while (probe[i].bit < meet)
                if (!step(b, probe[i])) return std::nullopt;
            if (probe[i].bit > meet) {
                meet = probe[i].bit;
                all = false;
            }
        }
        // A start at the stream's end has nothing to decode.
        if (all) return meet < b.size() ? std::optional<std::uint64_t>(meet) : std::nullopt;
        if (meet - from > search) return std::nullopt;
    }
}

// Writes the bytes of `n` values in place over the first n bytes of their
// storage, placeholders taken from `window` (2,048 bytes).  Each byte lands at
// or below the value it comes from, so nothing is overwritten before it is read.
void resolve(std::uint16_t *values, std::size_t n, const std::uint8_t *window) {
    auto *bytes = reinterpret_cast<std::uint8_t *>(values);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t v = values[i];
        bytes[i] = v < kPlaceholder ? static_cast<std::uint8_t>(v) : window[v - kPlaceholder];
    }
}

// The output of the token at `bit`, which the stream's end cuts off, as the
// codec gives it: started there with the true window, fed the rest of the
// stream, and asked for what it can still produce without more.
std::vector<std::uint8_t> decode_cut_token(const Bits &b, std::uint64_t bit,
                                           const std::uint8_t *window) {
    alignas(16) std::uint8_t work_area[CODEC_WORK_AREA_SIZE];
    codec_init(work_area);
    const std::size_t at = static_cast<std::size_t>(bit >> 3);
    decoder_start_at(work_area, window, b.bytes()[at], 8 - static_cast<unsigned>(bit & 7));
    std::vector<std::uint8_t> out;
    std::uint8_t room_buffer[65535];
    const std::uint8_t *source = b.bytes() + at + 1;
    std::size_t left = b.byte_count() - at - 1;
    std::uint16_t status = 0;
    do {
        auto count = static_cast<std::uint16_t>(std::min<std::size_t>(left, 65535));
        const std::uint8_t *from = source;
        std::uint8_t *destination = room_buffer;
        std::uint16_t room = sizeof room_buffer;
        status = codec_decompress(&source, &destination, &count, &room, work_area, 0);
        left -= static_cast<std::size_t>(source - from);
        out.insert(out.end(), room_buffer, room_buffer + (sizeof room_buffer - room));
    } while (left != 0 || (status & CODEC_DEST_FULL) != 0);
    // A token cut off ends no block: the codec stops inside it.
    QRV_PARALLEL_CHECK((status & CODEC_BLOCK_END) == 0 && !decoder_point(work_area).token_boundary);
    return out;
}

// Bytes of output that need no resolving, grown without clearing.
class Bytes {
  public:
    std::uint8_t *data() { return data_.get(); }
    const std::uint8_t *data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    // Room for `n` more bytes at data() + size().
    std::uint8_t *room(std::size_t n) {
        if (capacity_ - size_ < n) {
            const std::size_t want = std::max(size_ + n, capacity_ + capacity_ / 2 + 4096);
            auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(want);
            if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
            data_ = std::move(bigger);
            capacity_ = want;
        }
        return data_.get() + size_;
    }
    void grow(std::size_t n) { size_ += n; }

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One stretch of decoding: the window it started from and the values after
// it, then (once the window held no placeholder) bytes decoded by the codec.
struct Range {
    std::optional<std::uint64_t> start;
    std::uint64_t limit = kNoLimit;  // the next range's start (or first bit)
    Values out;                      // the window, then the output as values
    Bytes bytes;                     // the output after the values
    Point end;
    Stop stop = Stop::limit;
    std::uint64_t end_markers = 0;  // read on the way
    bool by_codec = false;          // the codec decoded a part
    bool codec_refused = false;     // the codec found no boundary to hand back at
};

// The window after a stretch: its last 2,048 values and bytes, the values
// resolved against the window the stretch started from.
void next_window(const Range &r, const std::uint8_t *window_in, std::uint8_t *window_out) {
    std::uint8_t w[kWindow];
    const std::size_t from_bytes = std::min(kWindow, r.bytes.size());
    const std::size_t from_values = kWindow - from_bytes;
    const std::uint16_t *last = r.out.data() + r.out.size() - from_values;
    for (std::size_t i = 0; i < from_values; ++i) {
        const std::uint16_t v = last[i];
        w[i] = v < kPlaceholder ? static_cast<std::uint8_t>(v) : window_in[v - kPlaceholder];
    }
    if (from_bytes != 0)
        std::memcpy(w + from_values, r.bytes.data() + r.bytes.size() - from_bytes, from_bytes);
    std::memcpy(window_out, w, kWindow);
}

// Whether the last 2,048 values are all bytes: from here on nothing refers
// to the window before the stretch.
bool window_clean(const Values &out) {
    const std::uint16_t *last = out.data() + out.size() - kWindow;
    std::uint16_t any = 0;
    for (std::size_t i = 0; i < kWindow; ++i) any |= last[i];
    return any < kPlaceholder;
}

// Values decoded between two looks at the window, at most.
constexpr std::size_t kCleanCheck = std::size_t{1} << 16;
// The codec is fed up to this many bytes before the limit; then a byte at a
// time until it stands at a token boundary, for at most kFindBoundary bytes.
constexpr std::size_t kLimitMargin = 1024;
constexpr std::size_t kFindBoundary = 4096;

// The codec's part of a stretch: from the token boundary `p`, with the bytes
// `window` before it, up to near `limit`; it leaves `p` at a token boundary
// found after that and appends its output to `bytes`.  False, with `bytes`
// cleared, when no boundary turns up (a stream whose tokens end neither on a
// byte boundary nor after a literal there); the caller then decodes on by
// values.
bool codec_part(const Bits &b, Point &p, std::uint64_t limit, const std::uint8_t *window,
                Bytes &bytes, std::size_t ceiling, bool stop_at_container, bool *at_container,
                std::uint64_t &end_markers) {
    alignas(16) std::uint8_t work_area[CODEC_WORK_AREA_SIZE];
    codec_init(work_area);
    const std::uint8_t *const s = b.bytes();
    const std::size_t n = b.byte_count();
    std::size_t pos = static_cast<std::size_t>(p.bit >> 3);
    decoder_start_at(work_area, window, s[pos], 8 - static_cast<unsigned>(p.bit & 7));
    ++pos;
    bool ended = p.ended;
    // One codec call over [pos, pos + count) with `room_wanted` bytes of
    // room; an end marker is followed as the restore loop follows it.
    const auto call = [&](std::size_t count, std::size_t room_wanted) {
        const std::uint8_t *source = s + pos;
        auto unconsumed = static_cast<std::uint16_t>(count);
        std::uint8_t *destination = bytes.room(room_wanted);
        auto room = static_cast<std::uint16_t>(room_wanted);
        const std::uint16_t status =
            codec_decompress(&source, &destination, &unconsumed, &room, work_area, 0);
        const std::size_t produced = room_wanted - room;
        const auto taken = static_cast<std::size_t>(source - (s + pos));
        bytes.grow(produced);
        pos += taken;
        if ((status & CODEC_BLOCK_END) != 0) {
            ++end_markers;
            ended = true;
            if (b.magic_at(8 * std::uint64_t{pos})) {
                if (stop_at_container) {
                    *at_container = true;
                    return;
                }
                pos += 4;
                ended = false;
            }
        } else if (produced != 0 || taken != 0) {
            ended = false;
        }
    };
    const auto end_byte = static_cast<std::size_t>(std::min<std::uint64_t>(limit, b.size()) >> 3);
    const std::size_t bulk_end = end_byte > kLimitMargin ? end_byte - kLimitMargin : 0;
    // Room for the output of the bulk at a ratio of 4 (more grows the buffer);
    // pages not written are never touched.
    if (pos < bulk_end) bytes.room(std::min(ceiling, 4 * (bulk_end - pos)) + 65536);
    // Rooms grow with the output, so that a small stretch allocates little.
    while (pos < bulk_end && bytes.size() < ceiling && !*at_container)
        call(std::min<std::size_t>(bulk_end - pos, 65535),
             std::clamp<std::size_t>(bytes.size(), 4096, 65535));
    const std::size_t search_from = pos;
    for (;;) {
        const DecoderPoint point = decoder_point(work_area);
        if (point.token_boundary) {
            p.bit = 8 * std::uint64_t{pos} - point.unread_bits;
            p.ended = ended;
            return true;
        }
        // Searched long enough (or a copy runs on and on): give up.
        if (pos >= n || pos - search_from >= kFindBoundary || bytes.size() > 2 * ceiling) break;
        // One more byte; with one byte of room outside a copy, a literal
        // stops the call at the boundary after it.
        if (*at_container) break;
        call(1, point.copy_open ? 65535 : 1);
    }
    bytes.clear();
    return false;
}

// Decodes from `from` to the first token boundary at or past `limit` (or the
// stream's end, a cut token, or about `ceiling` values) into `r`, whose
// values hold the window to start from: by values while the window may hold
// placeholders, then by the codec, and by values again for the last bits.
void decode_stretch(const Bits &b, Range &r, Point from, std::uint64_t limit, std::size_t ceiling,
                    std::size_t clean_check, bool stop_at_container) {
    r.end = from;
    for (;;) {
        const std::size_t slice = std::min(ceiling, r.out.size() + clean_check);
        r.stop = decode(b, r.end, limit, r.out, slice, stop_at_container, r.end_markers);
        if (r.stop != Stop::full || r.out.size() >= ceiling) return;
        if (window_clean(r.out)) break;
    }
    std::uint8_t window[kWindow];
    const std::uint16_t *last = r.out.data() + r.out.size() - kWindow;
    for (std::size_t i = 0; i < kWindow; ++i) window[i] = static_cast<std::uint8_t>(last[i]);
    const Point clean = r.end;
    const std::size_t byte_ceiling = ceiling - std::min(ceiling, r.out.size());
    r.by_codec = true;
    bool at_container = false;
    const std::uint64_t markers_before = r.end_markers;
    if (!codec_part(b, r.end, limit, window, r.bytes, byte_ceiling, stop_at_container,
                    &at_container, r.end_markers)) {
        r.end_markers = markers_before;
        r.by_codec = false;
        r.codec_refused = true;
        r.end = clean;
        r.stop = decode(b, r.end, limit, r.out, ceiling, stop_at_container, r.end_markers);
        return;
    }
    if (at_container) {
        r.stop = Stop::container;
        return;
    }
    if (r.end.bit < limit && r.bytes.size() >= byte_ceiling) {
        r.stop = Stop::full;
        return;
    }
    // The last bits by values, from the window of the codec's last bytes.
    Values tail;
    tail.reset(kWindow + 4096);
    std::uint16_t w[kWindow];
    const std::size_t have = std::min(kWindow, r.bytes.size());
    const std::size_t old = kWindow - have;
    for (std::size_t i = 0; i < old; ++i) w[i] = r.out.data()[r.out.size() - old + i];
    for (std::size_t i = 0; i < have; ++i) w[old + i] = r.bytes.data()[r.bytes.size() - have + i];
    tail.append(w, kWindow);
    r.stop = decode(b, r.end, limit, tail, ~std::size_t{0}, stop_at_container, r.end_markers);
    const std::size_t extra = tail.size() - kWindow;
    std::uint8_t *to = r.bytes.room(extra);
    for (std::size_t i = 0; i < extra; ++i)
        to[i] = static_cast<std::uint8_t>(tail.data()[kWindow + i]);
    r.bytes.grow(extra);
}

// A piece of output in order: a stretch to resolve against its window, then
// write; or plain bytes (a cut token's).
struct Piece {
    std::shared_ptr<Range> range;
    std::uint8_t window[kWindow];
    std::vector<std::uint8_t> plain;
    std::future<void> resolved;
    // Memory held, in values.
    std::size_t held() const { return range ? range->out.size() + range->bytes.size() / 2 : 0; }
};
// Runs `f` on scope exit (the clean-up of a run that an exception ends).
template <class F>
class AtExit {
  public:
    explicit AtExit(F f) : f_(std::move(f)) {}
    ~AtExit() { f_(); }
    AtExit(const AtExit &) = delete;
    AtExit &operator=(const AtExit &) = delete;

  private:
    F f_;
};

}  // namespace

namespace {

// decompress_part on `pool` (null: on the calling thread alone); memory
// that cannot be had throws std::bad_alloc, after every task of the run has
// ended.
PartResult run_part(std::span<const std::uint8_t> part, unsigned first_bit, bool ended, bool last,
                    const std::uint8_t *history, const DecompressSettings &settings,
                    const DecompressWriteFunction &write, WorkerPool *pool,
                    DecompressStatistics &stats) {
    // The calling thread counts as one where no worker runs.
    const unsigned threads = std::max(pool != nullptr ? pool->threads() : 0u, 1u);
    stats.threads = pool != nullptr ? pool->threads() : 0;
    // Runs a task on the pool, or here and now without one.
    const auto run_task = [pool](std::function<void()> task, bool urgent) {
        if (pool != nullptr) {
            pool->submit(std::move(task), urgent);
        } else {
            task();
        }
    };
    const std::size_t range_size =
        settings.range_size != 0 ? std::max<std::size_t>(settings.range_size, 64) : kDefaultRange;
    const std::size_t in_flight =
        settings.ranges_in_flight != 0 ? settings.ranges_in_flight : 2 * std::size_t{threads};
    // A range's buffer stops growing here: beyond it the joining thread goes
    // on in pieces of this size (a stream that expands without end).
    const std::size_t ceiling = kWindow + std::max<std::size_t>(8 * range_size, 1 << 20);
    const std::uint64_t search = std::clamp<std::uint64_t>(4 * std::uint64_t{range_size},
                                                           kLeastStartSearchBits, kStartSearchBits);
    const std::size_t clean_check = std::clamp<std::size_t>(range_size / 4, 256, kCleanCheck);

    const Bits bits(part, settings.follow_containers);
    // Short of the last part, decoding stops at the first token boundary at
    // or past `end` (and before a token that runs past the part), so that
    // every end marker read has its next bytes, and the codec its search
    // for a boundary, inside the part.
    const std::uint64_t end =
        last ? bits.size()
             : 8 * std::uint64_t{part.size() > kPartMargin ? part.size() - kPartMargin : 0};
    PartResult result;
    result.end_bit = first_bit;
    result.ended = ended;
    if (history != nullptr)
        std::memcpy(result.window, history, kWindow);
    else
        std::memset(result.window, 0, kWindow);
    if (!last && end <= first_bit) return result;
    const std::size_t range_count = std::max<std::size_t>(
        1, static_cast<std::size_t>(((end >> 3) + range_size - 1) / range_size));
    stats.ranges = range_count;

    std::atomic<bool> cancelled{false};
    // Stretches written out come back here with their buffers, so that the
    // next ones reuse memory already mapped instead of faulting in new pages.
    std::mutex spare_mutex;
    std::vector<std::shared_ptr<Range>> spare;
    const auto new_range = [&] {
        std::shared_ptr<Range> r;
        {
            std::lock_guard<std::mutex> lock(spare_mutex);
            if (!spare.empty()) {
                r = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (!r) return std::make_shared<Range>();
        r->start.reset();
        r->limit = kNoLimit;
        r->bytes.clear();
        r->end = Point{};
        r->stop = Stop::limit;
        r->by_codec = false;
        r->codec_refused = false;
        r->end_markers = 0;
        return r;
    };
    // Keeping a buffer for later is only an economy: without the memory to
    // keep it, it is freed.
    const auto give_back = [&](std::shared_ptr<Range> r) {
        if (!r || r.use_count() != 1) return;
        std::lock_guard<std::mutex> lock(spare_mutex);
        try {
            spare.push_back(std::move(r));
        } catch (const std::bad_alloc &) {
        }
    };
    auto decode_range = [&](std::size_t k) {
        auto r = new_range();
        const std::uint64_t first = 8 * std::uint64_t{k} * range_size;
        r->start =
            k == 0 ? std::optional<std::uint64_t>(first_bit) : find_start(bits, first, search);
        if (k + 1 < range_count) {
            const std::uint64_t next = 8 * std::uint64_t{k + 1} * range_size;
            r->limit = find_start(bits, next, search).value_or(next);
        } else if (!last) {
            r->limit = end;
        }
        if (!r->start || cancelled.load(std::memory_order_relaxed)) return r;
        r->out.reset(kWindow + 2 * clean_check);
        std::uint16_t w[kWindow];
        for (std::size_t i = 0; i < kWindow; ++i)
            w[i] = static_cast<std::uint16_t>(kPlaceholder + i);
        r->out.append(w, kWindow);
        decode_stretch(bits, *r, Point{*r->start, false}, r->limit, ceiling, clean_check,
                       settings.stop_at_container);
        return r;
    };

    std::vector<std::future<std::shared_ptr<Range>>> ranges(range_count);
    std::size_t submitted = 0;
    // However the run ends, no task of it outlives what it refers to.
    const AtExit wait_for_ranges([&] {
        cancelled = true;
        for (std::size_t k = 0; k < submitted; ++k)
            if (ranges[k].valid()) ranges[k].wait();
    });
    auto submit_ranges = [&](std::size_t upto) {
        for (; submitted < std::min(upto, range_count); ++submitted) {
            auto task = std::make_shared<std::packaged_task<std::shared_ptr<Range>()>>(
                [&, k = submitted] { return decode_range(k); });
            ranges[submitted] = task->get_future();
            run_task([task] { (*task)(); }, false);
        }
    };
    submit_ranges(in_flight);

    // The true parse and the true window.
    Point truth{first_bit, ended};
    std::uint8_t *const window = result.window;

    // Pieces go to a writer thread in order, so that writing overlaps the
    // joining and the decoding; at most threads + 1 wait for it.  Where that
    // thread cannot be started, this one writes each piece as it comes.
    std::mutex write_mutex;
    std::condition_variable write_ready;
    std::deque<std::unique_ptr<Piece>> pieces;
    std::size_t values_held = 0;
    bool closing = false;
    std::atomic<bool> written{true};
    // Set when the run stops on an error: what is queued is dropped.
    std::atomic<bool> dropping{false};
    std::uint64_t output_bytes = 0;
    const auto write_piece = [&](std::unique_ptr<Piece> p) {
        if (p->resolved.valid()) p->resolved.wait();
        const auto put = [&](const std::uint8_t *data, std::size_t n) {
            if (n == 0 || !written.load(std::memory_order_relaxed) || dropping.load()) return;
            if (!write(data, n)) written = false;
            output_bytes += n;
        };
        put(p->plain.data(), p->plain.size());
        if (p->range) {
            const Range &r = *p->range;
            put(reinterpret_cast<const std::uint8_t *>(r.out.data() + kWindow),
                r.out.size() - kWindow);
            put(r.bytes.data(), r.bytes.size());
        }
        give_back(std::move(p->range));
    };
    std::thread writer;
    try {
        if (!thread_start_allowed(stats.threads))
            throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
        writer = std::thread([&] {
            for (;;) {
                std::unique_ptr<Piece> p;
                {
                    std::unique_lock<std::mutex> lock(write_mutex);
                    write_ready.wait(lock, [&] { return closing || !pieces.empty(); });
                    if (pieces.empty()) return;
                    p = std::move(pieces.front());
                    pieces.pop_front();
                }
                write_ready.notify_all();
                const std::size_t held = p->held();
                write_piece(std::move(p));
                {
                    std::lock_guard<std::mutex> lock(write_mutex);
                    values_held -= held;
                }
                write_ready.notify_all();
            }
        });
    } catch (const std::exception &) {
        // std::system_error, or std::bad_alloc for the thread's state.
    }
    stats.writer_thread = writer.joinable();
    const AtExit close_writer([&] {
        {
            std::lock_guard<std::mutex> lock(write_mutex);
            closing = true;
        }
        write_ready.notify_all();
        if (writer.joinable()) writer.join();
        // Pieces still queued (the writer stopped early) wait for their
        // resolving before they go.
        for (auto &p : pieces)
            if (p->resolved.valid()) p->resolved.wait();
    });
    const AtExit drop_on_error([&] {
        if (std::uncaught_exceptions() != 0) dropping = true;
    });
    // Queues a piece; its values are resolved on the pool.
    auto add_piece = [&](std::unique_ptr<Piece> p) {
        if (p->range && p->range->out.size() > kWindow) {
            Piece *raw = p.get();
            auto task = std::make_shared<std::packaged_task<void()>>([raw] {
                Range &r = *raw->range;
                resolve(r.out.data() + kWindow, r.out.size() - kWindow, raw->window);
            });
            raw->resolved = task->get_future();
            run_task([task] { (*task)(); }, true);
        }
        if (!writer.joinable()) {
            values_held = p->held();
            stats.peak_values = std::max(stats.peak_values, values_held);
            write_piece(std::move(p));
            return;
        }
        std::unique_lock<std::mutex> lock(write_mutex);
        values_held += p->held();
        stats.peak_values = std::max(stats.peak_values, values_held);
        pieces.push_back(std::move(p));
        write_ready.notify_all();
        write_ready.wait(lock, [&] { return pieces.size() <= threads + 1 || !written.load(); });
    };
    // Takes a stretch that starts at the true parse: its window is the
    // true one, and the true parse moves to its end.
    auto take = [&](std::shared_ptr<Range> r) {
        auto piece = std::make_unique<Piece>();
        std::memcpy(piece->window, window, kWindow);
        next_window(*r, window, window);
        // A stretch that read no token leaves the true parse as it was
        // (its own start knows nothing of an end marker before it).
        if (r->end.bit != truth.bit) truth = r->end;
        const Stop s = r->stop;
        stats.by_codec += r->by_codec ? 1 : 0;
        result.end_markers += r->end_markers;
        stats.codec_refused += r->codec_refused ? 1 : 0;
        piece->range = std::move(r);
        add_piece(std::move(piece));
        return s;
    };
    // The joining thread's own decoding from the true parse, with the
    // true window, in stretches of at most `ceiling` values, to the first
    // boundary at or past `limit`.
    auto carry_on = [&](std::uint64_t limit) -> Stop {
        for (;;) {
            auto r = new_range();
            r->out.reset(kWindow + 2 * clean_check);
            std::uint16_t w[kWindow];
            for (std::size_t i = 0; i < kWindow; ++i) w[i] = window[i];
            r->out.append(w, kWindow);
            const std::uint64_t from = truth.bit;
            decode_stretch(bits, *r, truth, limit, ceiling, clean_check,
                           settings.stop_at_container);
            stats.carried_bits += r->end.bit - from;
            const Stop s = take(std::move(r));
            if (s != Stop::full) return s;
        }
    };

    Stop stop = Stop::limit;
    for (std::size_t k = 0; k < range_count && written.load(); ++k) {
        std::shared_ptr<Range> r = ranges[k].get();
        submit_ranges(k + 1 + in_flight);
        if (!r->start) ++stats.no_start;
        if (r->start && *r->start == truth.bit) {
            ++stats.joined;
            const std::uint64_t limit = r->limit;
            stop = take(std::move(r));
            if (stop == Stop::full) stop = carry_on(limit);
        } else {
            ++stats.carried_on;
            const std::uint64_t limit = r->limit;
            give_back(std::move(r));
            stop = carry_on(limit);
        }
        if (stop == Stop::end_of_stream || stop == Stop::cut || stop == Stop::container) break;
    }
    cancelled = true;
    {
        std::lock_guard<std::mutex> lock(write_mutex);
        closing = true;
    }
    write_ready.notify_all();
    if (writer.joinable()) writer.join();
    result.written = written;
    result.output_bytes = output_bytes;
    result.end_bit = truth.bit;
    result.ended = truth.ended;
    result.cut = last && stop == Stop::cut;
    result.container = stop == Stop::container;
    result.complete = last && stop == Stop::end_of_stream && truth.ended;
    return result;
}

}  // namespace

PartResult decompress_part(std::span<const std::uint8_t> part, unsigned first_bit, bool ended,
                           bool last, const std::uint8_t *history,
                           const DecompressSettings &settings, const DecompressWriteFunction &write,
                           DecompressStatistics *statistics) {
    DecompressStatistics local;
    DecompressStatistics &stats = statistics != nullptr ? *statistics : local;
    stats = DecompressStatistics{};
    try {
        std::unique_ptr<WorkerPool> own;
        WorkerPool *pool = settings.pool;
        if (pool == nullptr) {
            const unsigned threads =
                settings.threads != 0 ? settings.threads : available_processors();
            try {
                own = std::make_unique<WorkerPool>(threads);
            } catch (const std::system_error &) {
                // Not one thread: the calling thread does the work.
            }
            pool = own.get();
        }
        return run_part(part, first_bit, ended, last, history, settings, write, pool, stats);
    } catch (const std::bad_alloc &) {
        PartResult failed;
        failed.out_of_memory = true;
        return failed;
    }
}

DecompressResult decompress_stream(std::span<const std::uint8_t> stream,
                                   const DecompressSettings &settings,
                                   const DecompressWriteFunction &write,
                                   const std::uint8_t *history, DecompressStatistics *statistics) {
    const PartResult part =
        decompress_part(stream, 0, false, true, history, settings, write, statistics);
    DecompressResult result;
    result.written = part.written;
    result.out_of_memory = part.out_of_memory;
    result.output_bytes = part.output_bytes;
    result.complete = part.complete;
    if (part.cut && part.written) {
        // The last token runs past the stream's end: the codec, started at it
        // with the true window, gives what it decodes to.
        try {
            const std::vector<std::uint8_t> rest = decode_cut_token(
                Bits(stream, settings.follow_containers), part.end_bit, part.window);
            if (!rest.empty()) {
                result.written = write(rest.data(), rest.size());
                result.output_bytes += rest.size();
            }
        } catch (const std::bad_alloc &) {
            result.out_of_memory = true;
        }
    }
    return result;
}

std::vector<std::uint8_t> cut_token_output(std::span<const std::uint8_t> stream, std::uint64_t bit,
                                           const std::uint8_t *window) {
    return decode_cut_token(Bits(stream), bit, window);
}

Restored decompress(std::span<const std::uint8_t> stream, const DecompressSettings &settings,
                    DecompressStatistics *statistics, const std::uint8_t *history) {
    Restored r;
    const DecompressResult result = decompress_stream(
        stream, settings,
        [&](const std::uint8_t *data, std::size_t size) {
            r.bytes.insert(r.bytes.end(), data, data + size);
            return true;
        },
        history, statistics);
    r.complete = result.complete;
    if (statistics != nullptr) statistics->output_bytes = r.bytes.size();
    return r;
}

DecompressResult decompress_sequential_stream(std::span<const std::uint8_t> stream,
                                              const DecompressWriteFunction &write,
                                              const std::uint8_t *history) {
    alignas(16) std::uint8_t work_area[CODEC_WORK_AREA_SIZE];
    codec_init(work_area);
    if (history != nullptr) decoder_start_at(work_area, history, 0, 0);
    DecompressResult result;
    std::vector<std::uint8_t> room_buffer(65535);
    std::size_t at = 0;
    std::uint16_t status = 0;
    bool restart = false;
    const auto call = [&](const std::uint8_t *source, std::size_t count) {
        auto unconsumed = static_cast<std::uint16_t>(std::min<std::size_t>(count, 65535));
        const std::uint8_t *from = source;
        std::uint8_t *destination = room_buffer.data();
        std::uint16_t room = 65535;
        status = codec_decompress(&source, &destination, &unconsumed, &room, work_area,
                                  restart ? CODEC_RESTART : 0);
        restart = false;
        const std::size_t n = 65535 - room;
        if (n != 0 && result.written) {
            result.written = write(room_buffer.data(), n);
            result.output_bytes += n;
        }
        return static_cast<std::size_t>(source - from);
    };
    // The restore loop: after an end marker a magic starts the next
    // container, which must hold a block of its own.
    for (;;) {
        if ((status & CODEC_BLOCK_END) != 0 && stream.size() - at >= 4 &&
            std::memcmp(stream.data() + at, kMagic, 4) == 0) {
            at += 4;
            status = 0;
            restart = true;
        }
        if (at == stream.size() || !result.written) break;
        at += call(stream.data() + at, stream.size() - at);
    }
    // What the decoder still produces without input, inside a cut token.
    while ((status & CODEC_DEST_FULL) != 0 && result.written) call(stream.data(), 0);
    result.complete = (status & CODEC_BLOCK_END) != 0;
    return result;
}

Restored decompress_sequential(std::span<const std::uint8_t> stream, const std::uint8_t *history) {
    Restored r;
    r.complete = decompress_sequential_stream(
                     stream,
                     [&](const std::uint8_t *data, std::size_t size) {
                         r.bytes.insert(r.bytes.end(), data, data + size);
                         return true;
                     },
                     history)
                     .complete;
    return r;
}

}  // namespace qrv::parallel
