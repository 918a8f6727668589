// SPDX-License-Identifier: MIT
// Table-driven kernels, plain C++ for any CPU and any model.
#include "engine/crc32_kernels.hpp"

namespace {

// Little-endian or big-endian whatever the host; compilers turn these into one load where
// they can.
uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t load_be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Reflected order: the table entries for the bytes of `word` (first byte lowest) at block
// positions 4*first .. 4*first+3.
uint32_t lookup_reflected(const CrcConstants& k, uint32_t word, size_t first) {
    const size_t top = 15 - 4 * first;
    return k.slice[top][word & 0xFFU] ^ k.slice[top - 1][(word >> 8) & 0xFFU] ^
           k.slice[top - 2][(word >> 16) & 0xFFU] ^ k.slice[top - 3][word >> 24];
}

// Normal order: the same with the first byte of the group in the word's top byte.
uint32_t lookup_normal(const CrcConstants& k, uint32_t word, size_t first) {
    const size_t top = 15 - 4 * first;
    return k.slice[top][word >> 24] ^ k.slice[top - 1][(word >> 16) & 0xFFU] ^
           k.slice[top - 2][(word >> 8) & 0xFFU] ^ k.slice[top - 3][word & 0xFFU];
}

uint32_t byte_step(const CrcConstants& k, uint32_t state, uint8_t byte) {
    return k.reflected ? (state >> 8) ^ k.slice[0][(state ^ byte) & 0xFFU]
                       : (state << 8) ^ k.slice[0][(state >> 24) ^ byte];
}

}  // namespace

uint32_t crc_kernel_bytewise(const CrcConstants& k, uint32_t state, const uint8_t* data,
                             size_t len) {
    if (k.word_input) {
        // Whole words most significant byte first, that is their bytes in reverse order.
        for (; len >= 4; data += 4, len -= 4) {
            for (size_t i = 4; i-- > 0;) {
                state = byte_step(k, state, data[i]);
            }
        }
    }
    for (size_t i = 0; i < len; ++i) {
        state = byte_step(k, state, data[i]);
    }
    return state;
}

uint32_t crc_kernel_slice16(const CrcConstants& k, uint32_t state, const uint8_t* data,
                            size_t len) {
    if (k.reflected) {
        // The byte that goes first in the word's lowest byte: for a word fed to a CRC unit,
        // its top byte, so a big-endian load.
        uint32_t (*const load)(const uint8_t*) = k.word_input ? load_be32 : load_le32;
        while (len >= 16) {
            state = lookup_reflected(k, load(data) ^ state, 0) ^
                    lookup_reflected(k, load(data + 4), 1) ^
                    lookup_reflected(k, load(data + 8), 2) ^
                    lookup_reflected(k, load(data + 12), 3);
            data += 16;
            len -= 16;
        }
    } else {
        // A word fed to a CRC unit is a little-endian load whose top byte goes first.
        uint32_t (*const load)(const uint8_t*) = k.word_input ? load_le32 : load_be32;
        while (len >= 16) {
            state = lookup_normal(k, load(data) ^ state, 0) ^ lookup_normal(k, load(data + 4), 1) ^
                    lookup_normal(k, load(data + 8), 2) ^ lookup_normal(k, load(data + 12), 3);
            data += 16;
            len -= 16;
        }
    }
    return crc_kernel_bytewise(k, state, data, len);
}
