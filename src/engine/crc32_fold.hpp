// SPDX-License-Identifier: MIT
// What every kernel needs of a CRC model, derived from its polynomial and bit order: the
// slicing tables of the portable kernels and the fold, reduction and load constants of the
// carry-less multiply kernels. constexpr throughout, so the catalogue's are built at compile
// time and a model given by its parameters gets the same at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace crc32_fold {

// x^k mod P in normal bit order (bit i is the coefficient of x^i); `poly` without its x^32.
constexpr uint32_t x_pow_mod(uint32_t poly, unsigned k) {
    uint32_t r = 1;
    for (unsigned i = 0; i < k; ++i) {
        r = (r & 0x80000000U) != 0 ? (r << 1) ^ poly : r << 1;
    }
    return r;
}

// The low Bits bits of value in reverse order.
template <unsigned Bits>
constexpr uint64_t reflect(uint64_t value) {
    uint64_t out = 0;
    for (unsigned i = 0; i < Bits; ++i) {
        out = (out << 1) | ((value >> i) & 1U);
    }
    return out;
}

// floor(x^64 / P) by long division over GF(2): 33 bits.
constexpr uint64_t barrett_quotient(uint32_t poly) {
    const uint64_t full = (uint64_t{1} << 32) | poly;
    uint64_t quotient = 0;
    // x^64 itself does not fit in 64 bits, so its bits are shifted in one at a time.
    uint64_t remainder = 0;
    for (int bit = 64; bit >= 0; --bit) {
        remainder = (remainder << 1) | (bit == 64 ? 1U : 0U);
        quotient <<= 1;
        if ((remainder >> 32) != 0) {
            remainder ^= full;
            quotient |= 1U;
        }
    }
    return quotient;
}

// Byte-shuffle controls for a partial last block of r bytes: loaded from index r they move the
// first r bytes of a 16-byte register to its top, from index 16 + r they drop those r bytes
// and move the rest down. Each other index has its top bit set, which yields a zero byte (and
// marks where the new bytes go).
constexpr std::array<uint8_t, 48> make_shift_table() {
    std::array<uint8_t, 48> table{};
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = (i >= 16 && i < 32) ? static_cast<uint8_t>(i - 16) : uint8_t{0x80};
    }
    return table;
}

inline constexpr std::array<uint8_t, 48> kShiftTable = make_shift_table();

// Fold distances are multiples of 128 bits up to this many.
inline constexpr size_t kMaxFoldBlocks = 16;

}  // namespace crc32_fold

// The constants of one polynomial in one bit order.
//
// Reflected order (refin): bit i of a 64-bit lane holds the coefficient of x^(63-i), the first
// message byte sits in the lowest byte of a register, and a carry-less multiply of two lanes
// yields their product times x. Normal order: bit i holds x^i, and the first message byte is
// loaded into the highest byte. Folding moves a remainder along the message: multiplying by
// x^k mod P gives a value of at most 96 bits with the same remainder.
struct CrcConstants {
    uint32_t poly = 0;  // normal form, without x^32
    bool reflected = false;
    bool word_input = false;
    // slice[k][b]: the register change caused by byte b followed by k zero bytes.
    std::array<std::array<uint32_t, 256>, 16> slice{};
    // fold[n]: the multiplier pair, in register lane order (low, high), that moves a 128-bit
    // remainder 128 * n bits along; fold[0] is zero.
    std::array<std::array<uint64_t, 2>, crc32_fold::kMaxFoldBlocks + 1> fold{};
    // For a normal-order model, the same multipliers in reflected order: a kernel that reverses
    // the bits of each message byte as it loads it (GFNI) folds the mirror image of the
    // message, which a reflected CRC of the same polynomial folds. Zero for a reflected model.
    std::array<std::array<uint64_t, 2>, crc32_fold::kMaxFoldBlocks + 1> mirror_fold{};
    // Reduction of a 128-bit remainder to the 32-bit register: the factors for its two
    // halves, then the Barrett quotient floor(x^64 / P) and P itself (33 bits each).
    uint64_t reduce_high = 0;
    uint64_t reduce_low = 0;
    uint64_t barrett_quotient = 0;
    uint64_t barrett_poly = 0;
    // Byte-shuffle control that loads 16 message bytes in the register's order (for a
    // reflected model not fed words, the order they are stored in).
    std::array<uint8_t, 16> load_order{};
};

namespace crc32_fold {

// How the carry-less multiply kernels bring 16 message bytes into a register, one template
// instance each: as stored (reflected), or through the model's load control (a reflected
// model fed words, any normal one). Reflected models keep the register in the low bytes.
enum class Loading { as_stored, reflected_words, normal };

constexpr Loading loading_of(const CrcConstants& k) {
    if (!k.reflected) {
        return Loading::normal;
    }
    return k.word_input ? Loading::reflected_words : Loading::as_stored;
}

template <Loading How>
using LoadingConstant = std::integral_constant<Loading, How>;

// run(LoadingConstant<How>{}) for the model's way of loading: each kernel's entry point picks
// its template instance through this.
template <typename Run>
uint32_t with_loading(const CrcConstants& k, Run run) {
    switch (loading_of(k)) {
        case Loading::as_stored:
            return run(LoadingConstant<Loading::as_stored>{});
        case Loading::reflected_words:
            return run(LoadingConstant<Loading::reflected_words>{});
        case Loading::normal:
            break;
    }
    return run(LoadingConstant<Loading::normal>{});
}

// x^k mod P for every k a kernel needs, found in one pass.
inline constexpr size_t kMaxPower = 128 * kMaxFoldBlocks + 64;

constexpr std::array<uint32_t, kMaxPower + 1> powers_of_x(uint32_t poly) {
    std::array<uint32_t, kMaxPower + 1> powers{};
    uint32_t r = 1;
    for (uint32_t& power : powers) {
        power = r;
        r = (r & 0x80000000U) != 0 ? (r << 1) ^ poly : r << 1;
    }
    return powers;
}

// Reflected multiplier that moves a 64-bit lane `distance` bits along: x^(distance-1) mod P,
// reflected into the upper half of the lane; the multiply supplies the missing factor x.
constexpr uint64_t reflected_fold_constant(const std::array<uint32_t, kMaxPower + 1>& powers,
                                           size_t distance) {
    return reflect<32>(powers[distance - 1]) << 32;
}

constexpr std::array<uint32_t, 256> make_byte_table(uint32_t poly, bool reflected) {
    std::array<uint32_t, 256> table{};
    const auto reflected_poly = static_cast<uint32_t>(reflect<32>(poly));
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = reflected ? b : b << 24;
        for (int bit = 0; bit < 8; ++bit) {
            if (reflected) {
                r = (r & 1U) != 0 ? (r >> 1) ^ reflected_poly : r >> 1;
            } else {
                r = (r & 0x80000000U) != 0 ? (r << 1) ^ poly : r << 1;
            }
        }
        table[b] = r;
    }
    return table;
}

constexpr CrcConstants derive_constants(uint32_t poly, bool reflected, bool word_input) {
    CrcConstants k;
    k.poly = poly;
    k.reflected = reflected;
    k.word_input = word_input;
    k.slice[0] = make_byte_table(poly, reflected);
    for (size_t n = 1; n < k.slice.size(); ++n) {
        for (size_t b = 0; b < 256; ++b) {
            const uint32_t previous = k.slice[n - 1][b];
            k.slice[n][b] = reflected ? (previous >> 8) ^ k.slice[0][previous & 0xFFU]
                                      : (previous << 8) ^ k.slice[0][previous >> 24];
        }
    }
    const std::array<uint32_t, kMaxPower + 1> powers = powers_of_x(poly);
    for (size_t n = 1; n < k.fold.size(); ++n) {
        const size_t distance = 128 * n;
        // Reflected, the low lane holds the earlier half, which has 64 bits further to go.
        const std::array<uint64_t, 2> reflected_pair = {
            reflected_fold_constant(powers, distance + 64),
            reflected_fold_constant(powers, distance)};
        if (reflected) {
            k.fold[n] = reflected_pair;
        } else {
            // The high lane holds the earlier half.
            k.fold[n] = {powers[distance], powers[distance + 64]};
            k.mirror_fold[n] = reflected_pair;
        }
    }
    const uint64_t full_poly = (uint64_t{1} << 32) | poly;
    if (reflected) {
        k.reduce_high = reflected_fold_constant(powers, 96);
        k.reduce_low = reflected_fold_constant(powers, 64);
        k.barrett_quotient = reflect<33>(barrett_quotient(poly));
        k.barrett_poly = reflect<33>(full_poly);
    } else {
        k.reduce_high = powers[96];
        k.reduce_low = powers[64];
        k.barrett_quotient = barrett_quotient(poly);
        k.barrett_poly = full_poly;
    }
    for (size_t i = 0; i < k.load_order.size(); ++i) {
        // Reflected: as stored. Normal: reversed, first byte on top. Words: each 4-byte group
        // keeps its own order (a little-endian word) while the groups are reversed; reflected,
        // the groups stay in place and each is reversed, its top byte going first.
        const size_t reversed = 15 - i;
        const size_t in_group = i & 3U;
        const size_t group = i & ~size_t{3};
        size_t from = reflected ? i : reversed;
        if (word_input) {
            from = reflected ? group + 3 - in_group : (reversed & ~size_t{3}) + in_group;
        }
        k.load_order[i] = static_cast<uint8_t>(from);
    }
    return k;
}

}  // namespace crc32_fold
