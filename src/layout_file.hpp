// SPDX-License-Identifier: MIT
// An image layout file: every integrity field of an image (CRCs, additive sums, values such as
// a length or a version, the Cortex-M vector-table checksum) in one TOML file, so that one run
// writes or checks them all and the target's boot loader checks exactly what the build wrote.
//
//     format = "elf"            # optional: bin, elf, ihex or srec, as --format
//     fill = 0xFF               # optional: 0 to 255, as --fill
//
//     [[field]]
//     name = "app_crc"          # required, unique; a C identifier (the C header uses it)
//     at = "app_crc"            # optional: an offset, an address or an ELF symbol, as --at
//     range = "app_start:app_end"   # optional: START:END or START+LENGTH, as --range
//     order = "little"          # optional: "little" (the default) or "big"
//     crc = "stm32"             # exactly one kind, see below
//
// The kinds:
//   crc = "NAME"                            a catalogue model or alias, as --crc
//   crc = { poly = .., init = .., refin = .., refout = .., xorout = .. [, width = 16|32]
//           [, words = true|false] }        a model by its parameters, as --crc poly=...
//   sum = { width = 1|2|4, word = 1|2|4 [, complement = "none"|"ones"|"twos"] }
//                                           width and word are required; complement is "none"
//                                           when left out
//   value = "length"|"start"|"end"|INTEGER  with width = 1|2|4|8 in the field's table; an
//                                           integer may also be a string of digits (decimal or
//                                           0x), for values past TOML's signed 64 bits
//   preset = "cortex-m-vectors"             the vector-table checksum: 4 bytes, little-endian
//   crc = .., blocks = SIZE                 a table of one CRC per SIZE-byte block of the
//                                           range (which it needs), in address order, each
//                                           entry in the model's width and the field's order
//   digest = "sha256"                       the SHA-256 of the range, 32 bytes in digest order
//
// Everything here is decided from the file alone. What needs the image (symbols, ranges that
// fall outside it, fields that overlap or cover each other) is checked where the image is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crc_model.hpp"
#include "field_position.hpp"
#include "image/crc_trailer.hpp"
#include "image/image.hpp"

enum class FieldKind { crc, sum, value, vector_checksum, blocks, digest };

// What a sum does with the word sum before storing it: nothing, invert its bits, or negate it
// (so that the covered words and the field add up to 0).
enum class Complement { none, ones, twos };

// The covered bytes read as unsigned words of `word` bytes in the field's byte order, added
// modulo 2^(8 * width), complemented, and stored in `width` bytes in that order.
struct SumParams {
    unsigned width = 4;
    unsigned word = 4;
    Complement complement = Complement::none;
};

// What a value field stores: the covered range's byte count, its first address, the address
// after its last byte, or a number.
enum class ValueSource { length, start, end, number };

struct ValueParams {
    ValueSource source = ValueSource::number;
    uint64_t number = 0;
    unsigned width = 4;
};

// The most bytes a table's block may have: the target code counts them in 32 bits.
inline constexpr uint64_t kLargestBlock = UINT32_MAX;

struct LayoutField {
    std::string name;
    uint64_t line = 0;  // the line of its [[field]] header, for messages
    FieldKind kind = FieldKind::crc;
    // Absent: the kind's default place, the image's last field_size() bytes (the vector
    // checksum: the 4 bytes after the image's first 28).
    std::optional<Position> at;
    // Absent: every byte of the image but the field's (the vector checksum: the image's first
    // 28 bytes).
    std::optional<RangeRequest> range;
    ByteOrder order = ByteOrder::little_endian;
    CrcModel crc;             // kinds crc and blocks
    uint64_t block_size = 0;  // kind blocks: bytes per block
    SumParams sum;            // kind sum
    ValueParams value;        // kind value
};

// The bytes a field takes: a CRC's 4 (2 for a CRC-16), a sum's or value's width, the vector
// checksum's 4, a digest's 32; a table's entry (its size follows from its range: see
// table_size).
size_t field_size(const LayoutField& field);

// The bytes of a table of blocks over `covered` bytes, a whole number of its blocks.
uint64_t table_size(const LayoutField& field, uint64_t covered);

struct Layout {
    std::string path;  // as given, for messages
    std::optional<ImageFormat> format;
    std::optional<uint8_t> fill;
    std::vector<LayoutField> fields;  // in file order
};

// A value given on the command line (--set NAME=VALUE) for a value field that holds a number.
struct LayoutSet {
    std::string name;
    uint64_t value = 0;
};

struct LayoutLoad {
    Layout layout;
    std::string error;  // empty on success; otherwise the text of one "Error: " line
};

// Reads `text`, the content of the layout file `path` (which messages name), and applies
// `sets`. Errors name the file, the line and the field where there is one, e.g.
//     image.toml:7: field "app_crc": unknown key "rnage"
LayoutLoad parse_layout(std::string_view text, std::string_view path,
                        std::span<const LayoutSet> sets);

// A layout file is a few lines: bigger ones are refused unread.
inline constexpr size_t kLargestLayoutFile = size_t{1} << 20;

// Reads the file `path`, at most kLargestLayoutFile bytes, then parses it as parse_layout.
LayoutLoad read_layout(const char* path, std::span<const LayoutSet> sets);

// The argument of --set, "NAME=VALUE" with VALUE decimal or 0x hex; nothing if malformed.
std::optional<LayoutSet> parse_layout_set(std::string_view text);

// A C header that describes every field of `layout` to the target code of
// examples/target/image_crc.h: one `struct image_field` initialiser per field, and the list of
// them, made from the layout alone so that a build can make it before the firmware compiles.
// A layout without a format counts as one of a binary file (numbers are offsets); a caller
// that knows the run's format sets it first. The header's own comment describes its shape.
std::string layout_c_header(const Layout& layout);
