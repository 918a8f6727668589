// SPDX-License-Identifier: MIT
#include "image/ihex_reader.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace {

// Parses and writes Intel HEX records for the shared text-image code, which reaches these
// functions through one RecordSyntax table. Parsing checks a line's form, length and checksum,
// then either yields data at a full address or updates the upper address held in RecordState.
// Writing uses the same state: an address record is put out only when the current upper address
// does not cover the data. Lines must therefore be handled in file order with one state.
constexpr uint64_t kSegmentSize = 0x10000;

enum RecordType : uint8_t {
    kData = 0x00,
    kEnd = 0x01,
    kExtendedSegment = 0x02,
    kStartSegment = 0x03,
    kExtendedLinear = 0x04,
    kStartLinear = 0x05,
};

uint8_t ihex_checksum(unsigned sum) {
    return static_cast<uint8_t>(0x100U - (sum & 0xFFU));
}

// Returns an empty string on success. The line must not be empty, since its first character is
// read unchecked.
std::string parse_ihex(std::string_view line, RecordState& state, TextRecord& record) {
    if (line.front() != ':') {
        return "a record starts with ':'";
    }
    std::string error = decode_record_bytes(line, 1, record);
    if (!error.empty()) {
        return error;
    }
    // The count, two address bytes, the type and the checksum make five bytes even without data.
    if (record.byte_count < 5) {
        return "too short for a record";
    }
    const uint8_t length = record.bytes[0];
    if (record.byte_count != length + 5U) {
        return "the byte count says " + std::to_string(length) + " data bytes, the line holds " +
               std::to_string(record.byte_count - 5);
    }
    const uint8_t stored = record.bytes[record.byte_count - 1];
    // The sum includes the stored checksum, so that is taken out first: 02 00 00 04 08 00 sums to
    // 0x0E and needs 0xF2.
    const uint8_t expected = ihex_checksum(record.sum - stored);
    if (stored != expected) {
        return "checksum " + hex_byte(stored) + ", the record's bytes give " + hex_byte(expected);
    }
    const uint64_t offset = (uint64_t{record.bytes[1]} << 8) | record.bytes[2];
    const uint8_t type = record.bytes[3];
    // Meaningful only for the two-byte address records, whose length is checked in the switch
    // below.
    const uint64_t value = (uint64_t{record.bytes[4]} << 8) | record.bytes[5];
    const auto expect_length = [&](unsigned wanted) -> std::string {
        if (length == wanted) {
            return {};
        }
        return "a type " + hex_byte(type) + " record holds " + std::to_string(wanted) +
               " bytes, not " + std::to_string(length);
    };
    record.kind = TextRecord::Kind::other;
    switch (type) {
        case kData:
            record.kind = TextRecord::Kind::data;
            record.address = state.upper + offset;
            record.data_index = 4;
            record.data_size = length;
            record.address_bytes = 2;
            return {};
        case kEnd:
            record.kind = TextRecord::Kind::end;
            return expect_length(0);
        case kExtendedSegment:
            // A segment counts 16-byte units: 0x1000 gives 0x10000. The linear form below supplies
            // the upper 16 bits: 0x0801 gives 0x08010000.
            state.upper = value << 4;
            state.segment_addressing = true;
            return expect_length(2);
        case kExtendedLinear:
            state.upper = value << 16;
            state.segment_addressing = false;
            return expect_length(2);
        case kStartSegment:
        case kStartLinear:
            return expect_length(4);
        default:
            return "unknown record type " + hex_byte(type);
    }
}

// A new record never crosses a 64 KiB boundary, so that one extended address covers it.
uint64_t ihex_record_limit(const RecordStyle& /*style*/, uint64_t address) {
    // The limit is exclusive: 0x1FFFF gives 0x20000, and 0x20000 itself gives 0x30000.
    return (address / kSegmentSize + 1) * kSegmentSize;
}

// Takes at most 255 bytes that do not cross a 64 KiB boundary, as ihex_record_limit ensures; one
// base must serve them all.
void format_ihex_data(const RecordStyle& style, RecordState& state, uint64_t address,
                      std::span<const uint8_t> data, std::string& out) {
    if (address < state.upper || address + data.size() > state.upper + kSegmentSize) {
        const uint64_t base = address & ~(kSegmentSize - 1);
        // Segment addressing reaches the first MiB only.
        const bool segment = style.segment_addressing && base < (kSegmentSize << 4);
        const uint64_t value = segment ? base >> 4 : base >> 16;
        const std::array<uint8_t, 6> bytes = {2,
                                              0,
                                              0,
                                              segment ? kExtendedSegment : kExtendedLinear,
                                              static_cast<uint8_t>(value >> 8),
                                              static_cast<uint8_t>(value)};
        append_record_line(out, ":", bytes, ihex_checksum(byte_sum(bytes)), style);
        state.upper = base;
    }
    std::array<uint8_t, 4 + 255> bytes{};
    // Subtracts the base in force instead of masking the address, because a segment base need not
    // be a multiple of 64 KiB.
    const uint64_t offset = address - state.upper;
    bytes[0] = static_cast<uint8_t>(data.size());
    bytes[1] = static_cast<uint8_t>(offset >> 8);
    bytes[2] = static_cast<uint8_t>(offset);
    bytes[3] = kData;
    std::copy(data.begin(), data.end(), bytes.begin() + 4);
    const std::span<const uint8_t> used(bytes.data(), 4 + data.size());
    append_record_line(out, ":", used, ihex_checksum(byte_sum(used)), style);
}

// Intel HEX has no record that counts records, so this adds no text.
std::string no_count_record(const RecordStyle& /*style*/, uint64_t /*count*/) {
    return {};
}

// 255 is the most data a one-byte count can state, and what the buffer in format_ihex_data has
// room for.
constexpr RecordSyntax kIhexSyntax = {
    ImageFormat::ihex, 255, parse_ihex, ihex_checksum, ihex_record_limit, format_ihex_data,
    no_count_record};

}  // namespace

const RecordSyntax& ihex_syntax() {
    return kIhexSyntax;
}

ImageLoad load_ihex(const char* path, uint8_t fill) {
    return load_text_image(path, kIhexSyntax, fill);
}
