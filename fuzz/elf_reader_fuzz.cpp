// SPDX-License-Identifier: MIT
// Fuzzes the ELF reader and the plans made from what it reads (see image_fuzz.hpp).
#include <cstddef>
#include <cstdint>

#include "image_fuzz.hpp"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    image_fuzz::create_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    image_fuzz::check_reader(data, size, ImageFormat::elf);
    return 0;
}
