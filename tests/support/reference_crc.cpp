// SPDX-License-Identifier: MIT
#include "reference_crc.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

namespace {

uint32_t reflect_bits(uint32_t value, unsigned bits) {
    uint32_t out = 0;
    for (unsigned i = 0; i < bits; ++i) {
        out = (out << 1) | ((value >> i) & 1U);
    }
    return out;
}

uint32_t reflect32(uint32_t value) {
    return reflect_bits(value, 32);
}

}  // namespace

const std::vector<ReferenceModel>& reference_models() {
    static const std::vector<ReferenceModel> models = {
        {"CRC-32/AIXM", 0x814141AB, 0, false, false, 0, false, 0x3010BF7F},
        {"CRC-32/AUTOSAR", 0xF4ACFB13, 0xFFFFFFFF, true, true, 0xFFFFFFFF, false, 0x1697D06A},
        {"CRC-32/BASE91-D", 0xA833982B, 0xFFFFFFFF, true, true, 0xFFFFFFFF, false, 0x87315576},
        {"CRC-32/BZIP2", 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF, false, 0xFC891918},
        {"CRC-32/CD-ROM-EDC", 0x8001801B, 0, true, true, 0, false, 0x6EC2EDC4},
        {"CRC-32/CKSUM", 0x04C11DB7, 0, false, false, 0xFFFFFFFF, false, 0x765E7680},
        {"CRC-32/ISCSI", 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF, false, 0xE3069283},
        {"CRC-32/ISO-HDLC", 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF, false, 0xCBF43926},
        {"CRC-32/JAMCRC", 0x04C11DB7, 0xFFFFFFFF, true, true, 0, false, 0x340BC6D9},
        {"CRC-32/MEF", 0x741B8CD7, 0xFFFFFFFF, true, true, 0, false, 0xD2C22F51},
        {"CRC-32/MPEG-2", 0x04C11DB7, 0xFFFFFFFF, false, false, 0, false, 0x0376E6E7},
        {"CRC-32/XFER", 0x000000AF, 0, false, false, 0, false, 0xBD0BE338},
        // MPEG-2 over "4321" "8765" "9": the words, then the last byte alone.
        {"STM32", 0x04C11DB7, 0xFFFFFFFF, false, false, 0, true, 0xBF99399C},
    };
    return models;
}

const std::vector<ReferenceModel>& reference_models16() {
    static const std::vector<ReferenceModel> models = {
        {"CRC-16/ARC", 0x8005, 0, true, true, 0, false, 0xBB3D, 16},
        {"CRC-16/CDMA2000", 0xC867, 0xFFFF, false, false, 0, false, 0x4C06, 16},
        {"CRC-16/CMS", 0x8005, 0xFFFF, false, false, 0, false, 0xAEE7, 16},
        {"CRC-16/DDS-110", 0x8005, 0x800D, false, false, 0, false, 0x9ECF, 16},
        {"CRC-16/DECT-R", 0x0589, 0, false, false, 0x0001, false, 0x007E, 16},
        {"CRC-16/DECT-X", 0x0589, 0, false, false, 0, false, 0x007F, 16},
        {"CRC-16/DNP", 0x3D65, 0, true, true, 0xFFFF, false, 0xEA82, 16},
        {"CRC-16/EN-13757", 0x3D65, 0, false, false, 0xFFFF, false, 0xC2B7, 16},
        {"CRC-16/GENIBUS", 0x1021, 0xFFFF, false, false, 0xFFFF, false, 0xD64E, 16},
        {"CRC-16/GSM", 0x1021, 0, false, false, 0xFFFF, false, 0xCE3C, 16},
        {"CRC-16/IBM-3740", 0x1021, 0xFFFF, false, false, 0, false, 0x29B1, 16},
        {"CRC-16/IBM-SDLC", 0x1021, 0xFFFF, true, true, 0xFFFF, false, 0x906E, 16},
        {"CRC-16/ISO-IEC-14443-3-A", 0x1021, 0xC6C6, true, true, 0, false, 0xBF05, 16},
        {"CRC-16/KERMIT", 0x1021, 0, true, true, 0, false, 0x2189, 16},
        {"CRC-16/LJ1200", 0x6F63, 0, false, false, 0, false, 0xBDF4, 16},
        {"CRC-16/M17", 0x5935, 0xFFFF, false, false, 0, false, 0x772B, 16},
        {"CRC-16/MAXIM-DOW", 0x8005, 0, true, true, 0xFFFF, false, 0x44C2, 16},
        {"CRC-16/MCRF4XX", 0x1021, 0xFFFF, true, true, 0, false, 0x6F91, 16},
        {"CRC-16/MODBUS", 0x8005, 0xFFFF, true, true, 0, false, 0x4B37, 16},
        {"CRC-16/NRSC-5", 0x080B, 0xFFFF, true, true, 0, false, 0xA066, 16},
        {"CRC-16/OPENSAFETY-A", 0x5935, 0, false, false, 0, false, 0x5D38, 16},
        {"CRC-16/OPENSAFETY-B", 0x755B, 0, false, false, 0, false, 0x20FE, 16},
        {"CRC-16/PROFIBUS", 0x1DCF, 0xFFFF, false, false, 0xFFFF, false, 0xA819, 16},
        {"CRC-16/RIELLO", 0x1021, 0xB2AA, true, true, 0, false, 0x63D0, 16},
        {"CRC-16/SPI-FUJITSU", 0x1021, 0x1D0F, false, false, 0, false, 0xE5CC, 16},
        {"CRC-16/T10-DIF", 0x8BB7, 0, false, false, 0, false, 0xD0DB, 16},
        {"CRC-16/TELEDISK", 0xA097, 0, false, false, 0, false, 0x0FB3, 16},
        {"CRC-16/TMS37157", 0x1021, 0x89EC, true, true, 0, false, 0x26B1, 16},
        {"CRC-16/UMTS", 0x8005, 0, false, false, 0, false, 0xFEE8, 16},
        {"CRC-16/USB", 0x8005, 0xFFFF, true, true, 0xFFFF, false, 0xB4C8, 16},
        {"CRC-16/XMODEM", 0x1021, 0, false, false, 0, false, 0x31C3, 16},
    };
    return models;
}

namespace {

// The register after one byte, bit by bit straight from the polynomial: the definition.
uint32_t bitwise_step(uint32_t poly, bool refin, uint32_t state, uint8_t byte) {
    if (refin) {
        const uint32_t reflected_poly = reflect32(poly);
        state ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            state = (state >> 1) ^ (reflected_poly & (0U - (state & 1U)));
        }
    } else {
        state ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            state = (state << 1) ^ (poly & (0U - (state >> 31)));
        }
    }
    return state;
}

// That step for each byte value from a zero register, made here by bitwise_step: since the
// step is linear, a byte's step is the table entry of the byte mixed with the register's
// outgoing byte, added to the register shifted by 8. The same values as bit by bit, eight
// times faster, which the tests over megabytes and many lengths need.
struct StepTable {
    uint32_t poly;
    bool refin;
    std::array<uint32_t, 256> entries;
};

const StepTable& step_table(uint32_t poly, bool refin) {
    static std::vector<std::unique_ptr<StepTable>> tables;
    for (const auto& table : tables) {
        if (table->poly == poly && table->refin == refin) {
            return *table;
        }
    }
    auto table = std::make_unique<StepTable>(StepTable{poly, refin, {}});
    for (uint32_t i = 0; i < 256; ++i) {
        table->entries[i] = bitwise_step(poly, refin, 0, static_cast<uint8_t>(i));
    }
    tables.push_back(std::move(table));
    return *tables.back();
}

}  // namespace

uint32_t reference_register(uint32_t poly, bool refin, bool words, uint32_t state,
                            const uint8_t* data, size_t len) {
    const std::array<uint32_t, 256>& table = step_table(poly, refin).entries;
    auto step = [&](uint8_t byte) {
        if (refin) {
            state = (state >> 8) ^ table[(state ^ byte) & 0xFFU];
        } else {
            state = (state << 8) ^ table[(state >> 24) ^ byte];
        }
    };
    size_t i = 0;
    for (; words && i + 4 <= len; i += 4) {
        for (size_t j = 4; j-- > 0;) {
            step(data[i + j]);
        }
    }
    for (; i < len; ++i) {
        step(data[i]);
    }
    return state;
}

uint32_t bitwise_reference_register(uint32_t poly, bool refin, uint32_t state, const uint8_t* data,
                                    size_t len) {
    for (size_t i = 0; i < len; ++i) {
        state = bitwise_step(poly, refin, state, data[i]);
    }
    return state;
}

uint32_t bitwise_reference_crc(const ReferenceModel& model, const uint8_t* data, size_t len) {
    const uint32_t top = uint32_t{1} << (model.width - 1);
    const uint32_t mask = top | (top - 1);
    uint32_t reg = model.init;
    auto feed = [&](uint8_t byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            const bool in = ((model.refin ? byte >> bit : byte >> (7 - bit)) & 1U) != 0;
            const bool out = (reg & top) != 0;
            reg = (reg << 1) & mask;
            if (in != out) {
                reg ^= model.poly;
            }
        }
    };
    size_t i = 0;
    for (; model.words && i + 4 <= len; i += 4) {
        for (size_t j = 4; j-- > 0;) {
            feed(data[i + j]);
        }
    }
    for (; i < len; ++i) {
        feed(data[i]);
    }
    return (model.refout ? reflect_bits(reg, model.width) : reg) ^ model.xorout;
}

uint32_t reference_crc(const ReferenceModel& model, const uint8_t* data, size_t len) {
    if (model.width != 32) {
        return bitwise_reference_crc(model, data, len);
    }
    const uint32_t start = model.refin ? reflect32(model.init) : model.init;
    const uint32_t state =
        reference_register(model.poly, model.refin, model.words, start, data, len);
    return (model.refin != model.refout ? reflect32(state) : state) ^ model.xorout;
}

uint32_t reference_crc32(const uint8_t* data, size_t len) {
    static const ReferenceModel& iso_hdlc = *std::find_if(
        reference_models().begin(), reference_models().end(),
        [](const ReferenceModel& m) { return std::string_view(m.name) == "CRC-32/ISO-HDLC"; });
    return reference_crc(iso_hdlc, data, len);
}
