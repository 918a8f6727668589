// SPDX-License-Identifier: MIT
// Cuts a file in two at a byte offset: bytes [0, offset) to output1, the rest to output2.
#pragma once

#include <cstdint>

// `offset` is at least 1, as the command line ensures. Returns 0 when both parts were written
// completely, -1 on failure (already reported).
// After a copy error both outputs are removed; the input is never written.
int split_bin_file(const char* input_file, int64_t offset, const char* output1, const char* output2,
                   bool verbose);
