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

}  // namespace

std::optional<Image> load_for_run(const ImageSource& source, bool verbose) {
    ImageLoad load = load_image(source.filename, source.format, source.fill);
    if (!load.error.empty()) {
        report_error(load.error);
        return std::nullopt;
    }
    if (!load.image.warning.empty()) {
        std::fprintf(stderr, "Warning: %s\n", load.image.warning.c_str());
    }
    if (verbose) {
        std::printf("%s\n", describe_image(load.image).c_str());
    }
    return std::move(load.image);
}

std::optional<std::vector<uint32_t>> image_crcs(const Image& image, uint64_t begin, uint64_t end,
                                                std::span<const CrcModel> models) {
    std::vector<CrcEngine> engines;
    std::vector<uint32_t> states;
    for (const CrcModel& model : models) {
        engines.push_back(make_crc_engine(model));
        states.push_back(crc_begin(engines.back()));
    }
    const std::string error = stream_image(image, begin, end, [&](std::span<const uint8_t> bytes) {
        for (size_t i = 0; i < engines.size(); ++i) {
            states[i] = crc_update(engines[i], states[i], bytes);
        }
    });
    if (!error.empty()) {
        report_error(error);
        return std::nullopt;
    }
    std::vector<uint32_t> values;
    for (size_t i = 0; i < engines.size(); ++i) {
        values.push_back(crc_end(engines[i], states[i]));
    }
    return values;
}

std::optional<uint32_t> image_crc_full(const ImageSource& source, bool verbose,
                                       const CrcModel& model) {
    const std::optional<Image> image = load_for_run(source, verbose);
    if (!image) {
        return std::nullopt;
    }
    const auto crcs = image_crcs(*image, 0, image_size(*image), {&model, 1});
    return crcs ? std::optional<uint32_t>((*crcs)[0]) : std::nullopt;
}

bool image_has_room_for_trailer(const Image& image) {
    const uint64_t size = image_size(image);
    if (size >= static_cast<uint64_t>(kTrailerSize)) {
        return true;
    }
    std::fprintf(stderr, "Image size (%" PRIu64 " bytes) is less than 4 bytes\n", size);
    return false;
}

std::optional<TrailerBytes> read_image_trailer(const Image& image) {
    TrailerBytes bytes{};
    size_t got = 0;
    const uint64_t size = image_size(image);
    const std::string error = stream_image(
        image, size - static_cast<uint64_t>(kTrailerSize), size,
        [&](std::span<const uint8_t> chunk) {
            const size_t take = std::min(chunk.size(), bytes.size() - got);
            std::copy_n(chunk.begin(), take, bytes.begin() + static_cast<ptrdiff_t>(got));
            got += take;
        });
    if (!error.empty()) {
        report_error(error);
        return std::nullopt;
    }
    return bytes;
}
