// SPDX-License-Identifier: MIT
// What the x86-64 folding kernels share.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "engine/crc32_fold.hpp"

// Folds the `len` bytes at `data` into `acc`, a 128-bit remainder of everything before them
// in the model's register order, and reduces the result to the raw register. The 16 bytes
// before `data` must be readable: a partial last block is loaded so that it ends at the end
// of the buffer.
uint32_t crc_pclmul_fold_tail(const CrcConstants& k, __m128i acc, const uint8_t* data, size_t len);
