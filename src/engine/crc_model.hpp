// SPDX-License-Identifier: MIT
// A 32-bit CRC model: the catalogue parameters (polynomial, initial value, input and output
// reflection, final XOR) plus the word order of CRC units that are fed 32-bit words. The
// catalogue is one constant table of them; the default is the CRC-32 of zlib, Ethernet and PNG.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CrcModel {
    uint32_t poly = 0x04C11DB7U;  // normal form, the x^32 term implied
    uint32_t init = 0xFFFFFFFFU;
    bool refin = true;
    bool refout = true;
    uint32_t xorout = 0xFFFFFFFFU;
    // Each group of 4 bytes is fed as one little-endian 32-bit word, most significant bit
    // first; a last group of 1 to 3 bytes goes byte by byte. The STM32 CRC unit after reset.
    bool word_input = false;
    // 32, or 16 for a CRC-16: poly, init and xorout then hold 16-bit values, and the CRC field
    // is 2 bytes.
    unsigned width = 32;

    friend constexpr bool operator==(const CrcModel&, const CrcModel&) = default;
};

inline constexpr CrcModel kDefaultCrcModel{};

// The bytes a CRC of this model takes in a file: 4, or 2 for a CRC-16.
inline constexpr size_t crc_field_size(const CrcModel& model) {
    return model.width / 8;
}

struct NamedCrcModel {
    const char* name = nullptr;  // as `--crc list` shows it
    CrcModel model;
    uint32_t check = 0;  // the CRC of the nine ASCII digits "123456789"
};

// Every 32-bit model of the public CRC catalogue, then the STM32 CRC unit.
inline constexpr auto kCrcCatalogue = std::to_array<NamedCrcModel>({
    {"CRC-32/AIXM", {0x814141ABU, 0x00000000U, false, false, 0x00000000U, false}, 0x3010BF7FU},
    {"CRC-32/AUTOSAR", {0xF4ACFB13U, 0xFFFFFFFFU, true, true, 0xFFFFFFFFU, false}, 0x1697D06AU},
    {"CRC-32/BASE91-D", {0xA833982BU, 0xFFFFFFFFU, true, true, 0xFFFFFFFFU, false}, 0x87315576U},
    {"CRC-32/BZIP2", {0x04C11DB7U, 0xFFFFFFFFU, false, false, 0xFFFFFFFFU, false}, 0xFC891918U},
    {"CRC-32/CD-ROM-EDC", {0x8001801BU, 0x00000000U, true, true, 0x00000000U, false}, 0x6EC2EDC4U},
    {"CRC-32/CKSUM", {0x04C11DB7U, 0x00000000U, false, false, 0xFFFFFFFFU, false}, 0x765E7680U},
    {"CRC-32/ISCSI", {0x1EDC6F41U, 0xFFFFFFFFU, true, true, 0xFFFFFFFFU, false}, 0xE3069283U},
    {"CRC-32/ISO-HDLC", {0x04C11DB7U, 0xFFFFFFFFU, true, true, 0xFFFFFFFFU, false}, 0xCBF43926U},
    {"CRC-32/JAMCRC", {0x04C11DB7U, 0xFFFFFFFFU, true, true, 0x00000000U, false}, 0x340BC6D9U},
    {"CRC-32/MEF", {0x741B8CD7U, 0xFFFFFFFFU, true, true, 0x00000000U, false}, 0xD2C22F51U},
    {"CRC-32/MPEG-2", {0x04C11DB7U, 0xFFFFFFFFU, false, false, 0x00000000U, false}, 0x0376E6E7U},
    {"CRC-32/XFER", {0x000000AFU, 0x00000000U, false, false, 0x00000000U, false}, 0xBD0BE338U},
    {"STM32", {0x04C11DB7U, 0xFFFFFFFFU, false, false, 0x00000000U, true}, 0xBF99399CU},
});

// The catalogue entry named `name`: case-insensitive, with or without the "CRC-32/" prefix;
// "crc32" and "crc32c" stand for ISO-HDLC and ISCSI. Null when there is none.
const NamedCrcModel* find_crc_model(std::string_view name);

// A model given by its parameters, "poly=...,init=...,refin=true|false,refout=true|false,
// xorout=...": all five keys once each, in any order, values decimal or 0x hexadecimal.
std::optional<CrcModel> parse_crc_parameters(std::string_view text);

// The catalogue entry whose parameters are `model`'s, or null.
const NamedCrcModel* catalogue_entry_of(const CrcModel& model);

// "poly=0x04C11DB7,init=0xFFFFFFFF,refin=true,refout=true,xorout=0xFFFFFFFF": the form
// parse_crc_parameters reads.
std::string describe_crc_parameters(const CrcModel& model);

// The model's catalogue name, or its parameters for a model of no catalogue.
std::string crc_model_name(const CrcModel& model);

// A whole unsigned number, decimal or 0x hexadecimal: no sign, blank or trailing text, and no
// more than 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view text);
