// SPDX-License-Identifier: MIT
#include "image/srec_reader.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <span>
#include <string>
#include <string_view>

namespace {

// The width of the address field of each record type S0 to S9; 0 for the unused S4.
constexpr std::array<uint32_t, 10> kAddressBytes = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
// The most data bytes a record can hold: its length byte counts address, data and checksum.
constexpr uint32_t kLongestData = 255 - 4 - 1;

// The low byte of the sum, inverted. Bytes 03 00 02 add up to 05, which gives FA.
uint8_t srec_checksum(unsigned sum) {
    return static_cast<uint8_t>(~sum & 0xFFU);
}

// Reads the bytes as one big-endian number: 01 02 gives 0x0102. An empty span gives 0.
uint64_t field_value(std::span<const uint8_t> bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), uint64_t{0},
                           [](uint64_t value, uint8_t byte) { return (value << 8) | byte; });
}

// `line` must not be empty, since its first character is read unchecked. `state` changes only once
// a data record has passed the checks on its length and checksum.
std::string parse_srec(std::string_view line, RecordState& state, TextRecord& record) {
    if (line.front() != 'S') {
        return "a record starts with 'S'";
    }
    // A lone "S" is caught here too; `substr(1, 1)` is then empty rather than out of range.
    if (line.size() < 2 || line[1] < '0' || line[1] > '9' || line[1] == '4') {
        return "unknown record type S" + std::string(line.substr(1, 1));
    }
    const auto type = static_cast<uint32_t>(line[1] - '0');
    std::string error = decode_record_bytes(line, 2, record);
    if (!error.empty()) {
        return error;
    }
    const uint32_t address_bytes = kAddressBytes[type];
    // The length byte must cover at least the address and the checksum. Together with the next
    // check this keeps the address field and the data size below within the decoded bytes.
    if (record.byte_count < 1 || record.bytes[0] < address_bytes + 1) {
        return "too short for an S" + std::to_string(type) + " record";
    }
    // The length byte doesn't count itself, hence the one extra.
    if (record.byte_count != record.bytes[0] + 1U) {
        return "the byte count says " + std::to_string(record.bytes[0]) +
               " bytes follow it, the line holds " + std::to_string(record.byte_count - 1);
    }
    const uint8_t stored = record.bytes[record.byte_count - 1];
    // `record.sum` includes the stored checksum, so it is taken out before the expected one is
    // worked out.
    const uint8_t expected = srec_checksum(record.sum - stored);
    if (stored != expected) {
        return "checksum " + hex_byte(stored) + ", the record's bytes give " + hex_byte(expected);
    }
    const uint64_t address = field_value({record.bytes.data() + 1, address_bytes});
    record.kind = TextRecord::Kind::other;
    switch (type) {
        case 1:
        case 2:
        case 3:
            record.kind = TextRecord::Kind::data;
            record.address = address;
            record.data_index = 1 + address_bytes;
            // Takes off the length byte, the checksum and the address. An S1 record with length
            // 0x13 has 20 bytes in all, which leaves 16 of data; a record with no data gives 0.
            record.data_size = record.byte_count - 2 - address_bytes;
            record.address_bytes = address_bytes;
            // Counts records without data as well, because a later S5 or S6 is compared with this
            // total.
            state.data_records += 1;
            return {};
        case 5:
        case 6:
            // The count sits in the address field, two bytes wide for S5 and three for S6. It
            // covers only the data records before it, so its place in the file matters.
            record.kind = TextRecord::Kind::count;
            record.count = address;
            if (address != state.data_records) {
                return "the count record says " + std::to_string(address) +
                       " data records, the file has " + std::to_string(state.data_records) +
                       " before it";
            }
            return {};
        case 7:
        case 8:
        case 9:
            record.kind = TextRecord::Kind::end;
            return {};
        // Only S0 gets here, as S4 was refused above; it stays `other`.
        default:
            return {};
    }
}

// A new record's address fits the narrowest type the file uses that holds it; a record never
// crosses the end of what that type can address.
uint32_t address_bytes_for(const RecordStyle& style, uint64_t address) {
    // With a style width of 2, address 0x12345 needs 3 bytes. A wider style is kept even for a low
    // address.
    uint32_t width = std::max<uint32_t>(style.address_bytes, 2);
    while (width < 4 && address >> (8 * width) != 0) {
        ++width;
    }
    return width;
}

uint64_t srec_record_limit(const RecordStyle& style, uint64_t address) {
    // Width 2 gives 0x10000. Width 4 gives 2^32, which is why the shift is done in 64 bits.
    return uint64_t{1} << (8 * address_bytes_for(style, address));
}

void format_srec_data(const RecordStyle& style, RecordState& /*state*/, uint64_t address,
                      std::span<const uint8_t> data, std::string& out) {
    const uint32_t width = address_bytes_for(style, address);
    std::array<uint8_t, 1 + 4 + 255> bytes{};
    // Must fit one byte: with the widest address, `kLongestData` gives 4 + 250 + 1 = 255.
    bytes[0] = static_cast<uint8_t>(width + data.size() + 1);
    for (uint32_t i = 0; i < width; ++i) {
        bytes[1 + i] = static_cast<uint8_t>(address >> (8 * (width - 1 - i)));
    }
    std::copy(data.begin(), data.end(), bytes.begin() + 1 + width);
    const std::span<const uint8_t> used(bytes.data(), 1 + width + data.size());
    // The type digit is one less than the address width: 2, 3 and 4 bytes make S1, S2 and S3. The
    // final zero ends the text for the conversion to a string view.
    const std::array<char, 3> mark = {'S', static_cast<char>('0' + width - 1), '\0'};
    append_record_line(out, mark.data(), used, srec_checksum(byte_sum(used)), style);
}

std::string format_srec_count(const RecordStyle& style, uint64_t count) {
    // 0xFFFF still fits an S5; 0x10000 takes an S6.
    const uint32_t width = count <= 0xFFFF ? 2 : 3;
    if (count > 0xFFFFFF) {
        return {};
    }
    std::array<uint8_t, 4> bytes{};
    bytes[0] = static_cast<uint8_t>(width + 1);
    for (uint32_t i = 0; i < width; ++i) {
        bytes[1 + i] = static_cast<uint8_t>(count >> (8 * (width - 1 - i)));
    }
    const std::span<const uint8_t> used(bytes.data(), 1 + width);
    std::string out;
    RecordStyle no_line_end = style;
    // `append_record_line` adds the style's line end, so a copy with an empty one is passed.
    no_line_end.line_end.clear();
    append_record_line(out, width == 2 ? "S5" : "S6", used, srec_checksum(byte_sum(used)),
                       no_line_end);
    return out;
}

// The initialisers are positional and must follow the member order of `RecordSyntax`.
constexpr RecordSyntax kSrecSyntax = {ImageFormat::srec, kLongestData,      parse_srec,
                                      srec_checksum,     srec_record_limit, format_srec_data,
                                      format_srec_count};

}  // namespace

const RecordSyntax& srec_syntax() {
    return kSrecSyntax;
}

ImageLoad load_srec(const char* path, uint8_t fill) {
    return load_text_image(path, kSrecSyntax, fill);
}
