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
#include <span>

#include "engine/crc_model.hpp"

inline constexpr size_t kCrc32Bytes = 4;

// A stored CRC's bytes, room for the widest: a CRC-16 uses the first 2.
using TrailerBytes = std::array<uint8_t, kCrc32Bytes>;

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

// The unsigned number stored in `bytes` (at most 8) in `order`.
inline uint64_t decode_number(std::span<const uint8_t> bytes, ByteOrder order) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const size_t weight = order == ByteOrder::little_endian ? i : bytes.size() - 1 - i;
        value |= static_cast<uint64_t>(bytes[i]) << (8 * weight);
    }
    return value;
}

// Stores `value` in `bytes` (at most 8) in `order`, its bits above them left out.
inline void encode_number(uint64_t value, ByteOrder order, std::span<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const size_t weight = order == ByteOrder::little_endian ? i : bytes.size() - 1 - i;
        bytes[i] = static_cast<uint8_t>(value >> (8 * weight));
    }
}

// The CRC stored in the first `size` bytes (4, or 2 for a CRC-16) of `bytes`.
inline uint32_t decode_trailer(const TrailerBytes& bytes,
                               ByteOrder order = ByteOrder::little_endian,
                               size_t size = kCrc32Bytes) {
    return static_cast<uint32_t>(decode_number({bytes.data(), size}, order));
}

// The bytes that store `crc` in a field of `size` bytes: the first `size` of the result.
inline TrailerBytes encode_trailer(uint32_t crc, ByteOrder order = ByteOrder::little_endian,
                                   size_t size = kCrc32Bytes) {
    TrailerBytes bytes{};
    encode_number(crc, order, {bytes.data(), size});
    return bytes;
}

inline const char* byte_order_name(ByteOrder order) {
    return order == ByteOrder::little_endian ? "little-endian" : "big-endian";
}

// Whether a file (or, `what` "Image", an image) of `length` bytes can hold a trailer of
// `trailer_size` bytes; reports it on standard error if not.
inline bool has_room_for_trailer(int64_t length, const char* what = "File",
                                 size_t trailer_size = kCrc32Bytes) {
    if (length >= static_cast<int64_t>(trailer_size)) {
        return true;
    }
    std::fprintf(stderr, "%s size (%" PRId64 " bytes) is less than %zu bytes\n", what, length,
                 trailer_size);
    return false;
}

// How messages name a model's CRC ("CRC32", "CRC16") and how many hex digits show its value.
inline const char* crc_label(const CrcModel& model) {
    return model.width == 16 ? "CRC16" : "CRC32";
}

inline int crc_hex_digits(const CrcModel& model) {
    return static_cast<int>(model.width / 4);
}
