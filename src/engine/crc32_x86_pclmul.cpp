// SPDX-License-Identifier: MIT
// CRC-32 by carry-less multiplication on 128-bit registers (Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction", Intel, 2009): four
// remainders fold 64 bytes per step, then merge into one, which a Barrett step reduces to 32
// bits. Any polynomial, in either bit order: the constants come from the model. Only the
// functions marked with the target attribute use the instructions, so the rest of the program
// still runs on any x86-64.
#include <immintrin.h>

#include "engine/crc32_fold.hpp"
#include "engine/crc32_kernels.hpp"
#include "engine/crc32_x86.hpp"

#define BINCRC_PCLMUL __attribute__((target("pclmul,ssse3,sse4.1")))

namespace {

// The multiplier pair that moves a 128-bit remainder 128 * blocks bits along.
BINCRC_PCLMUL __m128i fold_multipliers(const CrcConstants& k, size_t blocks) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.fold[blocks].data()));
}

BINCRC_PCLMUL __m128i fold(__m128i acc, __m128i multipliers) {
    return _mm_xor_si128(_mm_clmulepi64_si128(acc, multipliers, 0x00),
                         _mm_clmulepi64_si128(acc, multipliers, 0x11));
}

using crc32_fold::Loading;

// 16 message bytes in the register's order: as stored, or reordered by the model's load
// control.
template <Loading How>
BINCRC_PCLMUL __m128i load(const uint8_t* p, __m128i order) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (How == Loading::as_stored) {
        return raw;
    } else {
        return _mm_shuffle_epi8(raw, order);
    }
}

BINCRC_PCLMUL __m128i load_order(const CrcConstants& k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.load_order.data()));
}

// The register joins the message by XOR into its first four bytes: the lowest ones when
// reflected, the highest ones otherwise.
template <bool Reflected>
BINCRC_PCLMUL __m128i with_state(__m128i block, uint32_t state) {
    const __m128i word = _mm_cvtsi32_si128(static_cast<int>(state));
    if constexpr (Reflected) {
        return _mm_xor_si128(block, word);
    } else {
        return _mm_xor_si128(block, _mm_slli_si128(word, 12));
    }
}

// Reflected order. The message so far is acc followed by the last r (1..15) bytes of the
// buffer, which ends at `end`. Splits it into acc's first r bytes and a full block made of
// acc's other bytes and the new ones, and folds the former onto the latter.
BINCRC_PCLMUL __m128i fold_partial_block(const CrcConstants& k, __m128i acc, const uint8_t* end,
                                         size_t r) {
    const __m128i head_control =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(crc32_fold::kShiftTable.data() + r));
    const __m128i rest_control =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(crc32_fold::kShiftTable.data() + 16 + r));
    const __m128i head = _mm_shuffle_epi8(acc, head_control);
    // The 16 bytes up to the end of the buffer hold the new bytes in their final places.
    const __m128i block =
        _mm_blendv_epi8(_mm_shuffle_epi8(acc, rest_control),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), rest_control);
    return _mm_xor_si128(fold(head, fold_multipliers(k, 1)), block);
}

// Raw 32-bit register for a 128-bit remainder in reflected order: the CRC register is the
// message times x^32 mod P, so first fold to 64 bits with that factor applied, then reduce by
// Barrett.
BINCRC_PCLMUL uint32_t reduce_reflected(const CrcConstants& k, __m128i acc) {
    // First half times x^96, second half times x^32: a 96-bit value in bits 32..127.
    const __m128i first =
        _mm_clmulepi64_si128(acc, _mm_cvtsi64_si128(static_cast<int64_t>(k.reduce_high)), 0x00);
    const __m128i second = _mm_srli_si128(_mm_unpackhi_epi64(_mm_setzero_si128(), acc), 4);
    const __m128i wide = _mm_xor_si128(first, second);
    // Its top 32 bits (bits 32..63) times x^64, added to the lower 64: a 64-bit value.
    const __m128i top =
        _mm_clmulepi64_si128(wide, _mm_cvtsi64_si128(static_cast<int64_t>(k.reduce_low)), 0x00);
    const __m128i narrow = _mm_srli_si128(_mm_xor_si128(top, wide), 8);
    // Barrett: the quotient by P comes out in bits 0..31; quotient times P cancels all but
    // the remainder, left in bits 32..63.
    const __m128i quotient = _mm_clmulepi64_si128(
        narrow, _mm_cvtsi64_si128(static_cast<int64_t>(k.barrett_quotient)), 0x00);
    const __m128i low32 = _mm_cvtsi32_si128(-1);
    const __m128i product =
        _mm_clmulepi64_si128(_mm_and_si128(quotient, low32),
                             _mm_cvtsi64_si128(static_cast<int64_t>(k.barrett_poly)), 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(narrow, product), 1));
}

// The same in normal order, where bit i of the remainder is the coefficient of x^i.
BINCRC_PCLMUL uint32_t reduce_normal(const CrcConstants& k, __m128i acc) {
    // High half times x^96 plus low half times x^32: 96 bits.
    const __m128i wide = _mm_xor_si128(
        _mm_clmulepi64_si128(acc, _mm_cvtsi64_si128(static_cast<int64_t>(k.reduce_high)), 0x01),
        _mm_slli_si128(_mm_move_epi64(acc), 4));
    // Bits 64..95 times x^64, plus bits 0..63: 64 bits.
    const __m128i narrow = _mm_xor_si128(
        _mm_clmulepi64_si128(wide, _mm_cvtsi64_si128(static_cast<int64_t>(k.reduce_low)), 0x01),
        _mm_move_epi64(wide));
    // Barrett: quotient = floor(floor(narrow / x^32) * floor(x^64 / P) / x^32); narrow minus
    // quotient times P is the remainder.
    const __m128i estimate =
        _mm_clmulepi64_si128(_mm_srli_epi64(narrow, 32),
                             _mm_cvtsi64_si128(static_cast<int64_t>(k.barrett_quotient)), 0x00);
    const __m128i product =
        _mm_clmulepi64_si128(_mm_srli_epi64(estimate, 32),
                             _mm_cvtsi64_si128(static_cast<int64_t>(k.barrett_poly)), 0x00);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_xor_si128(narrow, product)));
}

template <Loading How>
BINCRC_PCLMUL uint32_t fold_tail(const CrcConstants& k, __m128i acc, const uint8_t* data,
                                 size_t len) {
    const __m128i by128 = fold_multipliers(k, 1);
    const __m128i order = load_order(k);
    while (len >= 16) {
        acc = _mm_xor_si128(fold(acc, by128), load<How>(data, order));
        data += 16;
        len -= 16;
    }
    if constexpr (How == Loading::as_stored) {
        if (len > 0) {
            acc = fold_partial_block(k, acc, data + len, len);
        }
        return reduce_reflected(k, acc);
    } else {
        // A last partial block goes through the tables, which also know the word order.
        const uint32_t state =
            How == Loading::normal ? reduce_normal(k, acc) : reduce_reflected(k, acc);
        return crc_kernel_slice16(k, state, data, len);
    }
}

// Remainders folded side by side, enough to keep the multiplier busy: as many as eight
// measured no faster.
constexpr size_t kLanes = 4;

template <Loading How>
BINCRC_PCLMUL uint32_t crc_pclmul(const CrcConstants& k, uint32_t state, const uint8_t* data,
                                  size_t len) {
    if (len < 16) {
        return crc_kernel_slice16(k, state, data, len);
    }
    const __m128i order = load_order(k);
    const __m128i first = with_state<How != Loading::normal>(load<How>(data, order), state);
    constexpr size_t kStride = 16 * kLanes;
    if (len < kStride) {
        return fold_tail<How>(k, first, data + 16, len - 16);
    }
    __m128i lanes[kLanes];  // NOLINT(*-avoid-c-arrays): std::array drops the vector alignment
    lanes[0] = first;
    for (size_t lane = 1; lane < kLanes; ++lane) {
        lanes[lane] = load<How>(data + 16 * lane, order);
    }
    data += kStride;
    len -= kStride;
    const __m128i step = fold_multipliers(k, kLanes);
    while (len >= kStride) {
#pragma GCC unroll 16
        for (size_t lane = 0; lane < kLanes; ++lane) {
            lanes[lane] =
                _mm_xor_si128(fold(lanes[lane], step), load<How>(data + 16 * lane, order));
        }
        data += kStride;
        len -= kStride;
    }
    __m128i merged = lanes[kLanes - 1];
#pragma GCC unroll 16
    for (size_t lane = 0; lane + 1 < kLanes; ++lane) {
        merged = _mm_xor_si128(merged, fold(lanes[lane], fold_multipliers(k, kLanes - 1 - lane)));
    }
    return fold_tail<How>(k, merged, data, len);
}

}  // namespace

uint32_t crc_kernel_pclmul(const CrcConstants& k, uint32_t state, const uint8_t* data, size_t len) {
    return crc32_fold::with_loading(
        k, [&](auto how) { return crc_pclmul<decltype(how)::value>(k, state, data, len); });
}

uint32_t crc_pclmul_fold_tail(const CrcConstants& k, __m128i acc, const uint8_t* data, size_t len) {
    return crc32_fold::with_loading(
        k, [&](auto how) { return fold_tail<decltype(how)::value>(k, acc, data, len); });
}

bool crc32_pclmul_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse4.1") != 0;
}
