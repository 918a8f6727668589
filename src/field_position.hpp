// SPDX-License-Identifier: MIT
// Where a field lies and what it covers, as a run or a layout file names them, before they are
// resolved against an image: numbers (offsets in a binary file, load addresses otherwise) or
// ELF symbols' names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
