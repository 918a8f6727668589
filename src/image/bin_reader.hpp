// SPDX-License-Identifier: MIT
// A raw binary file: its image is the file itself, loaded from address 0 without gaps.
#pragma once

#include <cstdint>

#include "image/image_types.hpp"

ImageLoad load_bin(const char* path, uint8_t fill);
