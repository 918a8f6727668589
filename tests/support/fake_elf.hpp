// SPDX-License-Identifier: MIT
// ELF files made by hand, byte by byte, for the tests of the ELF reader and of the modes on an
// ELF image: any layout, the odd and the broken ones included, without a toolchain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.hpp"

// A minimal ELF file (fake_elf): a header, program headers after it, section headers at 0x100
// (after a null one), contents from 0x200 counting up. ELF32 little-endian unless told
// otherwise.
struct FakeSegment {
    uint64_t offset, paddr, vaddr, filesz, memsz;
};
struct FakeSection {
    uint64_t type, flags, addr, offset, size;
};

// A symbol of fake_elf's symbol table; `info` is the binding << 4 | the type.
struct FakeSymbol {
    std::string name;
    uint64_t value, size;
    uint8_t info;
    uint16_t shndx;
};

// The file's class and byte order, and a symbol table. With symbols, .symtab, .strtab and
// .shstrtab follow the sections given (which take `section_names`) and the section headers
// move past the contents, the symbols last of all: cutting the file cuts the symbols first.
// .shstrtab starts at the file's `size`: a NUL, each section's name and NUL, then
// ".symtab\0.strtab\0.shstrtab\0".
struct FakeElfExtras {
    uint8_t elf_class = 1;  // 1: ELF32, 2: ELF64
    uint8_t encoding = 1;   // 1: little-endian, 2: big-endian
    std::vector<std::string> section_names;
    std::vector<FakeSymbol> symbols;
};

// A minimal ELF file as described above, `size` bytes before any symbol table.
Bytes fake_elf(const std::vector<FakeSegment>& segments, const std::vector<FakeSection>& sections,
               size_t size = 0x400, const FakeElfExtras& extras = {});

// Section types and flags.
inline constexpr uint32_t kProgbits = 1;
inline constexpr uint32_t kStrtab = 3;
inline constexpr uint32_t kNobits = 8;
inline constexpr uint32_t kWrite = 1;
inline constexpr uint32_t kAlloc = 2;

// Symbol bindings and types (a FakeSymbol's info is their sum), and special section indices.
inline constexpr uint8_t kLocal = 0x00;
inline constexpr uint8_t kGlobal = 0x10;
inline constexpr uint8_t kWeak = 0x20;
inline constexpr uint8_t kObject = 1;
inline constexpr uint8_t kFunction = 2;
inline constexpr uint8_t kSectionSymbol = 3;
inline constexpr uint8_t kFileSymbol = 4;
inline constexpr uint16_t kUndefined = 0;
inline constexpr uint16_t kAbsolute = 0xFFF1;
inline constexpr uint16_t kCommon = 0xFFF2;
