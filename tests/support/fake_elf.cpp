// SPDX-License-Identifier: MIT
#include "fake_elf.hpp"

#include <algorithm>
#include <iterator>

Bytes fake_elf(const std::vector<FakeSegment>& segments, const std::vector<FakeSection>& sections,
               size_t size, const FakeElfExtras& extras) {
    Bytes bytes(size);
    for (size_t i = 0x200; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    const bool elf64 = extras.elf_class == 2;
    const size_t a = elf64 ? 8 : 4;  // the width of an address
    const auto put = [&](size_t at, uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) {
            bytes[at + (extras.encoding == 2 ? width - 1 - i : i)] =
                static_cast<uint8_t>(value >> (8 * i));
        }
    };
    const auto put_section = [&](size_t at, uint32_t name, const FakeSection& section,
                                 uint32_t link, uint64_t entsize) {
        put(at, name, 4);
        put(at + 4, section.type, 4);
        put(at + 8, section.flags, a);
        put(at + 8 + a, section.addr, a);
        put(at + 8 + 2 * a, section.offset, a);
        put(at + 8 + 3 * a, section.size, a);
        put(at + 8 + 4 * a, link, 4);
        put(at + 16 + 5 * a, entsize, a);
    };
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', extras.elf_class, extras.encoding, 1};
    std::copy(std::begin(ident), std::end(ident), bytes.begin());
    const size_t header = elf64 ? 64 : 52;
    const size_t program_entry = elf64 ? 56 : 32;
    const size_t section_entry = elf64 ? 64 : 40;
    put(16, 2, 2);   // ET_EXEC
    put(18, 40, 2);  // EM_ARM
    put(20, 1, 4);
    put(24 + a, header, a);
    put(40 + 3 * (a - 4), header, 2);
    put(42 + 3 * (a - 4), program_entry, 2);
    put(44 + 3 * (a - 4), segments.size(), 2);
    put(46 + 3 * (a - 4), section_entry, 2);
    for (size_t i = 0; i < segments.size(); ++i) {
        const size_t at = header + program_entry * i;
        const FakeSegment& segment = segments[i];
        put(at, 1, 4);  // PT_LOAD
        const uint64_t fields[] = {segment.offset, segment.vaddr, segment.paddr, segment.filesz,
                                   segment.memsz};
        for (size_t f = 0; f < 5; ++f) {
            put(at + a * (f + 1), fields[f], a);
        }
    }
    size_t section_headers = 0x100;
    std::vector<uint32_t> names(sections.size(), 0);
    if (!extras.symbols.empty()) {
        // .shstrtab, .strtab, the section headers, .symtab.
        std::string section_strings(1, '\0');
        for (size_t i = 0; i < sections.size(); ++i) {
            names[i] = static_cast<uint32_t>(section_strings.size());
            section_strings += extras.section_names.at(i) + '\0';
        }
        const auto symbols_name = static_cast<uint32_t>(section_strings.size());
        section_strings += std::string(".symtab\0.strtab\0.shstrtab", 25) + '\0';
        std::string strings(1, '\0');
        const size_t symbol_entry = elf64 ? 24 : 16;
        Bytes symbols(symbol_entry * (extras.symbols.size() + 1));
        const size_t section_strings_at = bytes.size();
        const size_t strings_at = section_strings_at + section_strings.size();
        bytes.insert(bytes.end(), section_strings.begin(), section_strings.end());
        for (const FakeSymbol& symbol : extras.symbols) {
            strings += symbol.name + '\0';
        }
        bytes.insert(bytes.end(), strings.begin(), strings.end());
        section_headers = (bytes.size() + 7) / 8 * 8;
        const size_t count = sections.size() + 4;
        const size_t symbols_at = section_headers + section_entry * count;
        bytes.resize(symbols_at + symbols.size());
        uint32_t name = 1;
        for (size_t i = 0; i < extras.symbols.size(); ++i) {
            const FakeSymbol& symbol = extras.symbols[i];
            const size_t at = symbols_at + symbol_entry * (i + 1);
            put(at, name, 4);
            put(at + (elf64 ? 8 : 4), symbol.value, a);
            put(at + (elf64 ? 16 : 8), symbol.size, a);
            bytes[at + (elf64 ? 4 : 12)] = symbol.info;
            put(at + (elf64 ? 6 : 14), symbol.shndx, 2);
            name += static_cast<uint32_t>(symbol.name.size() + 1);
        }
        const auto first = static_cast<uint32_t>(sections.size() + 1);
        put_section(section_headers + section_entry * first, symbols_name,
                    {2, 0, 0, symbols_at, symbols.size()}, first + 1, symbol_entry);
        put_section(section_headers + section_entry * (first + 1), symbols_name + 8,
                    {3, 0, 0, strings_at, strings.size()}, 0, 0);
        put_section(section_headers + section_entry * (first + 2), symbols_name + 16,
                    {3, 0, 0, section_strings_at, section_strings.size()}, 0, 0);
        put(48 + 3 * (a - 4), count, 2);
        put(50 + 3 * (a - 4), first + 2, 2);
    } else {
        put(48 + 3 * (a - 4), sections.size() + 1, 2);
    }
    put(24 + 2 * a, section_headers, a);
    for (size_t i = 0; i < sections.size(); ++i) {
        put_section(section_headers + section_entry * (i + 1), names[i], sections[i], 0, 0);
    }
    return bytes;
}
