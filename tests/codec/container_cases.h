// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// container_cases.h - container files for the container tests: members
// written by the library, joined, cut, followed by junk, and members that no
// writer produces, each with the verdict qrvdemo gives it.
#ifndef QRV_TESTS_CODEC_CONTAINER_CASES_H
#define QRV_TESTS_CODEC_CONTAINER_CASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "qrvlib.h"

namespace qrv_container_test {

// Text that compresses, different for each seed.
inline std::string text(std::size_t n, unsigned seed) {
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i)
        s += "member " + std::to_string(seed) + " line " + std::to_string(i % 61) + ": " +
             std::to_string((i * 2654435761u + seed) % 100000) + "\n";
    s.resize(n);
    return s;
}

// The container of data, with qrvdemo's defaults and blocks of block_size.
inline std::string container(const std::string &data, std::size_t block_size = 0) {
    std::vector<unsigned char> work(qrv_work_area_size());
    std::string file(qrv_compress_bound(data.size(), block_size) + QRV_CONTAINER_MAGIC_SIZE, '\0');
    qrv_parameters p = QRV_PARAMETERS_DEFAULT;
    p.block_size = block_size;
    std::size_t size = 0;
    if (qrv_write_container(data.data(), data.size(), file.data(), file.size(), &size, &p,
                            work.data(), work.size()) != QRV_OK)
        return {};
    file.resize(size);
    return file;
}

// Bits, most significant first, as the stream packs them.
class Bits {
  public:
    Bits &put(unsigned value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            if (used_ % 8 == 0) bytes_.push_back('\0');
            if ((value >> i) & 1u)
                bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (used_ % 8)));
            ++used_;
        }
        return *this;
    }
    Bits &literal(unsigned char c) { return put(0, 1).put(c, 8); }
    // A copy of length 2 (length code 00).
    Bits &copy2(unsigned offset) {
        return offset < 128 ? put(3, 2).put(offset, 7).put(0, 2)
                            : put(2, 2).put(offset, 11).put(0, 2);
    }
    // The end marker and the fill to a byte boundary.
    Bits &end() {
        put(3, 2).put(0, 7);
        used_ = (used_ + 7) / 8 * 8;
        return *this;
    }
    const std::string &bytes() const { return bytes_; }

  private:
    std::string bytes_;
    unsigned used_ = 0;
};

struct ContainerCase {
    std::string name;
    std::string file;
    int verdict;  // qrv_read_container's result, the tool's verdict
};

inline std::vector<ContainerCase> container_cases() {
    const std::string a_data = text(20000, 1);
    const std::string b_data = text(300, 2);
    const std::string a = container(a_data);
    const std::string b = container(b_data);
    const std::string blocks = container(text(5000, 3), 1000);  // five blocks and an empty one
    const std::string magic = QRV_CONTAINER_MAGIC;
    const std::string empty_member = magic + std::string("\xC0\x00", 2);
    // A first block that copies from before the member: "xy", then 2 bytes
    // from 5 back.
    const std::string reaches_back =
        magic + Bits().literal('x').literal('y').copy2(5).literal('z').end().bytes();
    // The same copy in a later block of the member is not checked (qrvdemo
    // checks first blocks only).
    const std::string later_block_reaches_back =
        magic + Bits().literal('x').end().literal('y').copy2(3).end().bytes();
    // A first block whose copies stay inside the member, up to offset 2,047.
    Bits far;
    for (int i = 0; i < 2047; ++i) far.literal(static_cast<unsigned char>(i * 7));
    far.copy2(2047).end();
    const std::string reaches_far = magic + far.bytes();
    // Past 2,047 bytes of output no copy reaches before the member.
    const std::string junk = "junk after the end";
    std::vector<ContainerCase> cases = {
        {"one member", a, QRV_OK},
        {"two members", a + b, QRV_OK},
        {"three members, blocks", b + blocks + a, QRV_OK},
        {"empty member", empty_member, QRV_OK},
        {"empty members joined", empty_member + a + empty_member, QRV_OK},
        {"copies up to 2047 back", reaches_far, QRV_OK},
        {"later block copies from before the member", later_block_reaches_back, QRV_OK},
        {"no data", "", QRV_ERROR_NOT_CONTAINER},
        {"three bytes of magic", "qOr", QRV_ERROR_NOT_CONTAINER},
        {"plain data", a_data, QRV_ERROR_NOT_CONTAINER},
        {"magic in other case", "QORV" + a.substr(4), QRV_ERROR_NOT_CONTAINER},
        {"lone magic", magic, QRV_ERROR_TRUNCATED},
        {"member then lone magic", a + magic, QRV_ERROR_TRUNCATED},
        {"cut in the first block", a.substr(0, a.size() / 2), QRV_ERROR_TRUNCATED},
        {"cut one byte short", a.substr(0, a.size() - 1), QRV_ERROR_TRUNCATED},
        {"second member cut", a + b.substr(0, 40), QRV_ERROR_TRUNCATED},
        {"magic and one byte", magic + "x", QRV_ERROR_TRUNCATED},
        {"cut in a later block", blocks.substr(0, blocks.size() - 5), QRV_ERROR_TRAILING_BYTES},
        {"junk after the end", a + junk, QRV_ERROR_TRAILING_BYTES},
        {"three bytes of magic after the end", a + "qOr", QRV_ERROR_TRAILING_BYTES},
        {"one zero byte after the end", a + std::string(1, '\0'), QRV_ERROR_TRAILING_BYTES},
        {"stray magic between members", a + magic + b, QRV_ERROR_DAMAGED},
        {"magic after the first magic", magic + a, QRV_ERROR_DAMAGED},
        {"first block copies from before the member", reaches_back, QRV_ERROR_DAMAGED},
        {"the same as a second member", a + reaches_back, QRV_ERROR_DAMAGED},
    };
    return cases;
}

}  // namespace qrv_container_test

#endif  // QRV_TESTS_CODEC_CONTAINER_CASES_H
