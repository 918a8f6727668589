// SPDX-License-Identifier: MIT
// A layout file's fields as plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crc_model.hpp"
#include "field_position.hpp"
#include "image/crc_trailer.hpp"
#include "image/image.hpp"

enum class FieldKind { crc, sum, value, vector_checksum };
enum class Complement { none, ones, twos };
struct SumParams {
    unsigned width = 4;
    unsigned word = 4;
    Complement complement = Complement::none;
};
enum class ValueSource { length, start, end, number };
struct ValueParams {
    ValueSource source = ValueSource::number;
    uint64_t number = 0;
    unsigned width = 4;
};

struct LayoutField {
    std::string name;
    uint64_t line = 0;
    FieldKind kind = FieldKind::crc;
    std::optional<Position> at;
    std::optional<RangeRequest> range;
    ByteOrder order = ByteOrder::little_endian;
    CrcModel crc;
    SumParams sum;
    ValueParams value;
};

inline size_t field_size(const LayoutField& field) {
    switch (field.kind) {
        case FieldKind::crc:
            return crc_field_size(field.crc);
        case FieldKind::sum:
            return field.sum.width;
        case FieldKind::value:
            return field.value.width;
        default:
            return 4;
    }
}

struct Layout {
    std::string path;
    std::optional<ImageFormat> format;
    std::optional<uint8_t> fill;
    std::vector<LayoutField> fields;
};
