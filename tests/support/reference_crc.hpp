// SPDX-License-Identifier: MIT
// CRCs for expected values, computed here from the polynomial (through a table that the bitwise
// step makes here), and the public catalogue typed in from its own list: nothing is taken from
// the tool's engine or its table, so a slip in either shows as a difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ReferenceModel {
    const char* name;  // as the tool lists it
    uint32_t poly;
    uint32_t init;
    bool refin;
    bool refout;
    uint32_t xorout;
    bool words;      // fed as little-endian 32-bit words (the STM32 CRC unit)
    uint32_t check;  // published CRC of "123456789"
    unsigned width = 32;
};

// The 32-bit models and STM32.
const std::vector<ReferenceModel>& reference_models();

// The 16-bit models of the catalogue.
const std::vector<ReferenceModel>& reference_models16();

// The raw register after `data`, from a table of the bitwise step over each byte value. Whole
// 4-byte groups of a word-fed model go most significant byte first.
uint32_t reference_register(uint32_t poly, bool refin, bool words, uint32_t state,
                            const uint8_t* data, size_t len);

// The same register for a byte-fed model, one bit at a time: the definition the table is made
// from, which the engine tests compare it with.
uint32_t bitwise_reference_register(uint32_t poly, bool refin, uint32_t state, const uint8_t* data,
                                    size_t len);

// The finished CRC of `data` under `model`, of either width.
uint32_t reference_crc(const ReferenceModel& model, const uint8_t* data, size_t len);

// The same one bit at a time in a register of the model's own width, as the catalogue defines
// it: each message bit, its byte reflected first when refin, goes in against the register's top
// bit. Shares nothing with the 32-bit register that the engine runs a CRC-16 in.
uint32_t bitwise_reference_crc(const ReferenceModel& model, const uint8_t* data, size_t len);

// CRC-32/ISO-HDLC, the tool's default.
uint32_t reference_crc32(const uint8_t* data, size_t len);
