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
    std::array<uint8_t, 64> name{};
    std::string text;
    if (elf.names_offset >= 0 && name_offset < elf.names_size &&
        seek_stream(elf.file, elf.names_offset + name_offset, SEEK_SET) == 0) {
        const size_t got = std::fread(name.data(), 1, name.size() - 1, elf.file);
        text.assign(reinterpret_cast<const char*>(name.data()),
                    strnlen(reinterpret_cast<const char*>(name.data()), got));
    }
    return text.empty() ? "section " + std::to_string(index)
                        : "section " + text + " (" + std::to_string(index) + ")";
}

std::string segment_name(uint32_t index) {
    return "segment " + std::to_string(index) + " (PT_LOAD)";
}

// A section's header, read again for its name.
std::string named_section(const ElfFile& elf, uint64_t table, uint32_t entry_size, uint32_t index) {
    std::array<uint8_t, 64> header{};
    if (!read_at(elf.file, table + uint64_t{index} * entry_size,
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
    std::array<uint8_t, 64> header{};
    const size_t got =
        seek_stream(elf.file, 0, SEEK_SET) == 0 ? std::fread(header.data(), 1, 64, elf.file) : 0;
    if (got < 16 || !std::equal(kElfMagic.begin(), kElfMagic.end(), header.begin())) {
        result.error =
            got < 16 && got >= 4 && std::equal(kElfMagic.begin(), kElfMagic.end(), header.begin())
                ? "truncated ELF header: the file holds " + std::to_string(got) + " bytes"
                : "not an ELF file (no ELF magic at its start)";
        return result;
    }
    if (header[4] != 1 && header[4] != 2) {
        result.error = "unknown ELF class " + std::to_string(header[4]);
        return result;
    }
    if (header[5] != 1 && header[5] != 2) {
        result.error = "unknown ELF data encoding " + std::to_string(header[5]);
        return result;
    }
    elf.layout = header[4] == 1 ? &kElf32 : &kElf64;
    elf.big_endian = header[5] == 2;
    const ElfLayout& l = *elf.layout;
    if (got < l.header_size) {
        result.error = "truncated ELF header: the file holds " + std::to_string(got) + " of its " +
                       std::to_string(l.header_size) + " bytes";
        return result;
    }
    const uint64_t phoff = field(elf, header, l.phoff, l.address_size);
    const uint64_t shoff = field(elf, header, l.shoff, l.address_size);
    const auto phentsize = static_cast<uint32_t>(field(elf, header, l.phentsize, 2));
    auto phnum = static_cast<uint32_t>(field(elf, header, l.phnum, 2));
    const auto shentsize = static_cast<uint32_t>(field(elf, header, l.shentsize, 2));
    auto shnum = static_cast<uint32_t>(field(elf, header, l.shnum, 2));
    auto shstrndx = static_cast<uint32_t>(field(elf, header, l.shstrndx, 2));

    std::array<uint8_t, 64> entry{};
    const std::span<uint8_t> section_entry(entry.data(), l.section_entry);
    const std::span<uint8_t> program_entry(entry.data(), l.program_entry);
    if (shoff != 0 && (shentsize < l.section_entry || !inside_file(elf, shoff, shentsize))) {
        result.error = "truncated section header table at file offset " + hex_address(shoff);
        return result;
    }
    // Counts too large for the header are kept in the first section header.
    if (shoff != 0 && (shnum == 0 || shstrndx == kShnXindex || phnum == kPnXnum)) {
        read_at(elf.file, shoff, section_entry);
        shnum = shnum == 0 ? static_cast<uint32_t>(field(elf, entry, l.sh_size, l.address_size))
                           : shnum;
        shstrndx = shstrndx == kShnXindex ? static_cast<uint32_t>(field(elf, entry, l.sh_link, 4))
                                          : shstrndx;
        phnum = phnum == kPnXnum ? static_cast<uint32_t>(field(elf, entry, l.sh_info, 4)) : phnum;
    }
    if (phnum > 0 &&
        (phentsize < l.program_entry || !inside_file(elf, phoff, uint64_t{phnum} * phentsize))) {
        result.error = "truncated program header table: " + std::to_string(phnum) + " entries of " +
                       std::to_string(phentsize) + " bytes at file offset " + hex_address(phoff) +
                       " do not fit the file's " + std::to_string(elf.size) + " bytes";
        return result;
    }
    if (shoff != 0 && !inside_file(elf, shoff, uint64_t{shnum} * shentsize)) {
        result.error = "truncated section header table: " + std::to_string(shnum) + " entries of " +
                       std::to_string(shentsize) + " bytes at file offset " + hex_address(shoff) +
                       " do not fit the file's " + std::to_string(elf.size) + " bytes";
        return result;
    }
    if (shoff == 0) {
        shnum = 0;
    }
    if (shstrndx < shnum &&
        read_at(elf.file, shoff + uint64_t{shstrndx} * shentsize, section_entry)) {
        const uint64_t names_offset = field(elf, entry, l.sh_offset, l.address_size);
        const uint64_t names_size = field(elf, entry, l.sh_size, l.address_size);
        if (inside_file(elf, names_offset, names_size)) {
            elf.names_offset = static_cast<int64_t>(names_offset);
            elf.names_size = names_size;
        }
    }

    std::vector<Segment> segments;
    for (uint32_t i = 0; i < phnum; ++i) {
        if (!read_at(elf.file, phoff + uint64_t{i} * phentsize, program_entry)) {
            result.error = system_error("cannot read the program header table");
            return result;
        }
        if (field(elf, entry, l.p_type, 4) != kPtLoad) {
            continue;
        }
        Segment segment{i,
                        field(elf, entry, l.p_offset, l.address_size),
                        field(elf, entry, l.p_paddr, l.address_size),
                        field(elf, entry, l.p_vaddr, l.address_size),
                        field(elf, entry, l.p_filesz, l.address_size),
                        field(elf, entry, l.p_memsz, l.address_size)};
        if (!inside_file(elf, segment.offset, segment.filesz)) {
            result.error = segment_name(i) + ": its " + std::to_string(segment.filesz) +
                           " bytes at file offset " + hex_address(segment.offset) +
                           " lie outside the file's " + std::to_string(elf.size) + " bytes";
            return result;
        }
        if (segment.filesz > 0) {
            segments.push_back(segment);
        }
    }

    std::vector<Section> sections;
    for (uint32_t i = 0; i < shnum; ++i) {
        if (!read_at(elf.file, shoff + uint64_t{i} * shentsize, section_entry)) {
            result.error = system_error("cannot read the section header table");
            return result;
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
            result.error =
                section_name(elf, i, static_cast<uint32_t>(field(elf, entry, l.sh_name, 4))) +
                ": its " + std::to_string(section.size) + " bytes at file offset " +
                hex_address(section.offset) + " lie outside the file's " +
                std::to_string(elf.size) + " bytes";
            return result;
        }
        // As objcopy: the first segment whose file bytes and memory both hold the section, else
        // the first whose file bytes do, else the section's own address.
        section.load_address = section.address;
        const Segment* holder = nullptr;
        for (const Segment& segment : segments) {
            const bool in_file = section.offset >= segment.offset &&
                                 section.offset + section.size <= segment.offset + segment.filesz;
            const bool in_memory = section.address >= segment.vaddr &&
                                   section.address + section.size <= segment.vaddr + segment.memsz;
            if (in_file && (in_memory || holder == nullptr)) {
                holder = &segment;
                if (in_memory) {
                    break;
                }
            }
        }
        if (holder != nullptr) {
            section.load_address = holder->paddr + (section.offset - holder->offset);
        }
        sections.push_back(section);
        image.pieces.push_back(
            {section.load_address, section.size, static_cast<int64_t>(section.offset), 0, 0, i});
    }
    if (image.pieces.empty()) {
        result.error = "no section loads any bytes (none is allocated with contents in the file)";
        return result;
    }

    for (const ImagePiece& piece : image.pieces) {
        if (piece.address + piece.size < piece.address) {
            result.error = named_section(elf, shoff, shentsize, piece.section) +
                           ": its bytes run past the end of the address space";
            return result;
        }
    }
    const OverlapCheck same_bytes = [&](const ImagePiece& piece, const ImagePiece& cover,
                                        uint64_t overlap_end) {
        const uint64_t overlap = overlap_end - piece.address;
        uint64_t difference = 0;
        std::string error = compare_file_bytes(
            elf.file, static_cast<uint64_t>(piece.file_offset),
            static_cast<uint64_t>(cover.file_offset) + (piece.address - cover.address), overlap,
            difference);
        if (error.empty() && difference < overlap) {
            error = named_section(elf, shoff, shentsize, piece.section) + " and " +
                    named_section(elf, shoff, shentsize, cover.section) +
                    " load different bytes at " + hex_address(piece.address + difference);
        }
        return error;
    };
    WidestGap widest;
    result.error = summarize_pieces(image, same_bytes, widest);
    if (!result.error.empty()) {
        return result;
    }
    if (gap_too_wide(widest.size, image.summary.loaded_bytes)) {
        const ImagePiece& after = image.pieces[widest.piece];
        result.error = named_section(elf, shoff, shentsize, after.section) + " loads at " +
                       hex_address(after.address) + ", " + std::to_string(widest.size) +
                       " bytes past the bytes before it (which end at " +
                       hex_address(widest.before) +
                       "); a gap over 16 MiB that outweighs the loaded bytes is refused (is the "
                       "section meant for RAM, without a load address in flash?)";
        return result;
    }
    image.warning = padding_warning(elf, segments, sections, fill);
    return result;
}
