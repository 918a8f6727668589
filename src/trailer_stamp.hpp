// SPDX-License-Identifier: MIT
// Stores a CRC trailer: over the last 4 bytes of an existing file, or after its last byte.
#pragma once

#include <cstdint>

#include <optional>

#include "image/crc_trailer.hpp"
#include "image_run.hpp"

// Stores the CRC in the file's last 4 bytes (2 for a CRC-16) in `format`'s byte order.
// Returns 0 when the bytes reached the file, -1 on failure (already reported).
int write_crc32_to_file(const char* filename, uint32_t crc_value, bool verbose,
                        const TrailerFormat& format = {});

// Appends the trailer after the file's last byte, which must still be at `expected_size`.
// On failure the file is cut back to that size. Returns 0 or -1 (already reported).
int append_crc32_to_file(const char* filename, int64_t expected_size, uint32_t crc_value,
                         bool verbose, const TrailerFormat& format);

// Extends the file to `size` bytes with `fill`, for a trailer of `trailer_size` bytes in its
// last bytes. Returns the original size, or -1 on failure (already reported; the file is cut
// back to its original size).
int64_t pad_file(const char* filename, int64_t size, uint8_t fill, bool verbose,
                 size_t trailer_size = kCrc32Bytes);

// Cuts a file that this run grew back to `size`; reports a failure. A device or FIFO, which
// has no size to put back, is left as it is.
void restore_file_size(const char* filename, int64_t size);

// "\nCRC32 Calculation:\nCalculated CRC : ..." as write mode reports the CRC it stores.
void print_calculated_crc(uint32_t crc_value, const CrcModel& model = kDefaultCrcModel);

// With -v: the CRC written, the bytes that hold it (`where`: which bytes those are) and the
// byte order.
void print_written(uint32_t crc_value, int64_t first, const char* where,
                   const TrailerFormat& format);

// Write mode on the image a structured file loads: the trailer over the image's last 4 bytes,
// after its last byte (`append`), or at the end of a slot of `slot` bytes counted from its
// lowest address. Reports as write mode does; returns 0 or 1.
int stamp_image(const ImageSource& source, bool verbose, const TrailerFormat& format, bool append,
                std::optional<int64_t> slot);
