// SPDX-License-Identifier: MIT
// CRC-32 folding on 512-bit registers (VPCLMULQDQ with AVX-512): the scheme of the 128-bit
// kernel with four 128-bit lanes per register, so four registers fold 256 bytes per step.
// What is left after the last full 64-byte block goes to the 128-bit code.
//
// A normal-order model fed bytes is folded as its mirror image: GFNI reverses the bits of
// each byte as it is loaded, which turns the message into the one a reflected CRC of the same
// polynomial reads as stored, and the reflected multipliers fold that. The byte shuffle that
// would put the first byte on top instead shares an execution port with the carry-less
// multiplies on Intel cores (a third operation on that port per 64 bytes); the bit reversal
// runs on another. A normal-order model fed words (the STM32 unit) needs each 16-byte lane's
// four little-endian words in reverse order: two masked loads, 8 bytes either side, swap each
// lane's halves and a rotation swaps the words within each half, again off that port. Reflected
// models fed words keep the shuffle.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/crc32_fold.hpp"
#include "engine/crc32_kernels.hpp"
#include "engine/crc32_x86.hpp"

#define BINCRC_VPCLMUL __attribute__((target("avx512f,avx512bw,vpclmulqdq,gfni,pclmul,sse4.1")))

namespace {

using FoldMultipliers = std::array<std::array<uint64_t, 2>, crc32_fold::kMaxFoldBlocks + 1>;

// The 128-bit multiplier pair that moves a remainder 128 * blocks bits along, once per lane.
// (Masked broadcasts: GCC 12 warns about the undefined source of the plain one.)
BINCRC_VPCLMUL __m512i fold_multipliers(const FoldMultipliers& fold, size_t blocks) {
    return _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(fold[blocks].data())));
}

// acc moved along by the multipliers, plus `data`.
BINCRC_VPCLMUL __m512i fold_into(__m512i acc, __m512i multipliers, __m512i data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, multipliers, 0x00),
                                     _mm512_clmulepi64_epi128(acc, multipliers, 0x11), data,
                                     0x96);  // a ^ b ^ c
}

// How 64 message bytes come into a register: as stored (a reflected model fed bytes), through
// the model's byte shuffle (a reflected model fed words), with the bits of each byte reversed
// (a normal-order model fed bytes, folded in reflected order), or with the words of each lane
// reversed (a normal-order model fed words).
enum class Way { as_stored, shuffled, mirrored, words_reversed };

Way way_of(const CrcConstants& k) {
    if (k.reflected) {
        return k.word_input ? Way::shuffled : Way::as_stored;
    }
    return k.word_input ? Way::words_reversed : Way::mirrored;
}

// GF2P8AFFINEQB's matrix for reversing the bits of a byte: row i picks bit 7 - i.
constexpr uint64_t kReverseBitsMatrix = 0x8040201008040201U;

// The operand `load` needs: the bit-reversal matrix, or the shuffle control once per lane.
template <Way W>
BINCRC_VPCLMUL __m512i load_control(const CrcConstants& k) {
    if constexpr (W == Way::mirrored) {
        return _mm512_set1_epi64(static_cast<int64_t>(kReverseBitsMatrix));
    } else if constexpr (W == Way::words_reversed) {
        return _mm512_setzero_si512();  // not used
    } else {
        return _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.load_order.data())));
    }
}

template <Way W>
BINCRC_VPCLMUL __m512i arrange(__m512i raw, __m512i control) {
    if constexpr (W == Way::as_stored) {
        return raw;
    } else if constexpr (W == Way::shuffled) {
        return _mm512_shuffle_epi8(raw, control);
    } else {
        static_assert(W == Way::mirrored);
        return _mm512_gf2p8affine_epi64_epi8(raw, control, 0);
    }
}

// 64 message bytes in the order the fold takes them.
template <Way W>
BINCRC_VPCLMUL __m512i load(const uint8_t* p, __m512i control) {
    if constexpr (W == Way::words_reversed) {
        // Each lane's low half from 8 bytes on, its high half from 8 bytes back: only bytes of
        // this block are read (the masked-off elements neither load nor fault).
        const __m512i halves_swapped =
            _mm512_mask_loadu_epi64(_mm512_maskz_loadu_epi64(0x55, p + 8), 0xAA, p - 8);
        // (Masked: GCC 12 warns about the undefined source of the plain rotation.)
        return _mm512_maskz_rol_epi64(0xFF, halves_swapped, 32);
    } else {
        return arrange<W>(_mm512_loadu_si512(p), control);
    }
}

// The first 64 bytes with the register added. It joins the message by XOR into its first four
// bytes: the lowest ones when reflected, the highest ones of the first lane when the words are
// reversed; a mirrored block takes it before the bit reversal, as the big-endian word it is in
// memory.
template <Way W>
BINCRC_VPCLMUL __m512i first_block(uint32_t state, const uint8_t* p, __m512i control) {
    if constexpr (W == Way::mirrored) {
        const __m128i word = _mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(state)));
        return arrange<W>(_mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(word)),
                          control);
    } else {
        const __m128i word = _mm_cvtsi32_si128(static_cast<int>(state));
        return _mm512_xor_si512(
            load<W>(p, control),
            _mm512_zextsi128_si512(W == Way::words_reversed ? _mm_slli_si128(word, 12) : word));
    }
}

// One 128-bit remainder for the four lanes: lanes 0 to 2 move on 384, 256 and 128 bits to the
// position of lane 3, then all four are added.
BINCRC_VPCLMUL __m128i merge_lanes(const FoldMultipliers& fold, __m512i acc) {
    // Lane 3 is multiplied by zero (fold[0]) and taken as it is instead.
    const __m512i multipliers = _mm512_loadu_si512(fold.data());
    const __m512i reversed = _mm512_maskz_shuffle_i64x2(0xFF, multipliers, multipliers, 0x1B);
    const __m512i lanes = fold_into(acc, reversed, _mm512_maskz_mov_epi64(0xC0, acc));
    // Masked extracts: GCC 12 warns about the undefined upper lanes of the plain ones.
    const __m256i halves = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, lanes, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xF, lanes, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
}

// A mirrored remainder back in normal order, for the 128-bit code: all 128 bits reversed.
BINCRC_VPCLMUL __m128i unmirror(__m128i acc) {
    const __m128i reverse_bytes =
        _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_gf2p8affine_epi64_epi8(
                                acc, _mm_set1_epi64x(static_cast<int64_t>(kReverseBitsMatrix)), 0),
                            reverse_bytes);
}

// 512-bit remainders folded side by side: 256 bytes per step. Two measured slower, eight no
// faster.
constexpr size_t kRegisters = 4;

template <Way W>
BINCRC_VPCLMUL uint32_t crc_vpclmul(const CrcConstants& k, uint32_t state, const uint8_t* data,
                                    size_t len) {
    if (len < 64) {
        return crc_kernel_pclmul(k, state, data, len);
    }
    const FoldMultipliers& fold = W == Way::mirrored ? k.mirror_fold : k.fold;
    const __m512i control = load_control<W>(k);
    __m512i acc = first_block<W>(state, data, control);
    constexpr size_t kStride = 64 * kRegisters;
    if (len >= kStride) {
        __m512i
            regs[kRegisters];  // NOLINT(*-avoid-c-arrays): std::array drops the vector alignment
        regs[0] = acc;
        for (size_t reg = 1; reg < kRegisters; ++reg) {
            regs[reg] = load<W>(data + 64 * reg, control);
        }
        data += kStride;
        len -= kStride;
        const __m512i step = fold_multipliers(fold, 4 * kRegisters);
        while (len >= kStride) {
#pragma GCC unroll 16
            for (size_t reg = 0; reg < kRegisters; ++reg) {
                regs[reg] = fold_into(regs[reg], step, load<W>(data + 64 * reg, control));
            }
            data += kStride;
            len -= kStride;
        }
        acc = regs[kRegisters - 1];
#pragma GCC unroll 16
        for (size_t reg = 0; reg + 1 < kRegisters; ++reg) {
            acc = fold_into(regs[reg], fold_multipliers(fold, 4 * (kRegisters - 1 - reg)), acc);
        }
    } else {
        data += 64;
        len -= 64;
    }
    const __m512i by512 = fold_multipliers(fold, 4);
    while (len >= 64) {
        acc = fold_into(acc, by512, load<W>(data, control));
        data += 64;
        len -= 64;
    }
    const __m128i rest = merge_lanes(fold, acc);
    return crc_pclmul_fold_tail(k, W == Way::mirrored ? unmirror(rest) : rest, data, len);
}

}  // namespace

uint32_t crc_kernel_vpclmul(const CrcConstants& k, uint32_t state, const uint8_t* data,
                            size_t len) {
    switch (way_of(k)) {
        case Way::as_stored:
            return crc_vpclmul<Way::as_stored>(k, state, data, len);
        case Way::shuffled:
            return crc_vpclmul<Way::shuffled>(k, state, data, len);
        case Way::words_reversed:
            return crc_vpclmul<Way::words_reversed>(k, state, data, len);
        case Way::mirrored:
            break;
    }
    return crc_vpclmul<Way::mirrored>(k, state, data, len);
}

// The compiler's feature test also checks that the operating system saves the ZMM state. Every
// CPU with VPCLMULQDQ on 512-bit registers so far also has GFNI (Intel from Ice Lake, AMD from
// Zen 4).
bool crc32_vpclmul_supported() {
    __builtin_cpu_init();
    return crc32_pclmul_supported() && __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("vpclmulqdq") != 0 &&
           __builtin_cpu_supports("gfni") != 0;
}
