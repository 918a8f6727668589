// SPDX-License-Identifier: MIT
#include "image_run.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "engine/crc32_engine.hpp"

namespace {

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

// Engines for each model and their registers, fed in step.
struct CrcSet {
    std::vector<CrcEngine> engines;
    std::vector<uint32_t> states;
};

void restart_crcs(CrcSet& crcs) {
    crcs.states.clear();
    for (const CrcEngine& engine : crcs.engines) {
        crcs.states.push_back(crc_begin(engine));
    }
}

CrcSet start_crcs(std::span<const CrcModel> models) {
    CrcSet crcs;
    for (const CrcModel& model : models) {
        crcs.engines.push_back(make_crc_engine(model));
    }
    restart_crcs(crcs);
    return crcs;
}

void update_crcs(CrcSet& crcs, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < crcs.engines.size(); ++i) {
        crcs.states[i] = crc_update(crcs.engines[i], crcs.states[i], bytes);
    }
}

std::vector<uint32_t> crc_values(const CrcSet& crcs) {
    std::vector<uint32_t> values;
    for (size_t i = 0; i < crcs.engines.size(); ++i) {
        values.push_back(crc_end(crcs.engines[i], crcs.states[i]));
    }
    return values;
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
    StreamedLoad streamed = load_and_stream(
        source.filename, source.format, source.fill, held_back,
        [&](std::span<const uint8_t> bytes) { update_crcs(crcs, bytes); },
        [&] { restart_crcs(crcs); });
    const bool loaded = streamed.load.error.empty();
    // Too small an image to hold the bytes held back: reported as for a trailer.
    if (!loaded && held_back > 0 && image_size(streamed.load.image) < held_back &&
        streamed.load.image.summary.loaded_bytes > 0) {
        std::fprintf(stderr, "Image size (%" PRIu64 " bytes) is less than %zu bytes\n",
                     image_size(streamed.load.image), held_back);
        return std::nullopt;
    }
    if (!report_load(streamed.load, verbose)) {
        return std::nullopt;
    }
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
    const std::optional<StreamedCrcs> streamed = load_with_crcs(source, verbose, 0, {&model, 1});
    return streamed ? std::optional<uint32_t>(streamed->crcs[0]) : std::nullopt;
}

bool image_has_room_for_trailer(const Image& image) {
    const uint64_t size = image_size(image);
    if (size >= static_cast<uint64_t>(kTrailerSize)) {
        return true;
    }
    std::fprintf(stderr, "Image size (%" PRIu64 " bytes) is less than 4 bytes\n", size);
    return false;
}
