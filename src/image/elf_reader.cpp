// SPDX-License-Identifier: MIT
#include "image/elf_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

constexpr std::array<uint8_t, 4> kElfMagic = {0x7F, 'E', 'L', 'F'};
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtNobits = 8;
constexpr uint64_t kShfAlloc = 0x2;
constexpr uint32_t kShnXindex = 0xFFFF;
constexpr uint32_t kPnXnum = 0xFFFF;
// Bytes compared or checked at a time.
constexpr size_t kCompareChunk = size_t{64} * 1024;

// Where each field lies in the headers of one ELF class.
struct ElfLayout {
    size_t header_size, phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx, address_size;
    size_t program_entry, p_type, p_offset, p_paddr, p_vaddr, p_filesz, p_memsz;
    size_t section_entry, sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info;
};

constexpr ElfLayout kElf32 = {52, 28, 32, 42, 44, 46, 48, 50, 4,  32, 0,  4, 12,
                              8,  16, 20, 40, 0,  4,  8,  12, 16, 20, 24, 28};
constexpr ElfLayout kElf64 = {64, 32, 40, 54, 56, 58, 60, 62, 8,  56, 0,  8, 24,
                              16, 32, 40, 64, 0,  4,  8,  16, 24, 32, 40, 44};

struct ElfFile {
    FILE* file = nullptr;
    int64_t size = 0;
    const ElfLayout* layout = &kElf32;
    bool big_endian = false;
    int64_t names_offset = -1;  // the section name table
    uint64_t names_size = 0;
    uint64_t phoff = 0, shoff = 0;
    uint32_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0, shstrndx = 0;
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
    std::array<uint8_t, 64> header{};
    if (!read_at(elf.file, elf.shoff + uint64_t{index} * elf.shentsize,
                 {header.data(), elf.layout->section_entry})) {
        return "section " + std::to_string(index);
    }
    return section_name(elf, index,
                        static_cast<uint32_t>(field(elf, header, elf.layout->sh_name, 4)));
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
    return {};
}

std::string table_outside(const ElfFile& elf, const char* table, uint32_t count, uint32_t size,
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
            return segment_name(i) + ": its " + std::to_string(segment.filesz) +
                   " bytes at file offset " + hex_address(segment.offset) +
                   " lie outside the file's " + std::to_string(elf.size) + " bytes";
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

// The allocated sections with file contents, at their load addresses.
std::string read_sections(const ElfFile& elf, const std::vector<Segment>& segments,
                          std::vector<Section>& sections) {
    const ElfLayout& l = *elf.layout;
    std::array<uint8_t, 64> entry{};
    for (uint32_t i = 0; i < elf.shnum; ++i) {
        if (!read_at(elf.file, elf.shoff + uint64_t{i} * elf.shentsize,
                     {entry.data(), l.section_entry})) {
            return system_error("cannot read the section header table");
        }
        const uint64_t flags = field(elf, entry, l.sh_flags, l.address_size);
        const uint64_t type = field(elf, entry, l.sh_type, 4);
        Section section{i, field(elf, entry, l.sh_addr, l.address_size),
                        field(elf, entry, l.sh_offset, l.address_size),
                        field(elf, entry, l.sh_size, l.address_size), 0};
        if ((flags & kShfAlloc) == 0 || type == kShtNobits || section.size == 0) {
            continue;
        }
        if (!inside_file(elf, section.offset, section.size)) {
            return section_name(elf, i, static_cast<uint32_t>(field(elf, entry, l.sh_name, 4))) +
                   ": its " + std::to_string(section.size) + " bytes at file offset " +
                   hex_address(section.offset) + " lie outside the file's " +
                   std::to_string(elf.size) + " bytes";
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
    return error;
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
    const FilePtr file = open_file(path, "rb");
    const int64_t file_size = file ? seek_to_end(file.get()) : -1;
    if (file_size < 0) {
        result.error = system_error("cannot read the file");
        return result;
    }
    ElfFile elf{file.get(), file_size};
    std::vector<Segment> segments;
    std::vector<Section> sections;
    result.error = read_elf_header(elf);
    if (result.error.empty()) {
        result.error = read_elf_tables(elf);
    }
    if (result.error.empty()) {
        result.error = read_segments(elf, segments);
    }
    if (result.error.empty()) {
        result.error = read_sections(elf, segments, sections);
    }
    if (!result.error.empty()) {
        return result;
    }
    image.reserved = {{0, elf.layout->header_size, "ELF header"},
                      {elf.phoff, uint64_t{elf.phnum} * elf.phentsize, "program header table"},
                      {elf.shoff, uint64_t{elf.shnum} * elf.shentsize, "section header table"}};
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
