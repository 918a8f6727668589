// SPDX-License-Identifier: MIT
// Intel HEX: data records (00) at addresses extended by segment (02) or linear (04) address
// records, one end record (01); the start address records (03, 05) load nothing.
#pragma once

#include <cstdint>

#include "image/image_types.hpp"
#include "image/record_text.hpp"

const RecordSyntax& ihex_syntax();

ImageLoad load_ihex(const char* path, uint8_t fill);
