// SPDX-License-Identifier: MIT
// Checks a file's CRC trailer (see crc_trailer.hpp) against its data region.
#pragma once

#include <cstdint>
#include <optional>

#include "image/crc_trailer.hpp"
#include "image_run.hpp"

// Compares the stored trailer with the CRC of the data region and prints the verdict.
// Returns 0 on a match, 1 on a mismatch, -1 on failure (already reported).
int verify_crc32(const char* filename, bool verbose, const TrailerFormat& format = {});

// What --identify tries: the whole catalogue and both byte orders, unless the run names a
// model or the big-endian order.
struct IdentifyScope {
    std::optional<CrcModel> model;
    std::optional<ByteOrder> order;
    std::optional<int64_t> slot_size;  // as in TrailerFormat
};

// Prints every model and byte order in `scope` whose CRC of the data region equals the
// trailer. Returns 0 when at least one matches, 1 when none does, -1 on failure.
int identify_trailer(const char* filename, bool verbose, const IdentifyScope& scope = {});

// The same two on the image a structured file loads.
int verify_image_crc32(const ImageSource& source, bool verbose, const TrailerFormat& format);
int identify_image_trailer(const ImageSource& source, bool verbose, const IdentifyScope& scope);
