// SPDX-License-Identifier: MIT
// ELF32 and ELF64, either byte order: the contents of every allocated section that has file
// contents (SHF_ALLOC and not SHT_NOBITS), at its load address: p_paddr + (sh_offset -
// p_offset) of the PT_LOAD segment that holds it, as objcopy computes it, or its own address
// where no segment holds it. This is the image that `objcopy -O binary` and GDB's `load` see.
#pragma once

#include <cstdint>
#include <string_view>

#include "image/image_types.hpp"

// The image's warning is set where padding between the sections of a segment holds bytes
// other than the fill byte: a loader that writes whole segments programs those, GDB does not.
ImageLoad load_elf(const char* path, uint8_t fill);

// Whether `path` starts with the ELF magic.
bool has_elf_magic(const char* path);

// check_field_reserved for an ELF file: the field of `size` bytes at load address `address`.
std::string check_elf_field_reserved(const char* path, uint64_t address, uint64_t size);

// find_image_symbol for an ELF file: its SHT_SYMTAB, or SHT_DYNSYM if it has none.
ImageSymbol find_elf_symbol(const char* path, std::string_view name);
