// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The container in the library: telling one from other data, writing one,
// reading one or several joined in one call and through the resumable
// reader under random cuts of source and room, and the reader over a bare
// stream against qrv_decompress_buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "container_cases.h"
#include "guarded_buffer.h"
#include "qrvlib.h"

namespace {

using qrv_container_test::Bits;
using qrv_container_test::container;
using qrv_container_test::container_cases;
using qrv_container_test::text;

// One read's verdict and the bytes it delivered, in the same form from both helpers so that the
// tests can compare them. The 1 is only a starting value: both helpers overwrite it with what the
// library returns.
struct Restored {
    int result = 1;
    std::string output;
};

// Reads the file in one call. The output is cut to the reported size whatever the result, so after
// damage or truncation the caller sees the bytes delivered before the fault. The room has to be
// ample: when it is too small the reported size is the size needed, as ReadIntoShortRoom shows,
// and the resize would then pad with zeros. A file of 2,000 bytes gets 108,000 bytes of room.
Restored read_whole(const std::string &file) {
    std::vector<unsigned char> work(qrv_work_area_size());
    Restored r;
    r.output.assign(4 * file.size() + 100000, '\0');
    std::size_t size = 0;
    r.result = qrv_read_container(file.data(), file.size(), r.output.data(), r.output.size(), &size,
                                  work.data(), work.size());
    r.output.resize(size);
    return r;
}

// The reader fed in random pieces (0 to 6 bytes) with random room (0 to 4
// bytes), end_of_input once the source is used up.
Restored read_in_pieces(const std::string &file, int kind, unsigned seed) {
    std::vector<unsigned char> work(qrv_work_area_size());
    qrv_reader reader;
    Restored r;
    // qrv_read is not handed the work area, so the vector given here has to live as long as the
    // reader does.
    r.result = qrv_reader_init(&reader, kind, work.data(), work.size());
    if (r.result != QRV_OK) return r;
    std::mt19937 rng(seed);
    std::size_t at = 0;
    std::size_t piece_end = 0;
    // The cap turns a reader that makes no progress into a test failure instead of a hang. It is
    // set high because a draw can give an empty piece and no room, a call that may move nothing.
    for (int calls = 0; calls < 10000000; ++calls) {
        // A new piece is drawn only when the last one is used up; what a call leaves unread is
        // offered again. At byte 10 of 12, a draw of 5 is held to the file's end, so the piece is
        // 2 bytes long.
        if (at == piece_end) piece_end = std::min(file.size(), at + rng() % 7);
        unsigned char room[4];
        const std::size_t room_size = rng() % 5;
        // 99 is more than the largest piece (6) and the largest room (4), so a call that leaves a
        // count unset fails the checks below.
        std::size_t used = 99;
        std::size_t made = 99;
        // Set as soon as the piece touches the end of the file, even while its bytes are still
        // unread, and it stays set on later calls. An empty file has it set from the first call.
        const int end = piece_end == file.size() ? 1 : 0;
        r.result =
            qrv_read(&reader, file.data() + at, piece_end - at, &used, room, room_size, &made, end);
        EXPECT_LE(used, piece_end - at);
        EXPECT_LE(made, room_size);
        at += used;
        r.output.append(reinterpret_cast<const char *>(room), made);
        if (r.result == QRV_NEED_INPUT) {
            // Asking for input is right only when the whole piece was taken and more may follow.
            // With end set there is nothing left to give, so the reader must come to a verdict
            // instead.
            EXPECT_EQ(at, piece_end);
            EXPECT_EQ(end, 0);
        } else if (r.result != QRV_NEED_OUTPUT) {
            // A finished reader keeps its result.
            EXPECT_EQ(qrv_read(&reader, nullptr, 0, &used, room, sizeof room, &made, 1), r.result);
            EXPECT_EQ(made, 0u);
            return r;
        }
    }
    ADD_FAILURE() << "the reader never finished";
    return r;
}

TEST(Container, MagicAndIsContainer) {
    EXPECT_EQ(std::string(QRV_CONTAINER_MAGIC), "qOrV");
    EXPECT_EQ(QRV_CONTAINER_MAGIC_SIZE, 4);
    struct Case {
        std::string data;
        int want;
    };
    const Case cases[] = {
        {"qOrV", 1}, {"qOrV\xC0", 1}, {"qOr", 0}, {"", 0}, {"QORV", 0}, {"qorv", 0}, {"xqOrV", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(qrv_is_container(c.data.data(), c.data.size()), c.want);
    // A length of 4 would be enough for the magic, so it is the null pointer that has to give 0.
    EXPECT_EQ(qrv_is_container(nullptr, 4), 0);
}

TEST(Container, WriteIsMagicThenStream) {
    const std::string data = text(30000, 9);
    std::vector<unsigned char> work(qrv_work_area_size());
    for (std::size_t block_size : {std::size_t{0}, std::size_t{7000}}) {
        for (unsigned level : {0u, 4u, 7u, 200u}) {
            qrv_parameters p = QRV_PARAMETERS_DEFAULT;
            p.level = level;
            p.block_size = block_size;
            std::string stream(qrv_compress_bound(data.size(), block_size), '\0');
            std::size_t stream_size = 0;
            ASSERT_EQ(
                qrv_compress_with_parameters(data.data(), data.size(), stream.data(), stream.size(),
                                             &stream_size, &p, work.data(), work.size()),
                QRV_OK);
            stream.resize(stream_size);
            // The room is exactly the magic and the stream, so the writer must succeed without a
            // spare byte, although callers usually size the room by qrv_compress_bound.
            std::string file(stream.size() + 4, '\0');
            std::size_t size = 0;
            ASSERT_EQ(qrv_write_container(data.data(), data.size(), file.data(), file.size(), &size,
                                          &p, work.data(), work.size()),
                      QRV_OK);
            EXPECT_EQ(size, stream.size() + 4);
            EXPECT_TRUE(file == "qOrV" + stream) << level << " " << block_size;
            // Short room: the size needed, and nothing past the capacity.
            for (std::size_t capacity :
                 {std::size_t{0}, std::size_t{3}, std::size_t{4}, size - 1}) {
                // The capacities stop before the magic, inside it, just after it and one byte
                // short of the end; each must report the same full size.
                qrv::test::GuardedBuffer room(capacity);
                std::size_t needed = 0;
                EXPECT_EQ(qrv_write_container(data.data(), data.size(), room.data(), capacity,
                                              &needed, &p, work.data(), work.size()),
                          QRV_ERROR_OUTPUT_TOO_SMALL);
                EXPECT_EQ(needed, size);
            }
        }
    }
    qrv_parameters keep = QRV_PARAMETERS_DEFAULT;
    keep.keep_history = 1;
    std::string file(qrv_compress_bound(data.size(), 0) + 4, '\0');
    // The 99 shows that a refused call sets the size to 0 and does not leave the old value.
    std::size_t size = 99;
    EXPECT_EQ(qrv_write_container(data.data(), data.size(), file.data(), file.size(), &size, &keep,
                                  work.data(), work.size()),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(size, 0u);
    // The null parameters are not what is refused here; the verdict must name the work area of 100
    // bytes.
    EXPECT_EQ(qrv_write_container(data.data(), data.size(), file.data(), file.size(), &size,
                                  nullptr, work.data(), 100),
              QRV_ERROR_WORK_AREA_TOO_SMALL);
}

// Every case in one call and in pieces: the same verdict and output.  For a
// whole container the output is the members' data one after another.
TEST(Container, ReadVerdicts) {
    for (const auto &c : container_cases()) {
        SCOPED_TRACE(c.name);
        const Restored whole = read_whole(c.file);
        EXPECT_EQ(whole.result, c.verdict) << qrv_error_text(whole.result);
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const Restored pieces = read_in_pieces(c.file, QRV_READ_CONTAINER, seed);
            // Pieces are held to the one-call result, for failures too: the bytes delivered before
            // a fault must not depend on where the cuts fall.
            EXPECT_EQ(pieces.result, whole.result);
            EXPECT_TRUE(pieces.output == whole.output)
                << pieces.output.size() << " vs " << whole.output.size();
        }
    }
}

TEST(Container, ReadOutput) {
    const std::string a = text(20000, 1);
    const std::string b = text(300, 2);
    const std::string c = text(5000, 3);
    const std::string magic = QRV_CONTAINER_MAGIC;
    EXPECT_TRUE(read_whole(container(a) + container(b)).output == a + b);
    EXPECT_TRUE(read_whole(container(b) + container(c, 1000) + container(a)).output == b + c + a);
    // Damage: the output ends before the fault.
    EXPECT_TRUE(read_whole(container(a) + magic + container(b)).output == a);
    // Decoded as stream bits, the second magic would begin with 0 and 11100010, a literal, and
    // give one byte. The test demands no output at all.
    EXPECT_TRUE(read_whole(magic + container(a)).output.empty());
    // The copy goes 5 back with only 2 bytes written in its member. The 300 bytes of the member
    // before it do not count: the limit is the member's start, not the start of the output.
    const std::string reaches_back =
        magic + Bits().literal('x').literal('y').copy2(5).end().bytes();
    EXPECT_TRUE(read_whole(container(b) + reaches_back).output == b + "xy");
    // A cut member keeps what its bits decode to.
    const std::string cut = container(a).substr(0, 2000);
    const Restored r = read_whole(cut);
    EXPECT_EQ(r.result, QRV_ERROR_TRUNCATED);
    // Without a lower bound, an empty output would pass the prefix check that follows.
    EXPECT_GT(r.output.size(), 2000u);
    EXPECT_TRUE(a.compare(0, r.output.size(), r.output) == 0);
}

TEST(Container, ReadIntoShortRoom) {
    const std::string data = text(20000, 4);
    // The members hold 20,000 and 77 bytes, 20,077 together. The capacities include one byte short
    // of the first member and one short of the total, and each call must still report 20,077, so a
    // caller can allocate that and call again.
    const std::string file = container(data) + container(data.substr(0, 77));
    std::vector<unsigned char> work(qrv_work_area_size());
    for (std::size_t capacity :
         {std::size_t{0}, std::size_t{1}, std::size_t{19999}, std::size_t{20076}}) {
        qrv::test::GuardedBuffer room(capacity);
        std::size_t size = 0;
        EXPECT_EQ(qrv_read_container(file.data(), file.size(), room.data(), capacity, &size,
                                     work.data(), work.size()),
                  QRV_ERROR_OUTPUT_TOO_SMALL);
        EXPECT_EQ(size, 20077u);
    }
    qrv::test::GuardedBuffer room(20077);
    std::size_t size = 0;
    EXPECT_EQ(qrv_read_container(file.data(), file.size(), room.data(), room.size(), &size,
                                 work.data(), work.size()),
              QRV_OK);
    EXPECT_EQ(std::memcmp(room.data(), data.data(), 20000), 0);
    EXPECT_EQ(qrv_read_container(file.data(), file.size(), room.data(), room.size(), &size,
                                 work.data(), work.size() - 1),
              QRV_ERROR_WORK_AREA_TOO_SMALL);
}

// Over a bare stream the reader gives qrv_decompress_buffer's verdicts and,
// for a whole stream, its output, under any cuts.
TEST(StreamReader, AgreesWithDecompressBuffer) {
    const std::string data = text(12000, 5);
    // Dropping the 4 bytes of magic leaves the bare stream.
    const std::string one = container(data).substr(4);
    const std::string blocks = container(data, 2500).substr(4);
    const std::vector<std::string> streams = {
        one,
        blocks,
        one + blocks,
        one.substr(0, 700),
        blocks.substr(0, blocks.size() - 3),
        one + "x",
        "",
        std::string("\xC0\x00", 2),
        "qOrV",
    };
    std::vector<unsigned char> work(qrv_work_area_size());
    for (const std::string &s : streams) {
        std::string out(100000, '\0');
        std::size_t size = 0;
        const int want =
            qrv_decompress_buffer(s.data(), s.size(), out.data(), out.size(), &size, work.data());
        out.resize(size);
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const Restored got = read_in_pieces(s, QRV_READ_STREAM, seed);
            EXPECT_EQ(got.result, want) << s.size();
            // Equality is asked only of a whole stream. After a fault the reader may already have
            // delivered part of a broken block, which the one-call function's size leaves out, so
            // there only the beginning has to match.
            if (want == QRV_OK) {
                EXPECT_TRUE(got.output == out);
            }
            // The output it delivers begins with the whole blocks' output.
            EXPECT_TRUE(got.output.compare(0, out.size(), out) == 0);
        }
    }
}

TEST(StreamReader, RefusesBadArguments) {
    std::vector<unsigned char> work(qrv_work_area_size());
    qrv_reader reader;
    EXPECT_EQ(qrv_reader_init(&reader, 2, work.data(), work.size()), QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_reader_init(nullptr, QRV_READ_STREAM, work.data(), work.size()),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_reader_init(&reader, QRV_READ_STREAM, work.data(), work.size() - 1),
              QRV_ERROR_WORK_AREA_TOO_SMALL);
    // The refused calls that follow must leave this reader usable, since the same one then reads a
    // container to its end.
    ASSERT_EQ(qrv_reader_init(&reader, QRV_READ_CONTAINER, work.data(), work.size()), QRV_OK);
    std::size_t used = 0;
    std::size_t made = 0;
    unsigned char room[8];
    EXPECT_EQ(qrv_read(&reader, nullptr, 5, &used, room, sizeof room, &made, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qrv_read(&reader, "qOrV", 4, nullptr, room, sizeof room, &made, 0),
              QRV_ERROR_INVALID_ARGUMENT);
    // Three bytes wait for the fourth.
    EXPECT_EQ(qrv_read(&reader, "qOr", 3, &used, room, sizeof room, &made, 0), QRV_NEED_INPUT);
    EXPECT_EQ(used, 3u);
    // The V completes the magic held from the last call. C0 00 is the end marker, bits 11 and
    // seven zeros, filled to two bytes, so the member is empty. The count is for this call alone:
    // 3, not 6.
    EXPECT_EQ(qrv_read(&reader, "V\xC0\x00", 3, &used, room, sizeof room, &made, 1), QRV_OK);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(made, 0u);
}

}  // namespace
