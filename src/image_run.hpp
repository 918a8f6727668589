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

// An image read in one pass: its CRCs under each model of all but its own trailer (of the
// `held_back` bytes at the end, the last 4 or 2 that the model's field takes), and those bytes.
struct StreamedCrcs {
    Image image;
    std::vector<uint32_t> crcs;
    std::vector<uint8_t> held;
};

// Loads the image and computes its CRCs as it reads (see load_and_stream), with the reports of
// load_for_run. An image of fewer than `held_back` bytes is reported as too small for a
// trailer. Nothing after reporting a failure.
std::optional<StreamedCrcs> load_with_crcs(const ImageSource& source, bool verbose,
                                           size_t held_back, std::span<const CrcModel> models);

// The CRCs of the image's bytes from offset `begin` to `end` under each model, from one pass;
// nothing after reporting a failure.
std::optional<std::vector<uint32_t>> image_crcs(const Image& image, uint64_t begin, uint64_t end,
                                                std::span<const CrcModel> models);

// Whether the image can hold a trailer of `trailer_size` bytes; reports it on standard error if
// not.
bool image_has_room_for_trailer(const Image& image, size_t trailer_size);
