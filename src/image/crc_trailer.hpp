// SPDX-License-Identifier: MIT
// The CRC trailer: the last 4 bytes of a file hold the CRC of the bytes before them (the data
// region). By default the CRC is CRC-32/ISO-HDLC, least significant byte first whatever the
// host's byte order; a run may choose another model and the other byte order.
//
// The command line's words and the code's: -w/--write stamps a trailer (trailer_stamp),
// -c/--check verifies one (trailer_verify), --identify names the models that match one
// (trailer_verify), -s/--show-only shows the CRC of the whole file (file_checksum).
#pragma once

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "engine/crc_model.hpp"

inline constexpr int64_t kTrailerSize = 4;

using TrailerBytes = std::array<uint8_t, static_cast<size_t>(kTrailerSize)>;

enum class ByteOrder { little_endian, big_endian };

// How a run computes and stores its CRC. A CRC of 0 stands for a failure unless
// `zero_is_value`, which runs that choose a model, a byte order or a layout set.
struct TrailerFormat {
    CrcModel model = kDefaultCrcModel;
    ByteOrder order = ByteOrder::little_endian;
    bool zero_is_value = false;
    // The size of the flash slot the trailer ends, when the run names one (--pad-to): a checked
    // file of any other size fails.
    std::optional<int64_t> slot_size;
};

inline uint32_t decode_trailer(const TrailerBytes& bytes,
                               ByteOrder order = ByteOrder::little_endian) {
    const uint32_t little =
        static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
        (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    const uint32_t big = (static_cast<uint32_t>(bytes[0]) << 24) |
                         (static_cast<uint32_t>(bytes[1]) << 16) |
                         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    return order == ByteOrder::little_endian ? little : big;
}

inline TrailerBytes encode_trailer(uint32_t crc, ByteOrder order = ByteOrder::little_endian) {
    const TrailerBytes little = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                 static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    return order == ByteOrder::little_endian
               ? little
               : TrailerBytes{little[3], little[2], little[1], little[0]};
}

inline const char* byte_order_name(ByteOrder order) {
    return order == ByteOrder::little_endian ? "little-endian" : "big-endian";
}

// Whether a file (or, `what` "Image", an image) of `size` bytes can hold a trailer; reports
// it on standard error if not.
inline bool has_room_for_trailer(int64_t size, const char* what = "File") {
    if (size >= kTrailerSize) {
        return true;
    }
    std::fprintf(stderr, "%s size (%" PRId64 " bytes) is less than 4 bytes\n", what, size);
    return false;
}
