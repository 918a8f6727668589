// SPDX-License-Identifier: MIT
// The image of a file: the bytes it loads, from its lowest loaded address to its highest, the
// gaps between them read as a fill byte. One reader per format turns a file into an Image
// (bin_reader, elf_reader, ihex_reader, srec_reader); everything here works on that value
// alone, so that the modes need no knowledge of formats.
//
// An Image holds where the bytes are, never the bytes: stream_image reads them from the file
// each time, through one fixed buffer. Errors are returned as text for one "Error: " line;
// nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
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

// Reads `path` as `format`; gaps read as `fill`. A FIFO or socket is refused before it is
// opened: an image is read from its file again.
ImageLoad load_image(const char* path, ImageFormat format, uint8_t fill = 0xFF);

// A symbol of an ELF image: where it loads, and its size (0 when the symbol has none).
struct ImageSymbol {
    uint64_t address = 0;  // load address (LMA), as the Image's addresses are
    uint64_t size = 0;
    std::string error;  // empty on success: the text of one "Error: " line
};

// The symbol `name` (exactly so) of the file the image was read from: its value moved from
// the address its section runs at to the one it loads at, as the image's bytes are. A global
// or weak symbol wins over local ones; locals of that name must agree. Only an ELF file has
// symbols; the table is read in fixed-size chunks, whatever its size.
ImageSymbol find_image_symbol(const Image& image, std::string_view name);

// The line -v prints about an image: format, address range, size, and the gaps filled.
std::string describe_image(const Image& image);

// Receives the image's bytes in order. Every chunk but the last is a multiple of 4 bytes long,
// as CRC models fed 32-bit words need.
using ByteSink = std::function<void(std::span<const uint8_t>)>;

// Streams the image's bytes from image offset `begin` to `end` (offsets count from the lowest
// loaded address) into `sink`, gaps as the fill byte. Offsets past the image's end read as the
// fill byte too, as padding the image to a larger size would make them. Returns an error text,
// empty on success.
std::string stream_image(const Image& image, uint64_t begin, uint64_t end, const ByteSink& sink);

// At most this many bytes are held back by load_and_stream.
inline constexpr size_t kMostHeldBack = 64;

struct StreamedLoad {
    ImageLoad load;
    std::vector<uint8_t> held;  // the image's last bytes, those not streamed
};

// Reads `path` as `format` and streams its image but its last `held_back` bytes into `sink`,
// which the caller then has back in `held` (a stored trailer, say): the CRC of the data
// region and the stored trailer from one call. A text file whose records ascend is read once,
// its bytes streamed as they are read, the time of a single pass; any other file is read,
// then streamed. If bytes already streamed turn out to be wrong (a record out of order, or a
// gap too wide to fill before the file is known to be good), `restart` is called and the
// stream begins again. On an error the sink may have had some bytes.
StreamedLoad load_and_stream(const char* path, ImageFormat format, uint8_t fill, size_t held_back,
                             const ByteSink& sink, const std::function<void()>& restart);

// One change to a file: `replaced` bytes at `offset` give way to `bytes` (same length for an
// overwrite; an insertion replaces 0 bytes).
struct BytePatch {
    int64_t offset = 0;
    uint64_t replaced = 0;
    std::string bytes;
};

struct WritePlan {
    std::vector<BytePatch> patches;  // in file order, none overlapping
    std::string error;               // empty on success
};

// The patches that store `bytes` at image offset `offset`: the file bytes that hold them (a
// binary or ELF file), or the data digits and checksum of every record that holds them, in
// that record's letter case (a text file). Nothing else of the file changes. Refused where
// any of those bytes lies in a gap.
WritePlan plan_overwrite(const Image& image, uint64_t offset, std::span<const uint8_t> bytes);

// Whether the image's bytes from `offset` on are plainly kept for a CRC field of `size` bytes,
// as a write there that no position named needs (the image's last bytes): in an ELF file, a
// section that holds nothing else (at most 4 bytes, the word a linker script
// reserves, of which a 16-bit CRC takes the last 2), or a symbol of an object of exactly
// `size` bytes there in a section that is not writable. A label that merely points there is
// not enough. The other formats have no such marks: a write there is theirs to make. Returns
// the refusal's text, naming the section that holds the bytes, or an empty text.
std::string check_field_reserved(const Image& image, uint64_t offset, uint64_t size);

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

ExtensionPlan plan_extension(const Image& image, uint64_t fill_count, uint8_t fill,
                             std::span<const uint8_t> tail);

// Writes the new records of an extension plan, in order, to `out` as text chunks.
void extension_records(const ExtensionPlan& plan, const std::function<void(std::string_view)>& out);

// Applies a plan to the file. Returns an error text, empty on success.
std::string apply_patches(const char* path, std::span<const BytePatch> patches);
std::string apply_extension(const char* path, const ExtensionPlan& plan);

// --- For the readers -------------------------------------------------------------------------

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

// What `path` holds, for refusing to write binary bytes into a structured file: ELF by its
// magic, Intel HEX or S-record if its first line (after a byte order mark and blank lines) is
// a valid record of that format, whatever follows; otherwise binary. Reads only the start.
ImageFormat sniff_image_format(const char* path);
