// SPDX-License-Identifier: MIT
// Stores a CRC trailer: over the last 4 bytes of an existing file, or after its last byte.
#pragma once

#include <cstdint>

#include "image/crc_trailer.hpp"

// Returns 0 when the 4 bytes reached the file, -1 on failure (already reported).
int write_crc32_to_file(const char* filename, uint32_t crc_value, bool verbose,
                        ByteOrder order = ByteOrder::little_endian);

// Appends the 4 bytes after the file's last byte, which must still be at `expected_size`.
// On failure the file is cut back to that size. Returns 0 or -1 (already reported).
int append_crc32_to_file(const char* filename, int64_t expected_size, uint32_t crc_value,
                         bool verbose, ByteOrder order);

// Extends the file to `size` bytes with `fill`. Returns the original size, or -1 on failure
// (already reported; the file is cut back to its original size).
int64_t pad_file(const char* filename, int64_t size, uint8_t fill, bool verbose);

// Cuts a file that this run grew back to `size`; reports a failure.
void restore_file_size(const char* filename, int64_t size);
