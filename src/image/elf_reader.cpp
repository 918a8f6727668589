// SPDX-License-Identifier: MIT
#include "image/elf_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/crc_trailer.hpp"
#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

constexpr std::array<uint8_t, 4> kElfMagic = {0x7F, 'E', 'L', 'F'};
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtNull = 0;
constexpr uint32_t kShtNobits = 8;
constexpr uint64_t kShfWrite = 0x1;
constexpr uint64_t kShfAlloc = 0x2;
constexpr uint32_t kShnXindex = 0xFFFF;
constexpr uint32_t kPnXnum = 0xFFFF;
// Bytes compared or checked at a time.
constexpr size_t kCompareChunk = size_t{64} * 1024;

// Where each field lies in the headers of one ELF class.
struct ElfLayout {
    size_t header_size, phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx, address_size;
    size_t program_entry, p_type, p_offset, p_paddr, p_vaddr, p_filesz, p_memsz;
    size_t section_entry, sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info,
        sh_entsize;
};

constexpr ElfLayout kElf32 = {52, 28, 32, 42, 44, 46, 48, 50, 4,  32, 0,  4,  12,
                              8,  16, 20, 40, 0,  4,  8,  12, 16, 20, 24, 28, 36};
constexpr ElfLayout kElf64 = {64, 32, 40, 54, 56, 58, 60, 62, 8,  56, 0,  8,  24,
                              16, 32, 40, 64, 0,  4,  8,  16, 24, 32, 40, 44, 56};

struct ElfFile {
    FILE* file = nullptr;
    int64_t size = 0;
    const ElfLayout* layout = &kElf32;
    bool big_endian = false;
    int64_t names_offset = -1;  // the section name table
    uint64_t names_size = 0;
    uint64_t phoff = 0, shoff = 0;
    uint32_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0, shstrndx = 0;
    uint32_t machine = 0;
};

uint64_t field(const ElfFile& elf, std::span<const uint8_t> bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        const size_t index = elf.big_endian ? at + i : at + width - 1 - i;
        value = (value << 8) | bytes[index];
    }
    return value;
}

std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool read_at(FILE* file, uint64_t offset, std::span<uint8_t> out) {
    return seek_stream(file, static_cast<int64_t>(offset), SEEK_SET) == 0 &&
           std::fread(out.data(), 1, out.size(), file) == out.size();
}

// Whether `size` bytes at `offset` lie inside the file, without overflowing.
bool inside_file(const ElfFile& elf, uint64_t offset, uint64_t size) {
    const auto file_size = static_cast<uint64_t>(elf.size);
    return offset <= file_size && size <= file_size - offset;
}

struct Segment {
    uint32_t index = 0;
    uint64_t offset = 0, paddr = 0, vaddr = 0, filesz = 0, memsz = 0;
};

struct Section {
    uint32_t index = 0;
    uint64_t address = 0, offset = 0, size = 0, load_address = 0;
};

struct SectionHeader {
    uint32_t name = 0, type = 0, link = 0;
    uint64_t flags = 0, address = 0, offset = 0, size = 0, entsize = 0;
};

bool read_section_header(const ElfFile& elf, uint32_t index, SectionHeader& header) {
    const ElfLayout& l = *elf.layout;
    std::array<uint8_t, 64> entry{};
    if (!read_at(elf.file, elf.shoff + uint64_t{index} * elf.shentsize,
                 {entry.data(), l.section_entry})) {
        return false;
    }
    header.name = static_cast<uint32_t>(field(elf, entry, l.sh_name, 4));
    header.type = static_cast<uint32_t>(field(elf, entry, l.sh_type, 4));
    header.link = static_cast<uint32_t>(field(elf, entry, l.sh_link, 4));
    header.flags = field(elf, entry, l.sh_flags, l.address_size);
    header.address = field(elf, entry, l.sh_addr, l.address_size);
    header.offset = field(elf, entry, l.sh_offset, l.address_size);
    header.size = field(elf, entry, l.sh_size, l.address_size);
    header.entsize = field(elf, entry, l.sh_entsize, l.address_size);
    return true;
}

std::string section_name(const ElfFile& elf, uint32_t index, uint32_t name_offset) {
    std::string text;
    if (elf.names_offset >= 0 && name_offset < elf.names_size &&
        seek_stream(elf.file, elf.names_offset + name_offset, SEEK_SET) == 0) {
        std::array<char, 64> name{};
        const size_t got = std::fread(name.data(), 1, name.size() - 1, elf.file);
        text.assign(name.data(), strnlen(name.data(), got));
    }
    return text.empty() ? "section " + std::to_string(index)
                        : "section " + text + " (" + std::to_string(index) + ")";
}

std::string segment_name(uint32_t index) {
    return "segment " + std::to_string(index) + " (PT_LOAD)";
}

// A section's header, read again for its name.
std::string named_section(const ElfFile& elf, uint32_t index) {
    SectionHeader header;
    if (!read_section_header(elf, index, header)) {
        return "section " + std::to_string(index);
    }
    return section_name(elf, index, header.name);
}

// "<what>: its <size> bytes at file offset <offset> lie outside the file's <n> bytes".
std::string outside_file(const ElfFile& elf, const std::string& what, uint64_t size,
                         uint64_t offset) {
    return what + ": its " + std::to_string(size) + " bytes at file offset " + hex_address(offset) +
           " lie outside the file's " + std::to_string(elf.size) + " bytes";
}

// Whether the bytes at two file offsets agree, and where they first differ.
std::string compare_file_bytes(FILE* file, uint64_t a, uint64_t b, uint64_t size,
                               uint64_t& first_difference) {
    std::vector<uint8_t> mine(kCompareChunk);
    std::vector<uint8_t> theirs(kCompareChunk);
    for (uint64_t done = 0; done < size;) {
        const auto step = static_cast<size_t>(std::min<uint64_t>(size - done, kCompareChunk));
        if (!read_at(file, a + done, {mine.data(), step}) ||
            !read_at(file, b + done, {theirs.data(), step})) {
            return system_error("cannot read the file");
        }
        const auto where = std::mismatch(mine.begin(), mine.begin() + static_cast<ptrdiff_t>(step),
                                         theirs.begin());
        if (where.first != mine.begin() + static_cast<ptrdiff_t>(step)) {
            first_difference = done + static_cast<uint64_t>(where.first - mine.begin());
            return {};
        }
        done += step;
    }
    first_difference = size;
    return {};
}

// The first byte of `size` at `offset` that is not `fill`, or `size`.
uint64_t first_unlike(FILE* file, uint64_t offset, uint64_t size, uint8_t fill) {
    std::vector<uint8_t> bytes(kCompareChunk);
    for (uint64_t done = 0; done < size;) {
        const auto step = static_cast<size_t>(std::min<uint64_t>(size - done, kCompareChunk));
        if (!read_at(file, offset + done, {bytes.data(), step})) {
            return size;
        }
        const auto where = std::find_if(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(step),
                                        [fill](uint8_t byte) { return byte != fill; });
        if (where != bytes.begin() + static_cast<ptrdiff_t>(step)) {
            return done + static_cast<uint64_t>(where - bytes.begin());
        }
        done += step;
    }
    return size;
}

// The padding between the sections of each segment that is not the fill byte: one line
// naming the first such range and how many more there are.
std::string padding_warning(const ElfFile& elf, const std::vector<Segment>& segments,
                            std::vector<Section> sections, uint8_t fill) {
    std::sort(sections.begin(), sections.end(),
              [](const Section& a, const Section& b) { return a.offset < b.offset; });
    std::string first;
    uint64_t more = 0;
    for (const Segment& segment : segments) {
        uint64_t covered_to = 0;
        bool started = false;
        for (const Section& section : sections) {
            if (section.offset < segment.offset ||
                section.offset + section.size > segment.offset + segment.filesz) {
                continue;
            }
            if (started && section.offset > covered_to &&
                first_unlike(elf.file, covered_to, section.offset - covered_to, fill) <
                    section.offset - covered_to) {
                if (first.empty()) {
                    const uint64_t from = segment.paddr + (covered_to - segment.offset);
                    const uint64_t to = segment.paddr + (section.offset - segment.offset) - 1;
                    first = segment_name(segment.index) + " pads " + hex_address(from) + "-" +
                            hex_address(to) + " with bytes other than the fill byte " +
                            hex_byte(fill);
                } else {
                    ++more;
                }
            }
            started = true;
            covered_to = std::max(covered_to, section.offset + section.size);
        }
    }
    if (first.empty()) {
        return first;
    }
    if (more > 0) {
        first += " (and " + std::to_string(more) + " more ranges)";
    }
    return first +
           ": GDB's load leaves them as that byte, a loader that writes whole segments "
           "(OpenOCD, qemu's -kernel) programs them; fill the padding in the linker script "
           "(FILL(0xFF) or =0xFF)";
}

// Reads the file header: the class, byte order and where the tables are, checking that the
// tables lie inside the file.
std::string read_elf_header(ElfFile& elf) {
    std::array<uint8_t, 64> header{};
    const size_t got =
        seek_stream(elf.file, 0, SEEK_SET) == 0 ? std::fread(header.data(), 1, 64, elf.file) : 0;
    const bool magic = got >= 4 && std::equal(kElfMagic.begin(), kElfMagic.end(), header.begin());
    if (!magic) {
        return "not an ELF file (no ELF magic at its start)";
    }
    if (got < 16) {
        return "truncated ELF header: the file holds " + std::to_string(got) + " bytes";
    }
    if (header[4] != 1 && header[4] != 2) {
        return "unknown ELF class " + std::to_string(header[4]);
    }
    if (header[5] != 1 && header[5] != 2) {
        return "unknown ELF data encoding " + std::to_string(header[5]);
    }
    elf.layout = header[4] == 1 ? &kElf32 : &kElf64;
    elf.big_endian = header[5] == 2;
    const ElfLayout& l = *elf.layout;
    if (got < l.header_size) {
        return "truncated ELF header: the file holds " + std::to_string(got) + " of its " +
               std::to_string(l.header_size) + " bytes";
    }
    elf.phoff = field(elf, header, l.phoff, l.address_size);
    elf.shoff = field(elf, header, l.shoff, l.address_size);
    elf.phentsize = static_cast<uint32_t>(field(elf, header, l.phentsize, 2));
    elf.phnum = static_cast<uint32_t>(field(elf, header, l.phnum, 2));
    elf.shentsize = static_cast<uint32_t>(field(elf, header, l.shentsize, 2));
    elf.shnum = static_cast<uint32_t>(field(elf, header, l.shnum, 2));
    elf.shstrndx = static_cast<uint32_t>(field(elf, header, l.shstrndx, 2));
    elf.machine = static_cast<uint32_t>(field(elf, header, 18, 2));
    return {};
}

std::string table_outside(const ElfFile& elf, const char* table, uint64_t count, uint64_t size,
                          uint64_t offset) {
    return "truncated " + std::string(table) + " table: " + std::to_string(count) + " entries of " +
           std::to_string(size) + " bytes at file offset " + hex_address(offset) +
           " do not fit the file's " + std::to_string(elf.size) + " bytes";
}

// Counts too large for the header are kept in the first section header; the tables must lie
// inside the file; the section names are found if they can be.
std::string read_elf_tables(ElfFile& elf) {
    const ElfLayout& l = *elf.layout;
    std::array<uint8_t, 64> entry{};
    const std::span<uint8_t> section_entry(entry.data(), l.section_entry);
    if (elf.shoff != 0 &&
        (elf.shentsize < l.section_entry || !inside_file(elf, elf.shoff, elf.shentsize))) {
        return table_outside(elf, "section header", elf.shnum, elf.shentsize, elf.shoff);
    }
    if (elf.shoff != 0 && (elf.shnum == 0 || elf.shstrndx == kShnXindex || elf.phnum == kPnXnum) &&
        read_at(elf.file, elf.shoff, section_entry)) {
        if (elf.shnum == 0) {
            elf.shnum = static_cast<uint32_t>(field(elf, entry, l.sh_size, l.address_size));
        }
        if (elf.shstrndx == kShnXindex) {
            elf.shstrndx = static_cast<uint32_t>(field(elf, entry, l.sh_link, 4));
        }
        if (elf.phnum == kPnXnum) {
            elf.phnum = static_cast<uint32_t>(field(elf, entry, l.sh_info, 4));
        }
    }
    if (elf.phnum > 0 && (elf.phentsize < l.program_entry ||
                          !inside_file(elf, elf.phoff, uint64_t{elf.phnum} * elf.phentsize))) {
        return table_outside(elf, "program header", elf.phnum, elf.phentsize, elf.phoff);
    }
    if (elf.shoff == 0) {
        elf.shnum = 0;
    } else if (!inside_file(elf, elf.shoff, uint64_t{elf.shnum} * elf.shentsize)) {
        return table_outside(elf, "section header", elf.shnum, elf.shentsize, elf.shoff);
    }
    if (elf.shstrndx < elf.shnum &&
        read_at(elf.file, elf.shoff + uint64_t{elf.shstrndx} * elf.shentsize, section_entry)) {
        const uint64_t names_offset = field(elf, entry, l.sh_offset, l.address_size);
        const uint64_t names_size = field(elf, entry, l.sh_size, l.address_size);
        if (inside_file(elf, names_offset, names_size)) {
            elf.names_offset = static_cast<int64_t>(names_offset);
            elf.names_size = names_size;
        }
    }
    return {};
}

// The PT_LOAD segments that hold file bytes.
std::string read_segments(const ElfFile& elf, std::vector<Segment>& segments) {
    const ElfLayout& l = *elf.layout;
    std::array<uint8_t, 64> entry{};
    for (uint32_t i = 0; i < elf.phnum; ++i) {
        if (!read_at(elf.file, elf.phoff + uint64_t{i} * elf.phentsize,
                     {entry.data(), l.program_entry})) {
            return system_error("cannot read the program header table");
        }
        if (field(elf, entry, l.p_type, 4) != kPtLoad) {
            continue;
        }
        const Segment segment{i,
                              field(elf, entry, l.p_offset, l.address_size),
                              field(elf, entry, l.p_paddr, l.address_size),
                              field(elf, entry, l.p_vaddr, l.address_size),
                              field(elf, entry, l.p_filesz, l.address_size),
                              field(elf, entry, l.p_memsz, l.address_size)};
        if (!inside_file(elf, segment.offset, segment.filesz)) {
            return outside_file(elf, segment_name(i), segment.filesz, segment.offset);
        }
        if (segment.filesz > 0) {
            segments.push_back(segment);
        }
    }
    return {};
}

// As objcopy: through the first segment whose file bytes and memory both hold the section,
// else the first whose file bytes do, else the section's own address.
uint64_t load_address(const Section& section, const std::vector<Segment>& segments) {
    const Segment* holder = nullptr;
    for (const Segment& segment : segments) {
        const bool in_file = section.offset >= segment.offset &&
                             section.offset + section.size <= segment.offset + segment.filesz;
        const bool in_memory = section.address >= segment.vaddr &&
                               section.address + section.size <= segment.vaddr + segment.memsz;
        if (in_file && in_memory) {
            holder = &segment;
            break;
        }
        if (in_file && holder == nullptr) {
            holder = &segment;
        }
    }
    return holder != nullptr ? holder->paddr + (section.offset - holder->offset) : section.address;
}

bool loads_bytes(const SectionHeader& header) {
    return (header.flags & kShfAlloc) != 0 && header.type != kShtNobits;
}

// The allocated sections with file contents, at their load addresses; in `others`, the other
// sections that have bytes in the file (string and symbol tables, debug information).
std::string read_sections(const ElfFile& elf, const std::vector<Segment>& segments,
                          std::vector<Section>& sections, std::vector<Section>& others) {
    for (uint32_t i = 0; i < elf.shnum; ++i) {
        SectionHeader header;
        if (!read_section_header(elf, i, header)) {
            return system_error("cannot read the section header table");
        }
        Section section{i, header.address, header.offset, header.size, 0};
        if (section.size == 0) {
            continue;
        }
        if (!loads_bytes(header)) {
            if (header.type != kShtNull && header.type != kShtNobits) {
                others.push_back(section);
            }
            continue;
        }
        if (!inside_file(elf, section.offset, section.size)) {
            return outside_file(elf, section_name(elf, i, header.name), section.size,
                                section.offset);
        }
        section.load_address = load_address(section, segments);
        if (section.load_address + section.size < section.load_address) {
            return named_section(elf, i) + ": its bytes run past the end of the address space";
        }
        sections.push_back(section);
    }
    if (sections.empty()) {
        return "no section loads any bytes (none is allocated with contents in the file)";
    }
    return {};
}

// Sums the sections up into the image, checking that overlapping ones agree and that no gap
// swamps the image.
std::string place_sections(const ElfFile& elf, Image& image) {
    const OverlapCheck same_bytes = [&](const ImagePiece& piece, const ImagePiece& cover,
                                        uint64_t overlap_end) {
        const uint64_t overlap = overlap_end - piece.address;
        uint64_t difference = 0;
        std::string error = compare_file_bytes(
            elf.file, static_cast<uint64_t>(piece.file_offset),
            static_cast<uint64_t>(cover.file_offset) + (piece.address - cover.address), overlap,
            difference);
        if (error.empty() && difference < overlap) {
            error = named_section(elf, piece.section) + " and " +
                    named_section(elf, cover.section) + " load different bytes at " +
                    hex_address(piece.address + difference);
        }
        return error;
    };
    WidestGap widest;
    std::string error = summarize_pieces(image, same_bytes, widest);
    if (error.empty() && gap_too_wide(widest.size, image.summary.loaded_bytes)) {
        const ImagePiece& after = image.pieces[widest.piece];
        error = named_section(elf, after.section) + " loads at " + hex_address(after.address) +
                ", " + std::to_string(widest.size) +
                " bytes past the bytes before it (which end at " + hex_address(widest.before) +
                "); a gap over 16 MiB that outweighs the loaded bytes is refused (is the "
                "section meant for RAM, without a load address in flash?)";
    }
    if (error.empty()) {
        error = refuse_gap_total(image.summary, static_cast<uint64_t>(elf.size));
    }
    return error;
}

// The sections that the image does not load but whose file bytes it shares (a string table
// that an allocated section's bytes lie in): writing the image there would change them too.
// Only those are named, so that a file of many sections costs no more to load.
void reserve_shared_sections(const ElfFile& elf, const std::vector<Section>& sections,
                             const std::vector<Section>& others, Image& image) {
    // The file bytes that the image loads, as runs in file order, merged where they touch.
    std::vector<std::pair<uint64_t, uint64_t>> runs(sections.size());
    std::transform(sections.begin(), sections.end(), runs.begin(), [](const Section& section) {
        return std::pair{section.offset, section.offset + section.size};
    });
    std::sort(runs.begin(), runs.end());
    size_t merged = 0;
    for (const auto& run : runs) {
        if (merged > 0 && run.first <= runs[merged - 1].second) {
            runs[merged - 1].second = std::max(runs[merged - 1].second, run.second);
        } else {
            runs[merged++] = run;
        }
    }
    runs.resize(merged);
    const auto file_size = static_cast<uint64_t>(elf.size);
    for (const Section& other : others) {
        if (other.offset >= file_size) {
            continue;
        }
        const uint64_t end = other.offset + std::min(other.size, file_size - other.offset);
        // The first run that ends after the section starts.
        const auto run =
            std::upper_bound(runs.begin(), runs.end(), other.offset,
                             [](uint64_t offset, const std::pair<uint64_t, uint64_t>& r) {
                                 return offset < r.second;
                             });
        if (run != runs.end() && run->first < end) {
            image.reserved.push_back(
                {other.offset, end - other.offset, named_section(elf, other.index)});
        }
    }
}

// An ELF file opened, its headers read and checked, and its loaded segments.
struct OpenedElf {
    FilePtr file;
    ElfFile elf;
    std::vector<Segment> segments;
    std::string error;
};

OpenedElf open_elf(const char* path) {
    OpenedElf opened;
    opened.file = open_file(path, "rb");
    // A first read reports what keeps the file from being read, as for the other formats (a
    // directory: EISDIR); seeking to a directory's end succeeds on some file systems.
    const bool readable = opened.file && (std::fgetc(opened.file.get()) != EOF ||
                                          std::ferror(opened.file.get()) == 0);
    const int64_t file_size = readable ? seek_to_end(opened.file.get()) : -1;
    if (file_size < 0) {
        opened.error = system_error("cannot read the file");
        return opened;
    }
    opened.elf = {opened.file.get(), file_size};
    opened.error = read_elf_header(opened.elf);
    if (opened.error.empty()) {
        opened.error = read_elf_tables(opened.elf);
    }
    if (opened.error.empty()) {
        opened.error = read_segments(opened.elf, opened.segments);
    }
    return opened;
}

// --- Symbols ---------------------------------------------------------------------------------

constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtStrtab = 3;
constexpr uint32_t kShtDynsym = 11;
constexpr uint32_t kShtSymtabShndx = 18;
constexpr uint32_t kShnUndef = 0;
constexpr uint32_t kShnLoreserve = 0xFF00;
constexpr uint32_t kShnAbs = 0xFFF1;
constexpr uint32_t kNoSection = UINT32_MAX;
constexpr uint8_t kSttObject = 1;
constexpr uint8_t kSttFunc = 2;
constexpr uint8_t kSttSection = 3;
constexpr uint8_t kSttFile = 4;
constexpr uint8_t kStbLocal = 0;
constexpr uint32_t kEmArm = 40;
// The string table offsets of a name that the search keeps; past this many (a short name that
// ends many others, say) each symbol's name is read from the file instead, so that memory
// stays small whatever the table holds.
constexpr size_t kMostNameOffsets = 4096;

// Where each field of a symbol lies, and the size of one.
struct SymbolLayout {
    size_t entry, name, value, size, info, shndx;
};

constexpr SymbolLayout kSymbols32 = {16, 0, 4, 8, 12, 14};
constexpr SymbolLayout kSymbols64 = {24, 0, 8, 16, 4, 6};

// Where a symbol loads, or why it has no load address.
struct Placement {
    uint64_t address = 0, size = 0;
    std::string error;
};

// The symbols of the name of one binding (local, or global and weak): how many, the first, and
// whether another one lies elsewhere. Kept as they are read, so that no table can fill memory.
struct Definitions {
    uint64_t count = 0;
    Placement first;
    bool differ = false;
};

void add_definition(Definitions& definitions, Placement placement) {
    if (definitions.count++ == 0) {
        definitions.first = std::move(placement);
    } else if (placement.address != definitions.first.address ||
               placement.error != definitions.first.error) {
        definitions.differ = true;
    } else if (definitions.first.size == 0) {
        definitions.first.size = placement.size;
    }
}

// One search of an ELF file's symbol table for a name.
struct SymbolSearch {
    const ElfFile& elf;
    const std::vector<Segment>& segments;
    std::string_view name;
    std::string symbol;  // "symbol NAME", as messages start
    std::string path;
    uint32_t table_index = 0;
    SectionHeader table{};
    SectionHeader strings{};
    std::vector<uint64_t> name_offsets{};  // ascending
    bool crowded = false;                  // more than kMostNameOffsets of them
    std::vector<uint8_t> name_buffer{};
    // Symbols of one section come together: its header is read once for them.
    uint32_t section_index = kNoSection;
    SectionHeader section{};
    // The SHT_SYMTAB_SHNDX section of the table, looked for at the first symbol that needs it.
    bool looked_for_indices = false;
    std::optional<SectionHeader> indices{};
};

// The symbol table (SHT_SYMTAB, else SHT_DYNSYM) and its string table, checked to lie inside
// the file.
std::string find_symbol_table(SymbolSearch& search) {
    const ElfFile& elf = search.elf;
    bool found = false;
    for (uint32_t i = 0; i < elf.shnum; ++i) {
        SectionHeader header;
        if (!read_section_header(elf, i, header)) {
            return system_error("cannot read the section header table");
        }
        if (header.type == kShtSymtab || (header.type == kShtDynsym && !found)) {
            search.table_index = i;
            search.table = header;
            found = true;
            if (header.type == kShtSymtab) {
                break;
            }
        }
    }
    if (!found) {
        return "no " + search.symbol + " in " + search.path +
               ": it has no symbol table (is it stripped?)";
    }
    const SectionHeader& table = search.table;
    const bool elf32 = elf.layout == &kElf32;
    const size_t entry = elf32 ? kSymbols32.entry : kSymbols64.entry;
    if (table.entsize != entry) {
        return named_section(elf, search.table_index) + " holds symbols of " +
               std::to_string(table.entsize) + " bytes; an " + (elf32 ? "ELF32" : "ELF64") +
               " symbol takes " + std::to_string(entry);
    }
    if (!inside_file(elf, table.offset, table.size)) {
        return outside_file(elf, named_section(elf, search.table_index), table.size, table.offset);
    }
    if (table.link >= elf.shnum || !read_section_header(elf, table.link, search.strings) ||
        search.strings.type != kShtStrtab) {
        return named_section(elf, search.table_index) + " takes its names from section " +
               std::to_string(table.link) + ", which is no string table";
    }
    if (!inside_file(elf, search.strings.offset, search.strings.size)) {
        return outside_file(elf, named_section(elf, table.link), search.strings.size,
                            search.strings.offset);
    }
    return {};
}

// Where the name lies in the string table, as a whole string or as the tail of a longer one
// (string tables share tails): the offsets of every `name` followed by a NUL byte, found by
// reading the table in chunks.
std::string find_name_offsets(SymbolSearch& search) {
    const std::string_view name = search.name;
    const SectionHeader& strings = search.strings;
    std::vector<uint8_t> buffer(name.size() + kCompareChunk);
    size_t carried = 0;  // the last bytes of the chunk before, in front
    for (uint64_t done = 0; done < strings.size;) {
        const auto step =
            static_cast<size_t>(std::min<uint64_t>(strings.size - done, kCompareChunk));
        if (!read_at(search.elf.file, strings.offset + done, {buffer.data() + carried, step})) {
            return system_error("cannot read the string table");
        }
        const uint8_t* const start = buffer.data();
        const uint8_t* const end = start + carried + step;
        for (const uint8_t* nul = start + carried;
             (nul = static_cast<const uint8_t*>(std::memchr(nul, 0, end - nul))) != nullptr;
             ++nul) {
            const auto at = static_cast<size_t>(nul - start);
            if (at < name.size() || std::memcmp(nul - name.size(), name.data(), name.size()) != 0) {
                continue;
            }
            if (search.name_offsets.size() == kMostNameOffsets) {
                search.crowded = true;
                return {};
            }
            search.name_offsets.push_back(done - carried + (at - name.size()));
        }
        const size_t filled = carried + step;
        carried = std::min(filled, name.size());
        std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
        done += step;
    }
    return {};
}

// Whether the string at `offset` in the string table is the name.
bool has_name(SymbolSearch& search, uint64_t offset) {
    if (!search.crowded) {
        return std::binary_search(search.name_offsets.begin(), search.name_offsets.end(), offset);
    }
    const uint64_t length = search.name.size() + 1;
    if (offset > search.strings.size || length > search.strings.size - offset) {
        return false;
    }
    search.name_buffer.resize(length);
    return read_at(search.elf.file, search.strings.offset + offset, search.name_buffer) &&
           search.name_buffer.back() == 0 &&
           std::memcmp(search.name_buffer.data(), search.name.data(), search.name.size()) == 0;
}

// The section index that the table's SHT_SYMTAB_SHNDX section holds for symbol `index`.
std::string extended_index(SymbolSearch& search, uint64_t index, uint32_t& shndx) {
    const ElfFile& elf = search.elf;
    if (!search.looked_for_indices) {
        search.looked_for_indices = true;
        for (uint32_t i = 0; i < elf.shnum; ++i) {
            SectionHeader header;
            if (read_section_header(elf, i, header) && header.type == kShtSymtabShndx &&
                header.link == search.table_index && inside_file(elf, header.offset, header.size)) {
                search.indices = header;
                break;
            }
        }
    }
    std::array<uint8_t, 4> entry{};
    if (!search.indices || index >= search.indices->size / 4 ||
        !read_at(elf.file, search.indices->offset + index * 4, entry)) {
        return search.symbol + " in " + search.path +
               " has its section index in an SHT_SYMTAB_SHNDX section, which the file lacks";
    }
    shndx = static_cast<uint32_t>(field(elf, entry, 0, 4));
    return {};
}

// A symbol's value moved from where its section runs to where the section loads.
Placement place_in_section(SymbolSearch& search, uint32_t index, uint64_t value, uint64_t size) {
    const ElfFile& elf = search.elf;
    Placement placement{0, size, {}};
    if (index >= elf.shnum) {
        placement.error = search.symbol + " in " + search.path + " lies in section " +
                          std::to_string(index) + ", which the file does not have";
        return placement;
    }
    if (search.section_index != index) {
        search.section_index = kNoSection;
        if (!read_section_header(elf, index, search.section)) {
            placement.error = system_error("cannot read the section header table");
            return placement;
        }
        search.section_index = index;
    }
    const SectionHeader& header = search.section;
    if (!loads_bytes(header)) {
        placement.error = search.symbol + " lies in " + named_section(elf, index) + " of " +
                          search.path + ", which loads no bytes";
        return placement;
    }
    const uint64_t load =
        load_address({index, header.address, header.offset, header.size, 0}, search.segments);
    // A symbol just past its section's end (a linker script's end marker) still belongs to it;
    // one further away is moved with the section only where the section does not move.
    const bool inside = value >= header.address && value - header.address <= header.size;
    if (!inside && load != header.address) {
        placement.error = search.symbol + " at " + hex_address(value) + " lies outside the " +
                          std::to_string(header.size) + " bytes of " + named_section(elf, index) +
                          " of " + search.path + ", which runs at " + hex_address(header.address) +
                          " but loads at " + hex_address(load);
        return placement;
    }
    placement.address = value - header.address + load;
    return placement;
}

Placement place_symbol(SymbolSearch& search, uint64_t index, uint32_t shndx, uint64_t value,
                       uint64_t size) {
    if (shndx == kShnAbs) {
        return {value, size, {}};
    }
    if (shndx == kShnXindex) {
        std::string error = extended_index(search, index, shndx);
        if (!error.empty()) {
            return {0, size, std::move(error)};
        }
    } else if (shndx >= kShnLoreserve) {
        std::array<char, 16> text{};
        std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(shndx));
        return {0, size,
                search.symbol + " in " + search.path + " has no section (its index is " +
                    text.data() + ") and so no load address"};
    }
    return place_in_section(search, shndx, value, size);
}

// One entry of the symbol table, its fields read in the file's byte order.
struct SymbolEntry {
    uint64_t index = 0;
    uint32_t name = 0;
    uint8_t type = 0;
    uint8_t binding = 0;
    uint32_t shndx = 0;
    uint64_t value = 0;
    uint64_t size = 0;
};

// Reads the symbol table of `search` in fixed-size chunks and hands each entry to `visit`,
// which returns false to stop the walk. Returns false if the table could not be read.
bool walk_symbols(const SymbolSearch& search,
                  const std::function<bool(const SymbolEntry&)>& visit) {
    const ElfFile& elf = search.elf;
    const SymbolLayout& s = elf.layout == &kElf32 ? kSymbols32 : kSymbols64;
    const size_t width = elf.layout->address_size;
    const uint64_t count = search.table.size / s.entry;
    const size_t per_chunk = kCompareChunk / s.entry;
    std::vector<uint8_t> chunk(per_chunk * s.entry);
    for (uint64_t first = 0; first < count; first += per_chunk) {
        const auto entries = static_cast<size_t>(std::min<uint64_t>(count - first, per_chunk));
        const std::span<uint8_t> bytes(chunk.data(), entries * s.entry);
        if (!read_at(elf.file, search.table.offset + first * s.entry, bytes)) {
            return false;
        }
        for (size_t i = 0; i < entries; ++i) {
            const std::span<const uint8_t> symbol = bytes.subspan(i * s.entry, s.entry);
            const SymbolEntry entry{first + i,
                                    static_cast<uint32_t>(field(elf, symbol, s.name, 4)),
                                    static_cast<uint8_t>(symbol[s.info] & 0xF),
                                    static_cast<uint8_t>(symbol[s.info] >> 4),
                                    static_cast<uint32_t>(field(elf, symbol, s.shndx, 2)),
                                    field(elf, symbol, s.value, width),
                                    field(elf, symbol, s.size, width)};
            if (!visit(entry)) {
                return true;
            }
        }
    }
    return true;
}

// Reads the symbol table in chunks; the symbols of the name are counted as undefined or added
// to their binding's definitions. Section and file symbols are passed over.
std::string scan_symbols(SymbolSearch& search, Definitions& globals, Definitions& locals,
                         uint64_t& undefined) {
    const bool read = walk_symbols(search, [&](const SymbolEntry& entry) {
        if (!has_name(search, entry.name) || entry.type == kSttSection || entry.type == kSttFile) {
            return true;
        }
        if (entry.shndx == kShnUndef) {
            ++undefined;
            return true;
        }
        uint64_t value = entry.value;
        // An ARM function's value has bit 0 set for Thumb code; its address does not.
        if (search.elf.machine == kEmArm && entry.type == kSttFunc) {
            value &= ~uint64_t{1};
        }
        add_definition(entry.binding == kStbLocal ? locals : globals,
                       place_symbol(search, entry.index, entry.shndx, value, entry.size));
        return true;
    });
    return read ? std::string() : system_error("cannot read the symbol table");
}

// A loaded section that holds a CRC field whole, where it loads and runs.
struct FieldHolder {
    uint32_t index = 0;
    uint64_t address = 0, load_address = 0;
};

// Whether the symbol table names an object of exactly `size` bytes at load address `address`
// in one of `holders`. A file without a readable symbol table names none.
bool object_symbol_at(const OpenedElf& opened, const char* path,
                      const std::vector<FieldHolder>& holders, uint64_t address, uint64_t size) {
    const ElfFile& elf = opened.elf;
    SymbolSearch search{elf, opened.segments, {}, "symbol", path};
    if (!find_symbol_table(search).empty()) {
        return false;
    }
    bool found = false;
    walk_symbols(search, [&](const SymbolEntry& entry) {
        if (entry.type != kSttObject || entry.size != size) {
            return true;
        }
        found = std::any_of(holders.begin(), holders.end(), [&](const FieldHolder& holder) {
            return holder.index == entry.shndx && entry.value >= holder.address &&
                   entry.value - holder.address + holder.load_address == address;
        });
        return !found;
    });
    return found;
}

}  // namespace

bool has_elf_magic(const char* path) {
    const FilePtr file = open_file(path, "rb");
    std::array<uint8_t, 4> magic{};
    return file && std::fread(magic.data(), 1, magic.size(), file.get()) == magic.size() &&
           magic == kElfMagic;
}

ImageLoad load_elf(const char* path, uint8_t fill) {
    ImageLoad result;
    Image& image = result.image;
    image.path = path;
    image.format = ImageFormat::elf;
    image.fill = fill;
    const OpenedElf opened = open_elf(path);
    const ElfFile& elf = opened.elf;
    const std::vector<Segment>& segments = opened.segments;
    std::vector<Section> sections;
    std::vector<Section> others;
    result.error = opened.error;
    if (result.error.empty()) {
        result.error = read_sections(elf, segments, sections, others);
    }
    if (!result.error.empty()) {
        return result;
    }
    image.reserved = {{0, elf.layout->header_size, "ELF header"},
                      {elf.phoff, uint64_t{elf.phnum} * elf.phentsize, "program header table"},
                      {elf.shoff, uint64_t{elf.shnum} * elf.shentsize, "section header table"}};
    reserve_shared_sections(elf, sections, others, image);
    for (const Section& section : sections) {
        image.pieces.push_back({section.load_address, section.size,
                                static_cast<int64_t>(section.offset), 0, 0, section.index});
    }
    result.error = place_sections(elf, image);
    if (result.error.empty()) {
        image.warning = padding_warning(elf, segments, sections, fill);
    }
    return result;
}

ImageSymbol find_elf_symbol(const char* path, std::string_view name) {
    ImageSymbol result;
    const std::string symbol = "symbol " + std::string(name);
    const std::string missing = "no " + symbol + " in " + path;
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        result.error = missing;
        return result;
    }
    const OpenedElf opened = open_elf(path);
    if (!opened.error.empty()) {
        result.error = opened.error;
        return result;
    }
    SymbolSearch search{opened.elf, opened.segments, name, symbol, path};
    Definitions globals;
    Definitions locals;
    uint64_t undefined = 0;
    std::string error = find_symbol_table(search);
    if (error.empty()) {
        error = find_name_offsets(search);
    }
    if (error.empty() && (search.crowded || !search.name_offsets.empty())) {
        error = scan_symbols(search, globals, locals, undefined);
    }
    const Definitions& chosen = globals.count > 0 ? globals : locals;
    if (!error.empty()) {
        result.error = error;
    } else if (chosen.count == 0) {
        result.error = undefined > 0 ? symbol + " is undefined in " + path : missing;
    } else if (chosen.differ) {
        result.error = symbol + " is ambiguous in " + path + ": " + std::to_string(chosen.count) +
                       " definitions";
    } else {
        result = {chosen.first.address, chosen.first.size, chosen.first.error};
    }
    return result;
}

std::string check_elf_field_reserved(const char* path, uint64_t address, uint64_t size) {
    const OpenedElf opened = open_elf(path);
    if (!opened.error.empty()) {
        return opened.error;
    }
    const ElfFile& elf = opened.elf;
    const uint64_t field_end = address + size;
    std::vector<FieldHolder> read_only;  // sections that hold the field whole, not writable
    uint32_t last_byte = kNoSection;     // the section that holds the field's last byte
    for (uint32_t i = 0; i < elf.shnum; ++i) {
        SectionHeader header;
        if (!read_section_header(elf, i, header)) {
            return system_error("cannot read the section header table");
        }
        if (!loads_bytes(header) || header.size == 0) {
            continue;
        }
        const uint64_t load =
            load_address({i, header.address, header.offset, header.size, 0}, opened.segments);
        const uint64_t end = load + header.size;
        if (load < field_end && field_end <= end && last_byte == kNoSection) {
            last_byte = i;
        }
        if (load > address || field_end > end) {
            continue;
        }
        // A section of its own: the field and at most the rest of the reserved word before
        // it, loaded where it runs (a section copied to RAM holds initial values instead).
        if (end == field_end && header.size <= kCrc32Bytes && load == header.address) {
            return {};
        }
        if ((header.flags & kShfWrite) == 0) {
            read_only.push_back({i, header.address, load});
        }
    }
    if (!read_only.empty() && object_symbol_at(opened, path, read_only, address, size)) {
        return {};
    }
    const std::string bytes = std::to_string(size);
    return "the image's last " + bytes + " bytes (" + hex_address(address) + "-" +
           hex_address(field_end - 1) + ") lie in " +
           (last_byte == kNoSection ? std::string("no section") : named_section(elf, last_byte)) +
           ", not in a section reserved for the CRC: reserve them with a section of exactly " +
           bytes + " bytes placed last in flash (.crc : { " +
           (size == 2 ? "SHORT(0xFFFF)" : "LONG(0xFFFFFFFF)") +
           " } > FLASH) or name the CRC field with --at";
}
