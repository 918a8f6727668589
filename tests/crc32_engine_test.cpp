#include <gtest/gtest.h>

#include <algorithm>

#include "crc32_engine.hpp"
#include "crc32_kernels.hpp"
#include "temp_dir.hpp"

namespace {

// Bit at a time, straight from the polynomial: shares nothing with the table code.
uint32_t bitwise_crc32(const uint8_t* data, size_t len) {
    uint32_t crc = 0xFFFFFFFFU;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

TEST(Crc32Table, MatchesPublishedEntries) {
    EXPECT_EQ(crc32_table[0], 0x00000000U);
    EXPECT_EQ(crc32_table[1], 0x77073096U);
    EXPECT_EQ(crc32_table[2], 0xEE0E612CU);
    EXPECT_EQ(crc32_table[3], 0x990951BAU);
    EXPECT_EQ(crc32_table[255], 0x2D02EF8DU);
}

TEST(CalculateCrc32, CheckValues) {
    const Bytes digits = bytes_of("123456789");
    EXPECT_EQ(calculate_crc32(digits.data(), 9), 0xCBF43926U);
    const uint8_t zero = 0;
    EXPECT_EQ(calculate_crc32(&zero, 1), 0xD202EF8DU);
    EXPECT_EQ(calculate_crc32(nullptr, 0), 0U);
}

TEST(CalculateCrc32, AgreesWithBitwiseReferenceWholeAndChunked) {
    const Bytes data = random_bytes(70000, 1);
    for (size_t len : {1U, 2U, 3U, 7U, 8U, 15U, 16U, 63U, 64U, 65U, 255U, 256U, 1000U, 4096U,
                       65535U, 70000U}) {
        const uint32_t expected = bitwise_crc32(data.data(), len);
        EXPECT_EQ(calculate_crc32(data.data(), static_cast<uint32_t>(len)), expected) << len;
        // Fed in uneven pieces, the streaming form gives the same result.
        uint32_t crc = 0;
        size_t pos = 0;
        for (size_t piece = 1; pos < len; piece = piece * 3 + 1) {
            const size_t n = std::min(piece, len - pos);
            crc = crc32_update(crc, {data.data() + pos, n});
            pos += n;
        }
        EXPECT_EQ(crc, expected) << len;
    }
}

}  // namespace
