// SPDX-License-Identifier: MIT
#include "trailer_verify.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/file_checksum.hpp"
#include "image_run.hpp"
#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

// Reads the stored trailer's `trailer_size` bytes; returns the file's size, or -1 after reporting
// the failure.
int64_t read_stored_trailer(const char* filename, bool verbose, TrailerBytes& crc_bytes,
                            size_t trailer_size) {
    const MeasuredFile measured = open_measured(filename, "rb", "Failed to open file");
    if (!measured.file) {
        return -1;
    }
    FILE* const file = measured.file.get();
    const int64_t file_size = measured.size;
    if (!has_room_for_trailer(file_size, "File", trailer_size)) {
        return -1;
    }
    if (verbose) {
        std::printf("File size: %" PRId64 " bytes\n", file_size);
    }
    if (seek_stream(file, file_size - static_cast<int64_t>(trailer_size), SEEK_SET) != 0) {
        report_system_error("Failed to seek to stored CRC");
        return -1;
    }
    if (std::fread(crc_bytes.data(), 1, trailer_size, file) != trailer_size) {
        std::fputs("Failed to read stored CRC\n", stderr);
        return -1;
    }
    return file_size;
}

// A file checked against a flash slot (--pad-to) must fill it exactly: a shorter one was never
// padded, a longer one does not fit. The verdict of such a file, on standard output.
bool fills_slot(int64_t size, const std::optional<int64_t>& slot_size, const char* what = "File") {
    if (!slot_size || size == *slot_size) {
        return true;
    }
    std::printf("\n\u2717 SIZE MISMATCH: %s is %" PRId64 " bytes, not the %" PRId64
                " bytes of --pad-to\n",
                what, size, *slot_size);
    return false;
}

}  // namespace

std::vector<Candidate> identify_candidates(const IdentifyScope& scope) {
    if (scope.model) {
        return {{crc_model_name(*scope.model), *scope.model}};
    }
    std::vector<Candidate> candidates(kCrcCatalogue.size());
    std::transform(kCrcCatalogue.begin(), kCrcCatalogue.end(), candidates.begin(),
                   [](const NamedCrcModel& entry) {
                       return Candidate{entry.name, entry.model};
                   });
    return candidates;
}

size_t widest_trailer(const std::vector<Candidate>& candidates) {
    size_t widest = 0;
    for (const Candidate& candidate : candidates) {
        widest = std::max(widest, crc_field_size(candidate.model));
    }
    return widest;
}

std::vector<CrcModel> models_of(const std::vector<Candidate>& candidates) {
    std::vector<CrcModel> models(candidates.size());
    std::transform(candidates.begin(), candidates.end(), models.begin(),
                   [](const Candidate& candidate) { return candidate.model; });
    return models;
}

namespace {

// What a narrowed search covered, for its no-match line.
std::string describe_scope(const IdentifyScope& scope) {
    const std::string model = scope.model ? crc_model_name(*scope.model) : "any catalogue model";
    const std::string order = scope.order ? byte_order_name(*scope.order) : "either byte order";
    return model + ", " + order;
}

// The last `size` bytes of `held`, the trailer of a model whose field is that wide.
TrailerBytes last_bytes(std::span<const uint8_t> held, size_t size) {
    TrailerBytes bytes{};
    std::copy(held.end() - static_cast<std::ptrdiff_t>(size), held.end(), bytes.begin());
    return bytes;
}

// Each candidate's stored trailer: the last bytes of those held, as many as its field takes.
std::vector<TrailerBytes> stored_trailers(std::span<const uint8_t> held,
                                          const std::vector<Candidate>& candidates) {
    std::vector<TrailerBytes> stored(candidates.size());
    std::transform(candidates.begin(), candidates.end(), stored.begin(),
                   [&](const Candidate& candidate) {
                       return last_bytes(held, crc_field_size(candidate.model));
                   });
    return stored;
}

}  // namespace

int report_verification(uint32_t stored_crc, uint32_t calculated_crc, const CrcModel& model) {
    const int digits = crc_hex_digits(model);
    std::printf("\n%s Verification:\n", crc_label(model));
    std::printf("Stored CRC     : 0x%0*X (%u)\n", digits, stored_crc, stored_crc);
    std::printf("Calculated CRC : 0x%0*X (%u)\n", digits, calculated_crc, calculated_crc);
    if (stored_crc == calculated_crc) {
        std::printf("\n\u2713 VERIFIED: CRC matches! File integrity check passed.\n");
        return 0;
    }
    std::printf("\n\u2717 MISMATCH: File is corrupted or CRC was not written correctly!\n");
    std::printf("  Difference: 0x%0*X\n", digits, stored_crc ^ calculated_crc);
    return 1;
}

int report_identification(const char* holder, std::span<const uint8_t> shown,
                          const std::vector<Candidate>& candidates,
                          const std::vector<uint32_t>& calculated,
                          const std::vector<TrailerBytes>& stored, const IdentifyScope& scope) {
    std::printf("\nStored %s :", holder);
    for (const uint8_t byte : shown) {
        std::printf(" %02X", byte);
    }
    std::printf("\n\n");
    bool matched = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const CrcModel& model = candidates[i].model;
        for (const ByteOrder order : {ByteOrder::little_endian, ByteOrder::big_endian}) {
            if ((!scope.order || order == *scope.order) &&
                decode_trailer(stored[i], order, crc_field_size(model)) == calculated[i]) {
                // Any 2 bytes match a given 16-bit CRC once in 65,536: worth saying.
                std::printf(
                    "\u2713 %s, %s, %u-bit%s\n", candidates[i].name.c_str(), byte_order_name(order),
                    model.width,
                    model.width == 16 ? " (weak: 1 in 65,536 files matches by chance)" : "");
                matched = true;
            }
        }
    }
    if (!matched) {
        if (scope.model || scope.order) {
            std::printf("\u2717 No match for %s\n", describe_scope(scope).c_str());
        } else {
            std::printf("\u2717 No CRC model in the catalogue matches the trailer\n");
        }
        return 1;
    }
    return 0;
}

int verify_crc32(const char* filename, bool verbose, const TrailerFormat& format) {
    TrailerBytes crc_bytes{};
    const int64_t file_size =
        read_stored_trailer(filename, verbose, crc_bytes, crc_field_size(format.model));
    if (file_size < 0) {
        return -1;
    }
    if (!fills_slot(file_size, format.slot_size)) {
        return 1;
    }
    const uint32_t stored_crc =
        decode_trailer(crc_bytes, format.order, crc_field_size(format.model));
    const std::optional<uint32_t> calculated =
        file_crc_without_trailer(filename, verbose, format.model);
    if (!calculated || (*calculated == 0 && !format.zero_is_value)) {
        std::fputs("Failed to calculate CRC\n", stderr);
        return -1;
    }
    return report_verification(stored_crc, *calculated, format.model);
}

int identify_trailer(const char* filename, bool verbose, const IdentifyScope& scope) {
    const std::vector<Candidate> candidates = identify_candidates(scope);
    const size_t widest = widest_trailer(candidates);
    TrailerBytes crc_bytes{};
    // The size lines come once, from the pass over the data.
    const int64_t file_size = read_stored_trailer(filename, false, crc_bytes, widest);
    if (file_size < 0) {
        return -1;
    }
    if (!fills_slot(file_size, scope.slot_size)) {
        return 1;
    }
    const std::optional<std::vector<uint32_t>> calculated =
        file_crcs_without_trailer(filename, verbose, models_of(candidates), widest);
    if (!calculated) {
        std::fputs("Failed to calculate CRC\n", stderr);
        return -1;
    }
    return report_identification("trailer", {crc_bytes.data(), widest}, candidates, *calculated,
                                 stored_trailers({crc_bytes.data(), widest}, candidates), scope);
}

namespace {

// Loads an image to check and reads its last `held` bytes and, in one pass, the CRC under each
// model of all but its own trailer. Returns 0, or the status to end on: -1 after a failure
// (reported), 1 for an image that does not fill the slot.
int read_image_to_check(const ImageSource& source, bool verbose,
                        const std::optional<int64_t>& slot_size, std::span<const CrcModel> models,
                        size_t held, TrailerBytes& stored, std::vector<uint32_t>& calculated) {
    const std::optional<StreamedCrcs> streamed = load_with_crcs(source, verbose, held, models);
    if (!streamed) {
        std::fputs("Failed to calculate CRC\n", stderr);
        return -1;
    }
    if (!fills_slot(static_cast<int64_t>(image_size(streamed->image)), slot_size, "Image")) {
        return 1;
    }
    std::copy(streamed->held.begin(), streamed->held.end(), stored.begin());
    calculated = streamed->crcs;
    return 0;
}

}  // namespace

int verify_image_crc32(const ImageSource& source, bool verbose, const TrailerFormat& format) {
    TrailerBytes stored{};
    std::vector<uint32_t> calculated;
    const size_t size = crc_field_size(format.model);
    const int status = read_image_to_check(source, verbose, format.slot_size, {&format.model, 1},
                                           size, stored, calculated);
    return status != 0 ? status
                       : report_verification(decode_trailer(stored, format.order, size),
                                             calculated[0], format.model);
}

int identify_image_trailer(const ImageSource& source, bool verbose, const IdentifyScope& scope) {
    const std::vector<Candidate> candidates = identify_candidates(scope);
    const size_t widest = widest_trailer(candidates);
    TrailerBytes stored{};
    std::vector<uint32_t> calculated;
    const int status = read_image_to_check(source, verbose, scope.slot_size, models_of(candidates),
                                           widest, stored, calculated);
    const std::span<const uint8_t> held(stored.data(), widest);
    return status != 0 ? status
                       : report_identification("trailer", held, candidates, calculated,
                                               stored_trailers(held, candidates), scope);
}
