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

#include "image/image_types.hpp"

// Reads `path` as `format`; gaps read as `fill`. A FIFO or socket is refused before it is
// opened: an image is read from its file again.
ImageLoad load_image(const char* path, ImageFormat format, uint8_t fill = 0xFF);

// The symbol `name` (exactly so) of the file the image was read from: its value moved from
// the address its section runs at to the one it loads at, as the image's bytes are. A global
// or weak symbol wins over local ones; locals of that name must agree. Only an ELF file has
// symbols; the table is read in fixed-size chunks, whatever its size.
ImageSymbol find_image_symbol(const Image& image, std::string_view name);

// The line -v prints about an image: format, address range, size, and the gaps filled.
std::string describe_image(const Image& image);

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

// The patches that store `bytes` at image offset `offset`: the file bytes that hold them (a
// binary or ELF file), or the data digits and checksum of every record that holds them, in
// that record's letter case (a text file). Nothing else of the file changes. Refused where
// any of those bytes lies in a gap.
WritePlan plan_overwrite(const Image& image, uint64_t offset, std::span<const uint8_t> bytes);
// The same for several runs of bytes at once, none overlapping: one plan, so that a text
// record that holds bytes of two of them is rewritten once, and the file changes in one step.
WritePlan plan_overwrites(const Image& image, std::span<const ImageWrite> writes);

// Whether the image's bytes from `offset` on are plainly kept for a CRC field of `size` bytes,
// as a write there that no position named needs (the image's last bytes): in an ELF file, a
// section that holds nothing else (at most 4 bytes, the word a linker script
// reserves, of which a 16-bit CRC takes the last 2), or a symbol of an object of exactly
// `size` bytes there in a section that is not writable. A label that merely points there is
// not enough. The other formats have no such marks: a write there is theirs to make. Returns
// the refusal's text, naming the section that holds the bytes, or an empty text.
std::string check_field_reserved(const Image& image, uint64_t offset, uint64_t size);

// The plan that grows the image by `fill_count` fill bytes and then `tail` (see ExtensionPlan).
ExtensionPlan plan_extension(const Image& image, uint64_t fill_count, uint8_t fill,
                             std::span<const uint8_t> tail);

// Writes the new records of an extension plan, in order, to `out` as text chunks.
void extension_records(const ExtensionPlan& plan, const std::function<void(std::string_view)>& out);

// Applies a plan to the file. Returns an error text, empty on success.
std::string apply_patches(const char* path, std::span<const BytePatch> patches);
std::string apply_extension(const char* path, const ExtensionPlan& plan);

// What `path` holds, for refusing to write binary bytes into a structured file: ELF by its
// magic, Intel HEX or S-record if its first line (after a byte order mark and blank lines) is
// a valid record of that format, whatever follows; otherwise binary. Reads only the start.
ImageFormat sniff_image_format(const char* path);
