// SPDX-License-Identifier: MIT
#include "image_run.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "image/file_checksum.hpp"

namespace {

// Turns a structured image's loads and CRC passes into results or a reported failure: errors and
// warnings go to standard error, the verbose description to standard output, and a failed call
// gives an empty optional. The streaming path feeds the CRCs while the load runs, then extends
// them from the held-back bytes before their values are read. The range path instead makes one
// pass over an image that is already loaded.
void report_error(const std::string& error) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
}

// The reports of a load: its error, or its warning and, with `verbose`, the image's line.
bool report_load(const ImageLoad& load, bool verbose) {
    if (!load.error.empty()) {
        report_error(load.error);
        return false;
    }
    if (!load.image.warning.empty()) {
        std::fprintf(stderr, "Warning: %s\n", load.image.warning.c_str());
    }
    if (verbose) {
        std::printf("%s\n", describe_image(load.image).c_str());
    }
    return true;
}

}  // namespace

std::optional<Image> load_for_run(const ImageSource& source, bool verbose) {
    ImageLoad load = load_image(source.filename, source.format, source.fill);
    if (!report_load(load, verbose)) {
        return std::nullopt;
    }
    return std::move(load.image);
}

std::optional<StreamedCrcs> load_with_crcs(const ImageSource& source, bool verbose,
                                           size_t held_back, std::span<const CrcModel> models) {
    CrcSet crcs = start_crcs(models);
    // The load calls the first function with each run of bytes and the second to begin again, so
    // the CRCs must not keep anything taken in before a restart.
    StreamedLoad streamed = load_and_stream(
        source.filename, source.format, source.fill, held_back,
        [&](std::span<const uint8_t> bytes) { update_crcs(crcs, bytes); },
        [&] { restart_crcs(crcs); });
    const bool loaded = streamed.load.error.empty();
    // Too small an image to hold the bytes held back: reported as for a trailer.
    if (!loaded && held_back > 0 && image_size(streamed.load.image) < held_back &&
        streamed.load.image.summary.loaded_bytes > 0) {
        // Stands in for the load's own error: returning here skips report_load, so one failure
        // prints one line.
        std::fprintf(stderr, "Image size (%" PRIu64 " bytes) is less than %zu bytes\n",
                     image_size(streamed.load.image), held_back);
        return std::nullopt;
    }
    if (!report_load(streamed.load, verbose)) {
        return std::nullopt;
    }
    // Has to run before crc_values reads the CRCs, and before the return moves the held bytes
    // away.
    extend_to_own_trailer(crcs, streamed.held);
    return StreamedCrcs{std::move(streamed.load.image), crc_values(crcs), std::move(streamed.held)};
}

std::optional<std::vector<uint32_t>> image_crcs(const Image& image, uint64_t begin, uint64_t end,
                                                std::span<const CrcModel> models) {
    CrcSet crcs = start_crcs(models);
    const std::string error = stream_image(
        image, begin, end, [&](std::span<const uint8_t> bytes) { update_crcs(crcs, bytes); });
    if (!error.empty()) {
        report_error(error);
        return std::nullopt;
    }
    return crc_values(crcs);
}

std::optional<uint32_t> image_crc_full(const ImageSource& source, bool verbose,
                                       const CrcModel& model) {
    // One model gives one CRC, so crcs[0] exists whenever the load succeeds. Holding back 0 bytes
    // also rules out the message about a too small image.
    const std::optional<StreamedCrcs> streamed = load_with_crcs(source, verbose, 0, {&model, 1});
    return streamed ? std::optional<uint32_t>(streamed->crcs[0]) : std::nullopt;
}

bool image_has_room_for_trailer(const Image& image, size_t trailer_size) {
    return has_room_for_trailer(static_cast<int64_t>(image_size(image)), "Image", trailer_size);
}
