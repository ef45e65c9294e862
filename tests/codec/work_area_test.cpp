// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// What codec_init leaves in the work area, and that it touches nothing beyond it.
#include <gtest/gtest.h>

#include <vector>

#include "qrvlib.h"

extern "C" int qrv_c_caller_compiles(void);
extern "C" int qrv_c_container_round_trip(void);

namespace {

uint16_t le16(const std::vector<uint8_t> &b, size_t off) {
    return uint16_t(b[off] | b[off + 1] << 8);
}

TEST(CodecInit, SetsTablesAndStatesAndZeroesTheRest) {
    // One byte of padding in front proves that an odd address works.
    std::vector<uint8_t> block(CODEC_WORK_AREA_SIZE + 65, 0xA5);
    uint8_t *wa = block.data() + 1;
    codec_init(wa);
    std::vector<uint8_t> w(wa, wa + CODEC_WORK_AREA_SIZE);
    for (size_t i = 0; i < 2048; ++i) {
        ASSERT_EQ(le16(w, 0x1040 + 2 * i), 0xF800) << "chain link " << i;
        ASSERT_EQ(le16(w, 0x2040 + 2 * i), 0xF800) << "hash head " << i;
    }
    for (size_t i = 0; i < 0x808; ++i) ASSERT_EQ(w[i], 0) << "history byte " << i;
    for (size_t i = 0x820; i < 0x1020; ++i) ASSERT_EQ(w[i], 0) << "ring byte " << i;
    EXPECT_EQ(le16(w, 0x3040), 0);  // aging cursor
    EXPECT_EQ(le16(w, 0x3056), 0);  // position
    EXPECT_EQ(w[0x3050], 0);        // no unread bits
    EXPECT_EQ(block[0], 0xA5);
    for (size_t i = 1 + CODEC_WORK_AREA_SIZE; i < block.size(); ++i) ASSERT_EQ(block[i], 0xA5);
}

TEST(CodecInit, HeaderWorksFromC) {
    EXPECT_EQ(qrv_c_caller_compiles(), 1);
    EXPECT_EQ(qrv_c_container_round_trip(), 1);
}

}  // namespace
