// SPDX-License-Identifier: MIT
// A 32-bit or 16-bit CRC model: the catalogue parameters (polynomial, initial value, input and
// output reflection, final XOR) plus the word order of CRC units that are fed 32-bit words. The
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
    // Each group of 4 bytes is fed as one little-endian 32-bit word: its bytes from the most
    // significant down, the bits of each in the model's input order. A last group of 1 to 3
    // bytes goes byte by byte. The STM32 CRC unit after reset.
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

// The polynomial of the 32-bit register the engine runs the model in: a CRC-16 is the CRC-32
// of its polynomial times x^16, so that its register is the top half of the 32-bit one (the
// bottom half when reflected), whose other half stays zero.
inline constexpr uint32_t crc_register_poly(const CrcModel& model) {
    return model.width == 16 ? model.poly << 16 : model.poly;
}

struct NamedCrcModel {
    const char* name = nullptr;  // as `--crc list` shows it
    CrcModel model;
    uint32_t check = 0;  // the CRC of the nine ASCII digits "123456789", of the model's width
};

// Every 32-bit model of the public CRC catalogue, the STM32 CRC unit, then every 16-bit model
// of the catalogue.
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
    {"CRC-16/ARC", {0x8005U, 0x0000U, true, true, 0x0000U, false, 16}, 0xBB3DU},
    {"CRC-16/CDMA2000", {0xC867U, 0xFFFFU, false, false, 0x0000U, false, 16}, 0x4C06U},
    {"CRC-16/CMS", {0x8005U, 0xFFFFU, false, false, 0x0000U, false, 16}, 0xAEE7U},
    {"CRC-16/DDS-110", {0x8005U, 0x800DU, false, false, 0x0000U, false, 16}, 0x9ECFU},
    {"CRC-16/DECT-R", {0x0589U, 0x0000U, false, false, 0x0001U, false, 16}, 0x007EU},
    {"CRC-16/DECT-X", {0x0589U, 0x0000U, false, false, 0x0000U, false, 16}, 0x007FU},
    {"CRC-16/DNP", {0x3D65U, 0x0000U, true, true, 0xFFFFU, false, 16}, 0xEA82U},
    {"CRC-16/EN-13757", {0x3D65U, 0x0000U, false, false, 0xFFFFU, false, 16}, 0xC2B7U},
    {"CRC-16/GENIBUS", {0x1021U, 0xFFFFU, false, false, 0xFFFFU, false, 16}, 0xD64EU},
    {"CRC-16/GSM", {0x1021U, 0x0000U, false, false, 0xFFFFU, false, 16}, 0xCE3CU},
    {"CRC-16/IBM-3740", {0x1021U, 0xFFFFU, false, false, 0x0000U, false, 16}, 0x29B1U},
    {"CRC-16/IBM-SDLC", {0x1021U, 0xFFFFU, true, true, 0xFFFFU, false, 16}, 0x906EU},
    {"CRC-16/ISO-IEC-14443-3-A", {0x1021U, 0xC6C6U, true, true, 0x0000U, false, 16}, 0xBF05U},
    {"CRC-16/KERMIT", {0x1021U, 0x0000U, true, true, 0x0000U, false, 16}, 0x2189U},
    {"CRC-16/LJ1200", {0x6F63U, 0x0000U, false, false, 0x0000U, false, 16}, 0xBDF4U},
    {"CRC-16/M17", {0x5935U, 0xFFFFU, false, false, 0x0000U, false, 16}, 0x772BU},
    {"CRC-16/MAXIM-DOW", {0x8005U, 0x0000U, true, true, 0xFFFFU, false, 16}, 0x44C2U},
    {"CRC-16/MCRF4XX", {0x1021U, 0xFFFFU, true, true, 0x0000U, false, 16}, 0x6F91U},
    {"CRC-16/MODBUS", {0x8005U, 0xFFFFU, true, true, 0x0000U, false, 16}, 0x4B37U},
    {"CRC-16/NRSC-5", {0x080BU, 0xFFFFU, true, true, 0x0000U, false, 16}, 0xA066U},
    {"CRC-16/OPENSAFETY-A", {0x5935U, 0x0000U, false, false, 0x0000U, false, 16}, 0x5D38U},
    {"CRC-16/OPENSAFETY-B", {0x755BU, 0x0000U, false, false, 0x0000U, false, 16}, 0x20FEU},
    {"CRC-16/PROFIBUS", {0x1DCFU, 0xFFFFU, false, false, 0xFFFFU, false, 16}, 0xA819U},
    {"CRC-16/RIELLO", {0x1021U, 0xB2AAU, true, true, 0x0000U, false, 16}, 0x63D0U},
    {"CRC-16/SPI-FUJITSU", {0x1021U, 0x1D0FU, false, false, 0x0000U, false, 16}, 0xE5CCU},
    {"CRC-16/T10-DIF", {0x8BB7U, 0x0000U, false, false, 0x0000U, false, 16}, 0xD0DBU},
    {"CRC-16/TELEDISK", {0xA097U, 0x0000U, false, false, 0x0000U, false, 16}, 0x0FB3U},
    {"CRC-16/TMS37157", {0x1021U, 0x89ECU, true, true, 0x0000U, false, 16}, 0x26B1U},
    {"CRC-16/UMTS", {0x8005U, 0x0000U, false, false, 0x0000U, false, 16}, 0xFEE8U},
    {"CRC-16/USB", {0x8005U, 0xFFFFU, true, true, 0xFFFFU, false, 16}, 0xB4C8U},
    {"CRC-16/XMODEM", {0x1021U, 0x0000U, false, false, 0x0000U, false, 16}, 0x31C3U},
});

struct CrcAlias {
    const char* name;   // taken like a catalogue name: any case, with or without its prefix
    const char* model;  // the catalogue entry's name
};

// Other names of catalogue models, each naming one model whatever the width: "iso-hdlc" or
// "autosar" are not here, as CRC-16 models go by those names too.
inline constexpr auto kCrcAliases = std::to_array<CrcAlias>({
    {"crc32", "CRC-32/ISO-HDLC"},
    {"crc32c", "CRC-32/ISCSI"},
    {"CRC-16/CCITT-FALSE", "CRC-16/IBM-3740"},
    {"CRC-16/X-25", "CRC-16/IBM-SDLC"},
    {"CRC-16/AUG-CCITT", "CRC-16/SPI-FUJITSU"},
    {"CRC-16/BUYPASS", "CRC-16/UMTS"},
    {"CRC-16/MAXIM", "CRC-16/MAXIM-DOW"},
});

// The catalogue entry named `name`: case-insensitive, with or without its "CRC-32/" or
// "CRC-16/" prefix, or one of the aliases. Null when there is none.
const NamedCrcModel* find_crc_model(std::string_view name);

// A model given by its parameters, "poly=...,init=...,refin=true|false,refout=true|false,
// xorout=...": all five keys once each, in any order, values decimal or 0x hexadecimal; and
// optionally "width=16|32" (32 when left out), with poly, init and xorout within that width,
// and "words=true|false" (false when left out).
std::optional<CrcModel> parse_crc_parameters(std::string_view text);

// The catalogue entry whose parameters are `model`'s, or null.
const NamedCrcModel* catalogue_entry_of(const CrcModel& model);

// "poly=0x04C11DB7,init=0xFFFFFFFF,refin=true,refout=true,xorout=0xFFFFFFFF": the form
// parse_crc_parameters reads. A CRC-16 starts with "width=16," and has 4 hex digits per value;
// a model fed words ends with ",words=true".
std::string describe_crc_parameters(const CrcModel& model);

// The model's catalogue name, or its parameters for a model of no catalogue.
std::string crc_model_name(const CrcModel& model);

// A whole unsigned number, decimal or 0x hexadecimal: no sign, blank or trailing text, and no
// more than 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view text);
