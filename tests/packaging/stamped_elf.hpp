// SPDX-License-Identifier: MIT
// What a build that stamps the linked ELF file leaves: bincrc_add_trailer's ELF form and the
// examples' Makefile rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct StampedElf {
    std::filesystem::path elf;
    std::filesystem::path bin;  // made of the ELF file by objcopy -O binary; empty if not made
    std::filesystem::path hex;  // by objcopy -O ihex; empty if not made
    std::string model_options;  // --crc and --big-endian, as the build stamped with
    uint8_t fill = 0xFF;        // of the image's gaps
};

// With bincrc at `tool`: the ELF file passes bincrc -c --format elf; the trailer lies in its
// section .crc (the linker script's reserved bytes), which ends the image objcopy -O binary
// --gap-fill makes of it; the BIN file is that image, the HEX file holds that image, and each
// passes bincrc -c. `scratch` is a directory for objcopy's files.
void expect_stamped_elf(const std::filesystem::path& tool, const StampedElf& files,
                        const std::filesystem::path& scratch);
