// SPDX-License-Identifier: MIT
// Inside the engine: the kernels behind crc_update and the list the dispatcher chooses from.
// Each kernel works on the raw register (initial value applied, no output reflection or final
// XOR) with the constants of one model, so kernels can be chained and compared one against
// another.
//
// Adding a kernel: its own source file (added to the engine in CMakeLists.txt), its
// declaration below and one row in the list in crc32_engine.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/crc32_fold.hpp"
#include "engine/crc_model.hpp"

// The constants of the default model, and its byte table, part of the read-only data.
inline constexpr CrcConstants kDefaultCrcConstants = crc32_fold::derive_constants(
    kDefaultCrcModel.poly, kDefaultCrcModel.refin, kDefaultCrcModel.word_input);
inline constexpr const std::array<uint32_t, 256>& crc32_table = kDefaultCrcConstants.slice[0];

using CrcKernelFunction = uint32_t (*)(const CrcConstants& k, uint32_t state, const uint8_t* data,
                                       size_t len);

struct Crc32Kernel {
    const char* name;
    CrcKernelFunction update;
    bool (*supported)();                     // whether this CPU can run the kernel
    bool (*handles)(const CrcConstants& k);  // whether it computes this model's CRC
};

// Every kernel built into this binary, slowest first. Tests and benchmarks walk it.
std::span<const Crc32Kernel> crc32_kernels();

// The fastest kernel this CPU supports for a model with these constants.
const Crc32Kernel& select_crc_kernel(const CrcConstants& k);

// One table lookup per byte; the reference every other kernel must agree with.
uint32_t crc_kernel_bytewise(const CrcConstants& k, uint32_t state, const uint8_t* data,
                             size_t len);

// Sixteen bytes per step through sixteen tables; any CPU.
uint32_t crc_kernel_slice16(const CrcConstants& k, uint32_t state, const uint8_t* data, size_t len);

#if defined(BINCRC_X86_KERNELS)
// Carry-less multiplication on 128-bit registers (PCLMULQDQ, SSE4.1).
uint32_t crc_kernel_pclmul(const CrcConstants& k, uint32_t state, const uint8_t* data, size_t len);
bool crc32_pclmul_supported();

#if !defined(BINCRC_NO_VPCLMUL)
// The same folding on 512-bit registers (VPCLMULQDQ, AVX-512).
uint32_t crc_kernel_vpclmul(const CrcConstants& k, uint32_t state, const uint8_t* data, size_t len);
bool crc32_vpclmul_supported();
#endif
#endif

#if defined(BINCRC_ARM64_KERNELS)
#if !defined(BINCRC_NO_ARM64_CRC)
// The ARMv8 CRC32 and CRC32C instructions, eight bytes per step: CRC-32/ISO-HDLC's
// polynomial and CRC-32/ISCSI's, reflected.
uint32_t crc_kernel_arm64_crc(const CrcConstants& k, uint32_t state, const uint8_t* data,
                              size_t len);
bool crc32_arm64_crc_supported();
bool crc32_arm64_crc_handles(const CrcConstants& k);
#endif

#if !defined(BINCRC_NO_PMULL)
// Carry-less multiplication on 128-bit NEON registers (PMULL).
uint32_t crc_kernel_pmull(const CrcConstants& k, uint32_t state, const uint8_t* data, size_t len);
bool crc32_pmull_supported();
#endif
#endif
