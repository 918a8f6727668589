// SPDX-License-Identifier: MIT
// CRC-32 kernels for 64-bit ARM. The ARMv8 CRC32 and CRC32C instructions compute the reflected
// CRCs of the polynomials 0x04C11DB7 and 0x1EDC6F41 eight bytes at a time; PMULL folds four
// 128-bit remainders 64 bytes per step, the scheme of the x86 carry-less multiply kernel, for
// any model in either bit order. Only the functions marked
// with a target attribute use the instructions, and the dispatcher takes a kernel only when
// Linux lists its instructions in the hardware capabilities, so the binary runs on any ARM64.
#include <arm_acle.h>
#include <arm_neon.h>
#include <sys/auxv.h>

#include <array>
#include <cstring>

#include "engine/crc32_fold.hpp"
#include "engine/crc32_kernels.hpp"

#define BINCRC_ARM64_CRC __attribute__((target("+crc")))
#define BINCRC_PMULL __attribute__((target("+crypto")))

namespace {

bool hardware_has(unsigned long capability) {
    return (getauxval(AT_HWCAP) & capability) != 0;
}

}  // namespace

#if !defined(BINCRC_NO_ARM64_CRC)
namespace {

uint64_t load64(const uint8_t* p) {
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);  // little-endian on ARM64 Linux, like the message
    return word;
}

// The instructions of one polynomial, as one type per polynomial so that each loop is
// compiled with its own instructions inline.
struct Crc32Instructions {
    BINCRC_ARM64_CRC static uint32_t byte(uint32_t s, uint8_t v) { return __crc32b(s, v); }
    BINCRC_ARM64_CRC static uint32_t half(uint32_t s, uint16_t v) { return __crc32h(s, v); }
    BINCRC_ARM64_CRC static uint32_t word(uint32_t s, uint32_t v) { return __crc32w(s, v); }
    BINCRC_ARM64_CRC static uint32_t dword(uint32_t s, uint64_t v) { return __crc32d(s, v); }
};

struct Crc32cInstructions {
    BINCRC_ARM64_CRC static uint32_t byte(uint32_t s, uint8_t v) { return __crc32cb(s, v); }
    BINCRC_ARM64_CRC static uint32_t half(uint32_t s, uint16_t v) { return __crc32ch(s, v); }
    BINCRC_ARM64_CRC static uint32_t word(uint32_t s, uint32_t v) { return __crc32cw(s, v); }
    BINCRC_ARM64_CRC static uint32_t dword(uint32_t s, uint64_t v) { return __crc32cd(s, v); }
};

constexpr uint32_t kCrc32Poly = 0x04C11DB7U;
constexpr uint32_t kCrc32cPoly = 0x1EDC6F41U;

template <typename Op>
BINCRC_ARM64_CRC uint32_t crc32_arm64(uint32_t state, const uint8_t* data, size_t len) {
    // Single bytes up to an 8-byte boundary, so that no wide load splits a cache line.
    while (len > 0 && (reinterpret_cast<uintptr_t>(data) & 7U) != 0) {
        state = Op::byte(state, *data++);
        --len;
    }
    while (len >= 32) {
        state = Op::dword(state, load64(data));
        state = Op::dword(state, load64(data + 8));
        state = Op::dword(state, load64(data + 16));
        state = Op::dword(state, load64(data + 24));
        data += 32;
        len -= 32;
    }
    while (len >= 8) {
        state = Op::dword(state, load64(data));
        data += 8;
        len -= 8;
    }
    if (len >= 4) {
        uint32_t word = 0;
        std::memcpy(&word, data, sizeof word);
        state = Op::word(state, word);
        data += 4;
        len -= 4;
    }
    if (len >= 2) {
        uint16_t half = 0;
        std::memcpy(&half, data, sizeof half);
        state = Op::half(state, half);
        data += 2;
        len -= 2;
    }
    if (len > 0) {
        state = Op::byte(state, *data);
    }
    return state;
}

}  // namespace

uint32_t crc_kernel_arm64_crc(const CrcConstants& k, uint32_t state, const uint8_t* data,
                              size_t len) {
    return k.poly == kCrc32cPoly ? crc32_arm64<Crc32cInstructions>(state, data, len)
                                 : crc32_arm64<Crc32Instructions>(state, data, len);
}

// The instructions take the message as stored, so not a model fed words.
bool crc32_arm64_crc_handles(const CrcConstants& k) {
    return k.reflected && !k.word_input && (k.poly == kCrc32Poly || k.poly == kCrc32cPoly);
}

bool crc32_arm64_crc_supported() {
    return hardware_has(HWCAP_CRC32);
}
#endif

#if !defined(BINCRC_NO_PMULL)
namespace {

BINCRC_PMULL uint8x16_t load(const uint8_t* p) {
    return vld1q_u8(p);
}

using crc32_fold::Loading;

// 16 message bytes in the register's order: as stored, or reordered by the model's load
// control (see crc32_fold.hpp).
template <Loading How>
BINCRC_PMULL uint8x16_t load_message(const uint8_t* p, uint8x16_t order) {
    if constexpr (How == Loading::as_stored) {
        return load(p);
    } else {
        return vqtbl1q_u8(load(p), order);
    }
}

BINCRC_PMULL uint64_t low_lane(uint8x16_t v) {
    return vgetq_lane_u64(vreinterpretq_u64_u8(v), 0);
}

BINCRC_PMULL uint64_t high_lane(uint8x16_t v) {
    return vgetq_lane_u64(vreinterpretq_u64_u8(v), 1);
}

BINCRC_PMULL uint8x16_t from_lanes(uint64_t low, uint64_t high) {
    return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(low), vcreate_u64(high)));
}

// 64 x 64 -> 128-bit carry-less product.
BINCRC_PMULL uint8x16_t clmul(uint64_t a, uint64_t b) {
    return vreinterpretq_u8_p128(vmull_p64(a, b));
}

// The multiplier pair that moves a 128-bit remainder 128 * blocks bits along: its first half
// (low lane, the higher powers) by 64 bits more than its second.
BINCRC_PMULL poly64x2_t fold_multipliers(const CrcConstants& k, size_t blocks) {
    return vreinterpretq_p64_u64(vld1q_u64(k.fold[blocks].data()));
}

BINCRC_PMULL uint8x16_t fold(uint8x16_t acc, poly64x2_t multipliers) {
    const poly64x2_t lanes = vreinterpretq_p64_u8(acc);
    const poly128_t first = vmull_p64(vgetq_lane_p64(lanes, 0), vgetq_lane_p64(multipliers, 0));
    const poly128_t second = vmull_high_p64(lanes, multipliers);
    return veorq_u8(vreinterpretq_u8_p128(first), vreinterpretq_u8_p128(second));
}

// The message so far is acc followed by the last r (1..15) bytes of the buffer, which ends
// at `end`. Splits it into acc's first r bytes and a full block made of acc's other bytes and
// the new ones, and folds the former onto the latter.
BINCRC_PMULL uint8x16_t fold_partial_block(const CrcConstants& k, uint8x16_t acc,
                                           const uint8_t* end, size_t r) {
    const uint8x16_t head_control = load(crc32_fold::kShiftTable.data() + r);
    const uint8x16_t rest_control = load(crc32_fold::kShiftTable.data() + 16 + r);
    const uint8x16_t head = vqtbl1q_u8(acc, head_control);
    // The 16 bytes up to the end of the buffer hold the new bytes in their final places.
    const uint8x16_t take_new =
        vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(rest_control), 7));
    const uint8x16_t block = vbslq_u8(take_new, load(end - 16), vqtbl1q_u8(acc, rest_control));
    return veorq_u8(fold(head, fold_multipliers(k, 1)), block);
}

// Raw 32-bit register for a 128-bit remainder in reflected order: the CRC register is the
// message times x^32 mod P, so first fold to 64 bits with that factor applied, then reduce by
// Barrett.
BINCRC_PMULL uint32_t reduce_reflected(const CrcConstants& k, uint8x16_t acc) {
    // First half times x^96, second half times x^32: a 96-bit value in bits 32..127.
    const uint64_t second_half = high_lane(acc);
    const uint8x16_t wide = veorq_u8(clmul(low_lane(acc), k.reduce_high),
                                     from_lanes(second_half << 32, second_half >> 32));
    // Its top 32 bits (bits 32..63) times x^64, added to the lower 64: a 64-bit value.
    const uint64_t narrow = high_lane(clmul(low_lane(wide), k.reduce_low)) ^ high_lane(wide);
    // Barrett: the quotient by P comes out in bits 0..31; quotient times P cancels all but
    // the remainder, left in bits 32..63.
    const uint64_t quotient = low_lane(clmul(narrow, k.barrett_quotient)) & 0xFFFFFFFFU;
    const uint64_t product = low_lane(clmul(quotient, k.barrett_poly));
    return static_cast<uint32_t>((narrow ^ product) >> 32);
}

// The same in normal order, where bit i of the remainder is the coefficient of x^i.
BINCRC_PMULL uint32_t reduce_normal(const CrcConstants& k, uint8x16_t acc) {
    // High half times x^96 plus low half times x^32: 96 bits.
    const uint64_t low_half = low_lane(acc);
    const uint8x16_t wide =
        veorq_u8(clmul(high_lane(acc), k.reduce_high), from_lanes(low_half << 32, low_half >> 32));
    // Bits 64..95 times x^64, plus bits 0..63: 64 bits.
    const uint64_t narrow = low_lane(clmul(high_lane(wide), k.reduce_low)) ^ low_lane(wide);
    // Barrett: quotient = floor(floor(narrow / x^32) * floor(x^64 / P) / x^32); narrow minus
    // quotient times P is the remainder.
    const uint64_t quotient = low_lane(clmul(narrow >> 32, k.barrett_quotient)) >> 32;
    return static_cast<uint32_t>(narrow ^ low_lane(clmul(quotient, k.barrett_poly)));
}

template <Loading How>
BINCRC_PMULL uint32_t fold_tail(const CrcConstants& k, uint8x16_t acc, const uint8_t* data,
                                size_t len) {
    const poly64x2_t by128 = fold_multipliers(k, 1);
    const uint8x16_t order = load(k.load_order.data());
    while (len >= 16) {
        acc = veorq_u8(fold(acc, by128), load_message<How>(data, order));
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

// The register joins the message by XOR into its first four bytes: the lowest ones when
// reflected, the highest ones otherwise.
template <Loading How>
BINCRC_PMULL uint8x16_t with_state(uint8x16_t block, uint32_t state) {
    if constexpr (How == Loading::normal) {
        return veorq_u8(block, from_lanes(0, uint64_t{state} << 32));
    } else {
        return veorq_u8(block, from_lanes(state, 0));
    }
}

// Remainders folded side by side: with a two-cycle multiply on two or more vector pipes, four
// keep every pipe busy.
constexpr size_t kLanes = 4;

template <Loading How>
BINCRC_PMULL uint32_t crc32_pmull(const CrcConstants& k, uint32_t state, const uint8_t* data,
                                  size_t len) {
    if (len < 16) {
        return crc_kernel_slice16(k, state, data, len);
    }
    const uint8x16_t order = load(k.load_order.data());
    const uint8x16_t first = with_state<How>(load_message<How>(data, order), state);
    constexpr size_t kStride = 16 * kLanes;
    if (len < kStride) {
        return fold_tail<How>(k, first, data + 16, len - 16);
    }
    std::array<uint8x16_t, kLanes> lanes{};
    lanes[0] = first;
    for (size_t index = 1; index < kLanes; ++index) {
        lanes[index] = load_message<How>(data + 16 * index, order);
    }
    data += kStride;
    len -= kStride;
    const poly64x2_t step = fold_multipliers(k, kLanes);
    while (len >= kStride) {
#pragma GCC unroll 16
        for (size_t index = 0; index < kLanes; ++index) {
            lanes[index] =
                veorq_u8(fold(lanes[index], step), load_message<How>(data + 16 * index, order));
        }
        data += kStride;
        len -= kStride;
    }
    uint8x16_t merged = lanes[kLanes - 1];
#pragma GCC unroll 16
    for (size_t index = 0; index + 1 < kLanes; ++index) {
        merged = veorq_u8(merged, fold(lanes[index], fold_multipliers(k, kLanes - 1 - index)));
    }
    return fold_tail<How>(k, merged, data, len);
}

}  // namespace

uint32_t crc_kernel_pmull(const CrcConstants& k, uint32_t state, const uint8_t* data, size_t len) {
    return crc32_fold::with_loading(
        k, [&](auto how) { return crc32_pmull<decltype(how)::value>(k, state, data, len); });
}

bool crc32_pmull_supported() {
    return hardware_has(HWCAP_PMULL);
}
#endif
