// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fuzz_container - the tool's decompression loop over any file.
//
// Input layout:
//   byte 0     shape: bit 0 the file begins with the magic "qOrV"; bit 1 the
//              stream is made of blocks compressed from the data (else the
//              data is the stream); bit 2 junk in the fill bits of every
//              compressed block's last byte; bit 3 a filler block after unit
//              `align` brings the stream to a multiple of the tool's 8,192-byte
//              read; bits 4-5 the tail: 0 none, 1 junk appended, 2 cut, 3 cut
//              then junk; bit 6 the file also goes through process_file by
//              name; bit 7 the compressed blocks keep the history
//   byte 1     bits 0-2: blocks the data is cut into, less 1; bits 3-7: copies
//              of the whole run of units, less 1 (copies after the first stop
//              once the stream reaches two reads)
//   byte 2     bits 0-4: compressor level; bits 5-6: compressor mode (3 is 2)
//   byte 3     align: the unit (a block, or in the plain form a copy of the
//              data) after which the filler goes, the last one if too high
//   bytes 4-5  bytes cut from the end, modulo the stream's length + 1
//   byte 6     junk bytes, less 1
//   byte 7     pattern: mixed into the junk bytes, the junk fill bits and the
//              fill bits of the filler's end markers; the byte the
//              compressor's work area holds before codec_init
//   the rest   the data (at most kMaxData bytes)
// The compressed blocks are made here with codec_compress, the way the tool's
// compression loop makes them; a filler block and the expectations come from
// the test-side stream model alone.
//
// The file is handed to decompress_file as the tool's input (an
// in-memory stream, read like a file), after the first four bytes have been
// read as process_file reads the magic; the output goes to an in-memory
// stream.  Checked: the verdict is the model's (accepted exactly when the
// bytes after the first four are one or more whole blocks, the last ending at
// the last byte, and no container's first block copies from before its own
// start); the output is exactly what the model's tokens expand to, plus, for
// a stream cut inside a copy, the bytes of that copy that the bits read so far
// give (for a first block that copies from before its start, a beginning of
// that holding at least what the containers before it give); the whole input
// was read and never written.
//
// With bit 6 the file is also written to a temporary file and process_file
// runs on it with a second name, when that cannot end the program: a file
// that is no container is compressed (the second file must then be the magic
// and one block that the model expands back to the file, with the counts of
// both), a container the model accepts is restored (the second file must be
// its expansion).  The input file must be unchanged afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "qrvlib.h"
#include "token_stream.h"
#include "tool.h"

namespace {

using namespace qrv::fuzz;
using qrv::test::Token;
using Bytes = std::vector<uint8_t>;

constexpr size_t kChunk = qrvdemo::kInputBufferSize;
constexpr size_t kMaxData = 3 * kChunk;
constexpr size_t kStreamTarget = 2 * kChunk;

// ---- The stream model's reading of what the loop is given.

// Bits a whole token takes; an end marker's fill is not counted.
size_t token_bits(const Token &t) {
    switch (t.kind) {
        case Token::Literal:
            return 9;
        case Token::End:
            return t.long_form ? 13 : 9;
        case Token::Copy:
            break;
    }
    const size_t head = 2 + (t.distance < 128 && !t.long_form ? 7 : 11);
    if (t.length <= 4) return head + 2;
    if (t.length <= 7) return head + 4;
    return head + 4 + 4 * ((t.length - 8) / 15 + 1);
}

class BitCursor {
  public:
    BitCursor(const Bytes &b, size_t bit) : b_(b), pos_(bit) {}
    bool get(unsigned count, uint32_t &out) {
        if (pos_ + count > b_.size() * 8) return false;
        out = 0;
        for (unsigned i = 0; i < count; ++i, ++pos_)
            out = out << 1 | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return true;
    }

  private:
    const Bytes &b_;
    size_t pos_;
};

// The copy that the bits from `bit` on begin, cut off by the end of the
// stream, as far as its bits go: once its offset is read the decoder has
// written its first two bytes, and each length code read adds its bytes.
// Nothing for a cut literal or a cut offset.
std::optional<Token> cut_copy(const Bytes &stream, size_t bit) {
    BitCursor r(stream, bit);
    uint32_t flag = 0, kind = 0, distance = 0;
    if (!r.get(1, flag) || flag == 0 || !r.get(1, kind) || !r.get(kind ? 7 : 11, distance))
        return std::nullopt;
    uint32_t length = 2, code = 0;
    if (r.get(2, code)) {
        length += code;
        if (code == 3 && r.get(2, code)) {
            length += code;
            if (code == 3) {
                while (r.get(4, code)) {
                    length += code;
                    if (code != 15) break;
                }
            }
        }
    }
    return Token::copy(uint16_t(distance), length);
}

struct Reading {
    bool accepted = false;
    Bytes output;
    size_t ends = 0;
    // A container's first block copies from before its start: the tool stops
    // there, having written at least `kept_at_least` bytes of `output`.
    bool first_block_damaged = false;
    size_t kept_at_least = 0;
};

// Whether the tokens, from a container's first, copy from before the first
// block's start within the 2,047 bytes such a copy can reach.
bool first_block_reaches_back(const std::vector<Token> &tokens) {
    uint64_t produced = 0;
    for (const Token &t : tokens) {
        if (t.kind == Token::End || produced >= 2047) return false;
        if (t.kind == Token::Copy && t.distance > produced) return true;
        produced += t.kind == Token::Copy ? t.length : 1;
    }
    return false;
}

// The tool's reading: one or more containers end to end.  The magic right
// after a block's end marker starts the next one (no block this tool writes
// can begin with those bits), which must hold a block of its own; the
// decoder's history runs on across the join.
Reading read_stream(const Bytes &stream) {
    Reading r;
    std::vector<Token> all;
    size_t damaged_at = 0;  // tokens before the damaged container
    for (size_t start = 0;;) {
        const Bytes part(stream.begin() + std::ptrdiff_t(start), stream.end());
        qrv::test::ParsedStream parsed = qrv::test::parse_tokens(part);
        // The first block's tokens, a copy cut short by the end included.
        const auto check_first_block = [&] {
            if (!r.first_block_damaged && first_block_reaches_back(parsed.tokens)) {
                r.first_block_damaged = true;
                damaged_at = all.size();
            }
        };
        size_t bit = 0;
        size_t joined_at = 0;  // tokens of this container, when another follows
        for (size_t i = 0; i < parsed.tokens.size(); ++i) {
            const Token &t = parsed.tokens[i];
            bit += token_bits(t);
            if (t.kind != Token::End) continue;
            bit = (bit + 7) / 8 * 8;
            ++r.ends;
            const size_t end = bit / 8;
            if (end + 4 <= part.size() &&
                std::memcmp(part.data() + end, qrvdemo::kContainerMagic, 4) == 0) {
                joined_at = i + 1;
                break;
            }
        }
        if (joined_at != 0) {
            check_first_block();
            all.insert(all.end(), parsed.tokens.begin(),
                       parsed.tokens.begin() + std::ptrdiff_t(joined_at));
            start += bit / 8 + 4;
            continue;
        }
        r.accepted = parsed.complete && !part.empty();
        // The whole tokens must account for every bit of a complete stream and
        // for no more than the stream of any other.
        FUZZ_CHECK(bit <= part.size() * 8);
        FUZZ_CHECK(!parsed.complete || bit == part.size() * 8);
        if (!parsed.complete) {
            if (const std::optional<Token> c = cut_copy(part, bit)) {
                FUZZ_CHECK(c->distance != 0);  // a zero offset is an end marker, a whole token
                parsed.tokens.push_back(*c);
            }
        }
        check_first_block();
        all.insert(all.end(), parsed.tokens.begin(), parsed.tokens.end());
        break;
    }
    r.output = qrv::test::expand_tokens(all);
    if (r.first_block_damaged) {
        r.accepted = false;
        r.kept_at_least =
            qrv::test::expand_tokens(
                std::vector<Token>(all.begin(), all.begin() + std::ptrdiff_t(damaged_at)))
                .size();
    }
    return r;
}

// ---- Building the file.

// What codec_compress makes of `data` as one block, from the compressor's
// state in `wa`: one call per chunk of at most 8,192 bytes and one closing
// call, each with the tool's room, as the tool's compression loop makes it.
Bytes compress_block(void *wa, const uint8_t *data, size_t n, uint16_t flags, uint16_t level) {
    static Bytes room(qrvdemo::kOutputBufferSize);
    Bytes out;
    const auto call = [&](const uint8_t *from, size_t count, uint16_t call_flags) {
        const uint8_t *source = from;
        uint8_t *destination = room.data();
        auto source_count = uint16_t(count);
        auto left = uint16_t(room.size());
        codec_compress(&source, &destination, &source_count, &left, wa, call_flags, level);
        // The tool's compression loop relies on every chunk being taken whole.
        FUZZ_CHECK(source_count == 0);
        out.insert(out.end(), room.begin(), room.end() - left);
    };
    for (size_t done = 0; done < n; done += kChunk)
        call(data + done, std::min(n - done, kChunk), flags);
    call(data, 0, uint16_t(flags | CODEC_END_BLOCK));
    return out;
}

// Ors `junk` into the fill bits of the block's last byte: the bits after its
// end marker.  Leaves a block that does not end in a marker at its last byte
// alone.
void fill_with_junk(Bytes &block, uint8_t junk) {
    const qrv::test::ParsedStream parsed = qrv::test::parse_tokens(block);
    if (!parsed.complete) return;
    size_t bit = 0;
    for (const Token &t : parsed.tokens) {
        bit += token_bits(t);
        if (t.kind == Token::End && &t != &parsed.tokens.back()) bit = (bit + 7) / 8 * 8;
    }
    const unsigned fill = unsigned((8 - bit % 8) % 8);
    block.back() = uint8_t(block.back() | (junk & ((1u << fill) - 1)));
}

// A block of exactly `size` bytes (2 or more) made of literals and an end
// marker; the sizes that literals cannot reach (every ninth from 10 on) get
// one byte less of literals and an empty block.
Bytes filler_block(size_t size, const Bytes &data, uint8_t fill) {
    const auto literal_block = [&](size_t bytes) -> std::optional<Bytes> {
        const size_t tokens = bytes * 8 / 9;  // the literals and the marker, 9 bits each
        if (tokens == 0 || (9 * tokens + 7) / 8 != bytes) return std::nullopt;
        std::vector<Token> t;
        for (size_t i = 0; i + 1 < tokens; ++i)
            t.push_back(Token::literal(data.empty() ? uint8_t(i) : data[i % data.size()]));
        Token end = Token::end();
        end.fill = fill;
        t.push_back(end);
        return qrv::test::encode_tokens(t);
    };
    if (std::optional<Bytes> b = literal_block(size)) return *b;
    Bytes b = literal_block(size - 2).value();
    const Bytes empty = literal_block(2).value();
    b.insert(b.end(), empty.begin(), empty.end());
    return b;
}

struct Shape {
    bool magic, compressed, junk_fill, align, cut, junk, by_name, keep_history;
    size_t blocks, copies, align_after, cut_bytes, junk_bytes;
    uint16_t level, flags;
    uint8_t pattern;
};

Shape read_shape(InputReader &in) {
    const uint8_t s = in.byte(), counts = in.byte(), codec = in.byte();
    Shape h;
    h.magic = s & 0x01;
    h.compressed = s & 0x02;
    h.junk_fill = s & 0x04;
    h.align = s & 0x08;
    h.junk = s & 0x10;
    h.cut = s & 0x20;
    h.by_name = s & 0x40;
    h.keep_history = s & 0x80;
    h.blocks = (counts & 0x07) + 1u;
    h.copies = (counts >> 3) + 1u;
    h.level = codec & 0x1F;
    const unsigned mode = (codec >> 5) & 3;
    h.flags = uint16_t((mode == 1   ? CODEC_MODE_1
                        : mode >= 2 ? CODEC_MODE_2
                                    : 0) |
                       (h.keep_history ? CODEC_KEEP_HISTORY : 0));
    h.align_after = in.byte();
    h.cut_bytes = in.word();
    h.junk_bytes = in.byte() + 1u;
    h.pattern = in.byte();
    return h;
}

Bytes build_file(const Shape &h, const Bytes &data) {
    // The units: the compressed blocks, or the data itself.
    std::vector<Bytes> units;
    if (h.compressed) {
        static WorkArea wa(true);
        wa.init(h.pattern);
        for (size_t i = 0; i < h.blocks; ++i) {
            const size_t from = data.size() * i / h.blocks, to = data.size() * (i + 1) / h.blocks;
            units.push_back(
                compress_block(wa.data(), data.data() + from, to - from, h.flags, h.level));
            if (h.junk_fill) fill_with_junk(units.back(), h.pattern);
        }
    } else {
        units.push_back(data);
    }

    Bytes stream;
    std::vector<size_t> unit_ends;
    for (size_t copy = 0; copy < h.copies && (copy == 0 || stream.size() < kStreamTarget); ++copy) {
        for (const Bytes &u : units) {
            stream.insert(stream.end(), u.begin(), u.end());
            unit_ends.push_back(stream.size());
        }
    }
    if (h.align) {
        const size_t at = unit_ends[std::min(h.align_after, unit_ends.size() - 1)];
        size_t gap = (kChunk - at % kChunk) % kChunk;
        if (gap == 1) gap += kChunk;
        if (gap != 0) {
            const Bytes filler = filler_block(gap, data, h.pattern);
            stream.insert(stream.begin() + std::ptrdiff_t(at), filler.begin(), filler.end());
        }
    }
    if (h.cut)
        stream.erase(stream.end() - std::ptrdiff_t(h.cut_bytes % (stream.size() + 1)),
                     stream.end());
    if (h.junk) {
        for (size_t i = 0; i < h.junk_bytes; ++i)
            stream.push_back(uint8_t((data.empty() ? 0 : data[i % data.size()]) ^ h.pattern ^ i));
    }

    if (h.magic)
        stream.insert(stream.begin(), qrvdemo::kContainerMagic, qrvdemo::kContainerMagic + 4);
    return stream;
}

// ---- Running the tool.

qrvdemo::ToolSettings &tool_settings() {
    static qrvdemo::ToolSettings s;
    return s;
}

qrvdemo::Run &prepare_tool() {
    static qrvdemo::Run run(tool_settings());
    static const bool ready = [] {
        qrvdemo::allocate_buffers(run);
        return true;
    }();
    (void)ready;
    codec_init(run.work_area);
    return run;
}

// decompress_file on `file` from memory, entered after the first four
// bytes; returns its verdict and leaves what it wrote in `written`.
// `stops_early`: a first block that copies from before its start ends the
// loop before the end of the file.
bool run_loop(const Bytes &file, Bytes &written, bool stops_early) {
    qrvdemo::Run &tool = prepare_tool();
    Bytes copy = file;
    static uint8_t nothing;
    std::FILE *in = fmemopen(copy.empty() ? &nothing : copy.data(), copy.size(), "rb");
    FUZZ_CHECK(in != nullptr);
    char *out_data = nullptr;
    size_t out_size = 0;
    std::FILE *out = open_memstream(&out_data, &out_size);
    FUZZ_CHECK(out != nullptr);

    tool.input = qrvdemo::InputFile{};
    tool.input.stream = in;
    tool.output = qrvdemo::OutputFile{};
    tool.output.stream = out;
    char magic[sizeof qrvdemo::kContainerMagic];
    qrvdemo::read_input(tool.input, magic, sizeof magic);
    const bool accepted = qrvdemo::decompress_file(tool);

    // The loop ends only at the end of the file, having read all of it.
    FUZZ_CHECK(!tool.input.error);
    FUZZ_CHECK(stops_early || (tool.input.end_of_file && std::ftell(in) == long(file.size())));
    qrvdemo::close_input(tool.input);
    FUZZ_CHECK(copy == file);
    tool.output.stream = nullptr;
    FUZZ_CHECK(std::fclose(out) == 0);
    written.assign(out_data, out_data + out_size);
    std::free(out_data);
    return accepted;
}

struct TempFiles {
    char in[64];
    char out[64];
    int null_fd;
    int stdout_fd;
};

void remove_temp_files();

TempFiles &temp_files() {
    static TempFiles t = [] {
        TempFiles f;
        std::snprintf(f.in, sizeof f.in, "/tmp/qrv_fuzz_container.%d.in", int(getpid()));
        std::snprintf(f.out, sizeof f.out, "/tmp/qrv_fuzz_container.%d.out", int(getpid()));
        f.null_fd = open("/dev/null", O_WRONLY);
        f.stdout_fd = dup(STDOUT_FILENO);
        if (f.null_fd < 0 || f.stdout_fd < 0) std::abort();
        std::atexit(remove_temp_files);
        return f;
    }();
    return t;
}

void remove_temp_files() {
    unlink(temp_files().in);
    unlink(temp_files().out);
}

void write_whole(const char *path, const Bytes &b) {
    std::FILE *f = std::fopen(path, "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(b.data(), 1, b.size(), f) == b.size());
    FUZZ_CHECK(std::fclose(f) == 0);
}

Bytes read_whole(const char *path) {
    std::FILE *f = std::fopen(path, "rb");
    FUZZ_CHECK(f != nullptr);
    Bytes b;
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) != 0;) b.insert(b.end(), buf, buf + n);
    FUZZ_CHECK(!std::ferror(f));
    std::fclose(f);
    return b;
}

// process_file on `file` by name, with a second name and the default settings;
// its lines on the standard output go to /dev/null.  Returns the second file.
Bytes run_process_file(const Bytes &file) {
    qrvdemo::ToolSettings &settings = tool_settings();
    TempFiles &t = temp_files();
    write_whole(t.in, file);
    unlink(t.out);  // every run creates the second file
    settings = qrvdemo::ToolSettings{};
    settings.name_count = 2;
    std::strcpy(settings.file1_path, t.in);
    std::strcpy(settings.file2_path, t.out);
    qrvdemo::Run &run = prepare_tool();
    run.input_name = settings.file1_path;

    std::fflush(stdout);
    if (dup2(t.null_fd, STDOUT_FILENO) < 0) std::abort();
    qrvdemo::process_file(run);
    std::fflush(stdout);
    if (dup2(t.stdout_fd, STDOUT_FILENO) < 0) std::abort();

    FUZZ_CHECK(run.input.stream == nullptr && run.output.stream == nullptr);
    FUZZ_CHECK(read_whole(t.in) == file);
    return read_whole(t.out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    InputReader in(data, size);
    const Shape shape = read_shape(in);
    const Bytes payload = in.rest(kMaxData);
    const Bytes file = build_file(shape, payload);

    // What the loop is given: everything after the first four bytes.
    const Bytes stream(file.begin() + std::ptrdiff_t(std::min<size_t>(4, file.size())), file.end());
    const Reading expected = read_stream(stream);
    if (shape.compressed && !shape.cut && !shape.junk) {
        // Whole blocks as the compressor writes them, and whole filler blocks.
        FUZZ_CHECK(!shape.magic || expected.accepted);
    }

    Bytes written;
    const bool accepted = run_loop(file, written, expected.first_block_damaged);
    FUZZ_CHECK(accepted == expected.accepted);
    if (expected.first_block_damaged) {
        FUZZ_CHECK(written.size() >= expected.kept_at_least &&
                   written.size() <= expected.output.size() &&
                   std::equal(written.begin(), written.end(), expected.output.begin()));
    } else {
        FUZZ_CHECK(written == expected.output);
    }

    if (shape.by_name) {
        const bool container =
            file.size() >= 4 && std::memcmp(file.data(), qrvdemo::kContainerMagic, 4) == 0;
        if (container && expected.accepted) {
            FUZZ_CHECK(run_process_file(file) == expected.output);
        } else if (!container) {
            const Bytes made = run_process_file(file);
            FUZZ_CHECK(made.size() >= 4 &&
                       std::memcmp(made.data(), qrvdemo::kContainerMagic, 4) == 0);
            const Reading back = read_stream(Bytes(made.begin() + 4, made.end()));
            FUZZ_CHECK(back.accepted && back.ends == 1);
            FUZZ_CHECK(back.output == file);
            FUZZ_CHECK(prepare_tool().bytes_in == int64_t(file.size()));
            FUZZ_CHECK(prepare_tool().bytes_out == int64_t(made.size() - 4));
        }
        // A container the model refuses would end the program with message 9.
    }
    return 0;
}
