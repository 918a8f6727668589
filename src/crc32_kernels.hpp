// Kernels behind crc32_update. Each works on the raw register (pre-inverted state, no final
// XOR), so they can be chained and compared one against another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

using Crc32Kernel = uint32_t (*)(uint32_t state, const uint8_t* data, size_t len);

// One table lookup per byte; the reference every other kernel must agree with.
uint32_t crc32_kernel_bytewise(uint32_t state, const uint8_t* data, size_t len);

struct Crc32Path {
    const char* name;
    Crc32Kernel kernel;
    bool (*supported)();  // whether this CPU can run the kernel
};

// Every kernel built into this binary, slowest first. Tests and benchmarks walk it.
std::span<const Crc32Path> crc32_paths();
