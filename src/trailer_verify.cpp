// SPDX-License-Identifier: MIT
#include "trailer_verify.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "image/file_checksum.hpp"
#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

// Reads the stored trailer's bytes; returns false after reporting the failure.
bool read_stored_trailer(const char* filename, bool verbose, TrailerBytes& crc_bytes) {
    const MeasuredFile measured = open_measured(filename, "rb", "Failed to open file");
    if (!measured.file) {
        return false;
    }
    FILE* const file = measured.file.get();
    const int64_t file_size = measured.size;
    if (!has_room_for_trailer(file_size)) {
        return false;
    }
    if (verbose) {
        std::printf("File size: %" PRId64 " bytes\n", file_size);
    }
    if (seek_stream(file, file_size - kTrailerSize, SEEK_SET) != 0) {
        report_system_error("Failed to seek to stored CRC");
        return false;
    }
    if (std::fread(crc_bytes.data(), 1, crc_bytes.size(), file) != crc_bytes.size()) {
        std::fputs("Failed to read stored CRC\n", stderr);
        return false;
    }
    return true;
}

}  // namespace

int verify_crc32(const char* filename, bool verbose, const TrailerFormat& format) {
    TrailerBytes crc_bytes{};
    if (!read_stored_trailer(filename, verbose, crc_bytes)) {
        return -1;
    }
    const uint32_t stored_crc = decode_trailer(crc_bytes, format.order);
    const std::optional<uint32_t> calculated =
        file_crc_without_last4(filename, verbose, format.model);
    if (!calculated || (*calculated == 0 && !format.zero_is_value)) {
        std::fputs("Failed to calculate CRC\n", stderr);
        return -1;
    }
    const uint32_t calculated_crc = *calculated;
    std::printf("\nCRC32 Verification:\n");
    std::printf("Stored CRC     : 0x%08X (%u)\n", stored_crc, stored_crc);
    std::printf("Calculated CRC : 0x%08X (%u)\n", calculated_crc, calculated_crc);
    if (stored_crc == calculated_crc) {
        std::printf("\n\u2713 VERIFIED: CRC matches! File integrity check passed.\n");
        return 0;
    }
    std::printf("\n\u2717 MISMATCH: File is corrupted or CRC was not written correctly!\n");
    std::printf("  Difference: 0x%08X\n", stored_crc ^ calculated_crc);
    return 1;
}

int identify_trailer(const char* filename, bool verbose) {
    TrailerBytes crc_bytes{};
    // The size lines come once, from the pass over the data.
    if (!read_stored_trailer(filename, false, crc_bytes)) {
        return -1;
    }
    std::vector<CrcModel> models(kCrcCatalogue.size());
    std::transform(kCrcCatalogue.begin(), kCrcCatalogue.end(), models.begin(),
                   [](const NamedCrcModel& entry) { return entry.model; });
    const std::optional<std::vector<uint32_t>> calculated =
        file_crcs_without_last4(filename, verbose, models);
    if (!calculated) {
        std::fputs("Failed to calculate CRC\n", stderr);
        return -1;
    }
    std::printf("\nStored trailer : %02X %02X %02X %02X\n", crc_bytes[0], crc_bytes[1],
                crc_bytes[2], crc_bytes[3]);
    std::printf("\n");
    bool matched = false;
    for (size_t i = 0; i < kCrcCatalogue.size(); ++i) {
        for (const ByteOrder order : {ByteOrder::little_endian, ByteOrder::big_endian}) {
            if (decode_trailer(crc_bytes, order) == (*calculated)[i]) {
                std::printf("\u2713 %s, %s\n", kCrcCatalogue[i].name, byte_order_name(order));
                matched = true;
            }
        }
    }
    if (!matched) {
        std::printf("\u2717 No CRC model in the catalogue matches the trailer\n");
        return 1;
    }
    return 0;
}
