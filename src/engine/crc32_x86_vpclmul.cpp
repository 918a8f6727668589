// SPDX-License-Identifier: MIT
// CRC-32 folding on 512-bit registers (VPCLMULQDQ with AVX-512): the scheme of the 128-bit
// kernel with four 128-bit lanes per register, so four registers fold 256 bytes per step.
// What is left after the last full 64-byte block goes to the 128-bit code.
#include <immintrin.h>

#include "engine/crc32_fold.hpp"
#include "engine/crc32_kernels.hpp"
#include "engine/crc32_x86.hpp"

#define BINCRC_VPCLMUL __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,sse4.1")))

namespace {

// The 128-bit multiplier pair that moves a remainder 128 * blocks bits along, once per lane.
// (Masked broadcasts: GCC 12 warns about the undefined source of the plain one.)
BINCRC_VPCLMUL __m512i fold_multipliers(const CrcConstants& k, size_t blocks) {
    return _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.fold[blocks].data())));
}

// acc moved along by the multipliers, plus `data`.
BINCRC_VPCLMUL __m512i fold_into(__m512i acc, __m512i multipliers, __m512i data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, multipliers, 0x00),
                                     _mm512_clmulepi64_epi128(acc, multipliers, 0x11), data,
                                     0x96);  // a ^ b ^ c
}

using crc32_fold::Loading;

// 64 message bytes in the register's order (see the 128-bit kernel).
template <Loading How>
BINCRC_VPCLMUL __m512i load(const uint8_t* p, __m512i order) {
    const __m512i raw = _mm512_loadu_si512(p);
    if constexpr (How == Loading::as_stored) {
        return raw;
    } else {
        return _mm512_shuffle_epi8(raw, order);
    }
}

// One 128-bit remainder for the four lanes: lanes 0 to 2 move on 384, 256 and 128 bits to the
// position of lane 3, then all four are added.
BINCRC_VPCLMUL __m128i merge_lanes(const CrcConstants& k, __m512i acc) {
    // Lane 3 is multiplied by zero (fold[0]) and taken as it is instead.
    const __m512i multipliers = _mm512_loadu_si512(k.fold.data());
    const __m512i reversed = _mm512_maskz_shuffle_i64x2(0xFF, multipliers, multipliers, 0x1B);
    const __m512i lanes = fold_into(acc, reversed, _mm512_maskz_mov_epi64(0xC0, acc));
    // Masked extracts: GCC 12 warns about the undefined upper lanes of the plain ones.
    const __m256i halves = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, lanes, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xF, lanes, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
}

// 512-bit remainders folded side by side: 256 bytes per step. Two measured slower, eight no
// faster.
constexpr size_t kRegisters = 4;

template <Loading How>
BINCRC_VPCLMUL uint32_t crc_vpclmul(const CrcConstants& k, uint32_t state, const uint8_t* data,
                                    size_t len) {
    if (len < 64) {
        return crc_kernel_pclmul(k, state, data, len);
    }
    const __m512i order = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.load_order.data())));
    // The register joins the message by XOR into its first four bytes: the lowest ones when
    // reflected, the highest ones of the first block otherwise.
    const __m128i word = _mm_cvtsi32_si128(static_cast<int>(state));
    __m512i acc = _mm512_xor_si512(
        load<How>(data, order),
        _mm512_zextsi128_si512(How != Loading::normal ? word : _mm_slli_si128(word, 12)));
    constexpr size_t kStride = 64 * kRegisters;
    if (len >= kStride) {
        __m512i
            regs[kRegisters];  // NOLINT(*-avoid-c-arrays): std::array drops the vector alignment
        regs[0] = acc;
        for (size_t reg = 1; reg < kRegisters; ++reg) {
            regs[reg] = load<How>(data + 64 * reg, order);
        }
        data += kStride;
        len -= kStride;
        const __m512i step = fold_multipliers(k, 4 * kRegisters);
        while (len >= kStride) {
#pragma GCC unroll 16
            for (size_t reg = 0; reg < kRegisters; ++reg) {
                regs[reg] = fold_into(regs[reg], step, load<How>(data + 64 * reg, order));
            }
            data += kStride;
            len -= kStride;
        }
        acc = regs[kRegisters - 1];
#pragma GCC unroll 16
        for (size_t reg = 0; reg + 1 < kRegisters; ++reg) {
            acc = fold_into(regs[reg], fold_multipliers(k, 4 * (kRegisters - 1 - reg)), acc);
        }
    } else {
        data += 64;
        len -= 64;
    }
    const __m512i by512 = fold_multipliers(k, 4);
    while (len >= 64) {
        acc = fold_into(acc, by512, load<How>(data, order));
        data += 64;
        len -= 64;
    }
    return crc_pclmul_fold_tail(k, merge_lanes(k, acc), data, len);
}

}  // namespace

uint32_t crc_kernel_vpclmul(const CrcConstants& k, uint32_t state, const uint8_t* data,
                            size_t len) {
    return crc32_fold::with_loading(
        k, [&](auto how) { return crc_vpclmul<decltype(how)::value>(k, state, data, len); });
}

// The compiler's feature test also checks that the operating system saves the ZMM state.
bool crc32_vpclmul_supported() {
    __builtin_cpu_init();
    return crc32_pclmul_supported() && __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("vpclmulqdq") != 0;
}
