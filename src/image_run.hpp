// SPDX-License-Identifier: MIT
// The modes on the image that a structured file loads (--format elf, ihex or srec): loading it
// with the reports a run prints, and the CRCs and trailer bytes the modes read from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/crc_model.hpp"
#include "image/crc_trailer.hpp"
#include "image/image.hpp"

struct ImageSource {
    const char* filename = nullptr;
    ImageFormat format = ImageFormat::bin;
    uint8_t fill = 0xFF;  // what the image's gaps read as
};

// Loads the image. Reports a bad file as one "Error: " line, the reader's warning as one
// "Warning: " line, and with `verbose` describes the image; nothing on failure.
std::optional<Image> load_for_run(const ImageSource& source, bool verbose);

// Show mode's CRC of the whole image; nothing after reporting a failure.
std::optional<uint32_t> image_crc_full(const ImageSource& source, bool verbose,
                                       const CrcModel& model);

// The CRCs of the image's bytes from offset `begin` to `end` under each model, from one pass;
// nothing after reporting a failure.
std::optional<std::vector<uint32_t>> image_crcs(const Image& image, uint64_t begin, uint64_t end,
                                                std::span<const CrcModel> models);

// Whether the image can hold a trailer; reports it on standard error if not.
bool image_has_room_for_trailer(const Image& image);

// The image's last 4 bytes; nothing after reporting a failure.
std::optional<TrailerBytes> read_image_trailer(const Image& image);
