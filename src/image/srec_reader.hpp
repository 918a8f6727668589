// SPDX-License-Identifier: MIT
// Motorola S-records: S1, S2 and S3 data records (16-, 24- and 32-bit addresses), an S0 header,
// an S5 or S6 count of the data records before it, and one S7, S8 or S9 end record.
#pragma once

#include <cstdint>

#include "image/image_types.hpp"
#include "image/record_text.hpp"

const RecordSyntax& srec_syntax();

ImageLoad load_srec(const char* path, uint8_t fill);
