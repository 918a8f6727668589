// SPDX-License-Identifier: MIT
// The seam between the readers and the modes: the image of a file as plain values (where its
// bytes are, never the bytes), the changes a write plan makes to a file, and the rules and
// helpers every reader shares. Nothing here knows a format's details or reads a file; the
// readers (bin_reader, elf_reader, ihex_reader, srec_reader) fill these values and image.hpp
// dispatches to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

enum class ImageFormat { bin, elf, ihex, srec };

// "binary", "ELF", "Intel HEX", "S-record".
const char* image_format_name(ImageFormat format);

// Gaps wider than this that also outnumber the loaded bytes are refused by every reader: the
// usual cause is a section placed at a RAM address (384 MiB above flash on an STM32), which
// would otherwise turn into hundreds of MiB of fill without a word.
inline constexpr uint64_t kLargestQuietGap = uint64_t{16} * 1024 * 1024;
// All gaps together may fill kLargestQuietGap bytes, or this many times the file's own size
// where that is more: narrow gaps by the thousand (a section every 16 MiB) would otherwise
// make a run of a few MiB work through a TiB of fill. A run's work then stays within a
// multiple of the file it reads, whatever addresses the file names.
inline constexpr uint64_t kGapBytesPerFileByte = 16;

struct ImageSummary {
    uint64_t lowest = 0;  // lowest loaded address
    uint64_t end = 0;     // one past the highest loaded address
    uint64_t loaded_bytes = 0;
    uint64_t gaps = 0;
    uint64_t gap_bytes = 0;
};

// Where a run of the image's bytes comes from. In a binary or ELF file: `size` bytes straight
// from `file_offset`. In a text file: the data record on the line that starts at `file_offset`,
// its first data digit `data_column` characters in.
struct ImagePiece {
    uint64_t address = 0;
    uint64_t size = 0;
    int64_t file_offset = 0;
    uint64_t line = 0;         // text: the record's line number, for messages
    uint32_t data_column = 0;  // text: where the record's data digits start
    uint32_t section = 0;      // ELF: the section's index, for messages
};

// How a text file writes its records, so that records added to it look like its own.
struct RecordStyle {
    bool lower_case = false;          // hex digits a-f
    std::string line_end;             // "\n" or "\r\n"
    uint32_t record_bytes = 16;       // data bytes per record
    uint32_t address_bytes = 2;       // S-record: 2, 3 or 4 (S1, S2, S3); Intel HEX: 2
    bool segment_addressing = false;  // Intel HEX: extended segment (02) rather than linear (04)
    uint64_t upper_address = 0;       // Intel HEX: the extended address in force at the end
};

// Where an added record goes in a text file, and what must change around it.
struct TextLayout {
    int64_t insert_offset = -1;  // start of the line that new data records go before
    int64_t count_offset = -1;   // S-record: start of the S5/S6 line, or -1
    uint64_t count_line = 0;
    uint64_t data_records = 0;  // S-record: the data records the count record counts
};

// File bytes that are part of the file's structure, not of its image (an ELF file's headers and
// tables, and the other sections that share bytes with the image): a write plan never touches
// them.
struct ReservedBytes {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string what;
};

struct Image {
    std::string path;
    ImageFormat format = ImageFormat::bin;
    uint8_t fill = 0xFF;
    ImageSummary summary;
    // In address order (ties in file order). A text file whose records ascend has none: it is
    // read front to back instead, so that it takes fixed memory.
    std::vector<ImagePiece> pieces;
    bool sequential_text = false;
    RecordStyle style;
    TextLayout layout;
    std::vector<ReservedBytes> reserved;
    // One line about the file that the image itself does not show (ELF: segment padding that
    // a whole-segment loader would program differently); empty if none.
    std::string warning;
};

inline uint64_t image_size(const Image& image) {
    return image.summary.end - image.summary.lowest;
}

// The result of a reader: an image, or the text of what is wrong and where.
struct ImageLoad {
    Image image;
    std::string error;  // empty on success
};

// A symbol of an ELF image: where it loads, and its size (0 when the symbol has none).
struct ImageSymbol {
    uint64_t address = 0;  // load address (LMA), as the Image's addresses are
    uint64_t size = 0;
    std::string error;  // empty on success: the text of one "Error: " line
};

// Receives the image's bytes in order. Every chunk but the last is a multiple of 4 bytes long,
// as CRC models fed 32-bit words need.
using ByteSink = std::function<void(std::span<const uint8_t>)>;

// One change to a file: `replaced` bytes at `offset` give way to `bytes` (same length for an
// overwrite; an insertion replaces 0 bytes).
struct BytePatch {
    int64_t offset = 0;
    uint64_t replaced = 0;
    std::string bytes;
};

// Bytes to store at an image offset (from the lowest loaded address).
struct ImageWrite {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct WritePlan {
    std::vector<BytePatch> patches;  // in file order, none overlapping
    std::string error;               // empty on success
};

// The patches that grow the image by `fill_count` fill bytes and then `tail` (HEX and
// S-record): new data records in the file's style before its end record (or its count
// record, where that follows the data), an extended address record where one is needed, the
// S5/S6 count record updated. The new records are built when the plan is applied, so that
// the plan's size does not grow with `fill_count`. Refused for binary and ELF files.
struct ExtensionPlan {
    int64_t insert_offset = 0;
    uint64_t address = 0;  // where the first new byte loads
    uint64_t fill_count = 0;
    uint8_t fill = 0xFF;
    std::vector<uint8_t> tail;
    ImageFormat format = ImageFormat::bin;
    RecordStyle style;
    // What followed the insertion point: as it was, and with the count record rewritten (what
    // is written after the new records).
    std::string original_rest;
    std::string rest;
    int64_t original_size = 0;
    std::string error;  // empty on success
};

// Whether a gap of `gap` bytes is one the readers refuse (see kLargestQuietGap).
inline bool gap_too_wide(uint64_t gap, uint64_t loaded_bytes) {
    return gap > kLargestQuietGap && gap > loaded_bytes;
}

// The most fill the gaps of a file of `file_size` bytes may ask for together.
inline uint64_t most_gap_bytes(uint64_t file_size) {
    return file_size > kLargestQuietGap / kGapBytesPerFileByte ? file_size * kGapBytesPerFileByte
                                                               : kLargestQuietGap;
}

// The refusal of an image whose gaps fill more than most_gap_bytes(file_size) together: what
// spans the image, its loaded bytes and its fill; empty where the fill is within the bound.
std::string refuse_gap_total(const ImageSummary& summary, uint64_t file_size);

// The widest gap of an image, and the piece after it.
struct WidestGap {
    uint64_t size = 0;
    uint64_t before = 0;  // end of the bytes before it
    size_t piece = 0;     // index of the piece after it
};

// Checks that `piece` loads the same bytes as `cover`, an earlier piece, from piece.address up
// to `overlap_end`; returns what differs, or an empty text.
using OverlapCheck = std::function<std::string(const ImagePiece& piece, const ImagePiece& cover,
                                               uint64_t overlap_end)>;

// Sorts the pieces into address order (ties in their order) and sums them up into the image's
// summary, checking each overlap with `check`. Returns its error, or an empty text.
std::string summarize_pieces(Image& image, const OverlapCheck& check, WidestGap& widest);

// "0x" and at least 8 upper-case hex digits, as messages show addresses.
std::string hex_address(uint64_t address);
// "0x" and 2 upper-case hex digits.
std::string hex_byte(uint8_t byte);
