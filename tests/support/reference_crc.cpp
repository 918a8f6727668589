// SPDX-License-Identifier: MIT
#include "reference_crc.hpp"

#include <algorithm>
#include <string_view>

namespace {

uint32_t reflect32(uint32_t value) {
    uint32_t out = 0;
    for (int i = 0; i < 32; ++i) {
        out = (out << 1) | ((value >> i) & 1U);
    }
    return out;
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

uint32_t reference_register(uint32_t poly, bool refin, bool words, uint32_t state,
                            const uint8_t* data, size_t len) {
    const uint32_t reflected_poly = reflect32(poly);
    auto step = [&](uint8_t byte) {
        if (refin) {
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

uint32_t reference_crc(const ReferenceModel& model, const uint8_t* data, size_t len) {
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
