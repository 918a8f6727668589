// SPDX-License-Identifier: MIT
// A CRC field anywhere in an image (--at) over any range of it (--range), as boot loaders that
// keep the CRC in a header or in a linker-placed variable want it. Positions are offsets in a
// binary file and load addresses in any other image; in an ELF image they may be symbols.
// Every format goes through the image it loads, so that one set of rules serves them all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/crc_trailer.hpp"
#include "image_run.hpp"
#include "trailer_verify.hpp"

// A position as given: a number (an offset or address) or an ELF symbol's name.
struct Position {
    std::optional<uint64_t> number;
    std::string symbol;
};

// START:END (half-open; either end may be left out) or START+LENGTH.
struct RangeRequest {
    std::optional<Position> start;  // the image's start when absent
    std::optional<Position> end;    // the image's end when absent, unless `length` is given
    std::optional<uint64_t> length;
};

// Where the field lies and what it covers, as the run gives them; either may be absent: the
// field is then the image's last bytes, the range every byte but the field.
struct FieldRequest {
    std::optional<Position> at;
    std::optional<RangeRequest> range;
};

// A number, decimal or 0x hex, or any other text as a symbol's name; nothing for an empty text.
std::optional<Position> parse_position(std::string_view text);
std::optional<RangeRequest> parse_range(std::string_view text);

// Whether a position or range names a symbol.
bool names_symbol(const FieldRequest& request);

// The modes with a field. Each loads the image, resolves the field and the range (reporting
// one "Error: " line when they do not fit the image) and prints as the mode does for a trailer.
// Show: 0 or 1. Write: 0 or 1; exactly the field's bytes change. Check and identify: 0 on a
// match, 1 on none, -1 on a failure.
int show_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                   const TrailerFormat& format);
int write_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                    const TrailerFormat& format);
int check_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                    const TrailerFormat& format);
int identify_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                       const IdentifyScope& scope);
