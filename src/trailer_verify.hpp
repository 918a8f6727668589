// SPDX-License-Identifier: MIT
// Checks a file's CRC trailer (see crc_trailer.hpp) against its data region.
#pragma once

#include "image/crc_trailer.hpp"

// Compares the stored trailer with the CRC of the data region and prints the verdict.
// Returns 0 on a match, 1 on a mismatch, -1 on failure (already reported).
int verify_crc32(const char* filename, bool verbose, const TrailerFormat& format = {});

// Prints every catalogue model and byte order whose CRC of the data region equals the
// trailer. Returns 0 when at least one matches, 1 when none does, -1 on failure.
int identify_trailer(const char* filename, bool verbose);
