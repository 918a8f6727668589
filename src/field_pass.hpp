// SPDX-License-Identifier: MIT
// Fields on an image: where each lies and what it covers (resolved from the positions a run or
// a layout names), the order their values must be computed in, and one pass over the covered
// bytes that computes every field of a step together. The modes print and write; nothing here
// prints, and errors come back as text for one "Error: " line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "layout_file.hpp"

// A field's place in the image, as image offsets (from the lowest loaded address).
struct FieldPlace {
    uint64_t at = 0;  // the field's first byte
    size_t size = 0;
    uint64_t begin = 0;  // the covered range, half-open
    uint64_t end = 0;
    bool around_field = false;   // the range is every byte of [begin, end) but the field's
    bool default_field = false;  // no position named: the image's last bytes
    std::string symbol;          // the field's symbol, if its position named one
};

// The number of bytes a place covers.
uint64_t covered_size(const FieldPlace& place);

struct PlaceResult {
    FieldPlace place;
    std::string error;  // empty on success
};

// Resolves a field's position and range against the image. `noun` names the field in errors
// ("CRC field", "field"). A field without a position is the image's last bytes and covers
// every byte but its own, except the Cortex-M vector checksum: the word after the first
// seven of the image, over those seven (either moves with the other where one is given).
PlaceResult resolve_place(const Image& image, const LayoutField& field, const char* noun);

// "0x00000100-0x0000011F" for the bytes [begin, end) of the image, by address.
std::string image_span_text(const Image& image, uint64_t begin, uint64_t end);

// "image.toml:12: field \"app_crc\"": where a message about a layout's field points.
std::string field_location(const Layout& layout, const LayoutField& field);

// The steps in which a layout's fields are computed: a field that covers another's bytes comes
// after it; a value field covers nothing and comes first. Each step is one pass. Two fields
// whose bytes overlap, or that cover each other (directly or around a circle), are refused,
// the error naming the layout file's line and both fields.
struct FieldSteps {
    std::vector<std::vector<size_t>> steps;  // indices into the fields, in layout order
    std::string error;
};
FieldSteps order_fields(const Layout& layout, std::span<const FieldPlace> places);

// One value to compute in a pass: a field and its place.
struct FieldJob {
    const LayoutField* field = nullptr;
    const FieldPlace* place = nullptr;
};

// Bytes that stand in for the image's own in a pass: a field already computed, as it will be
// written.
struct FieldOverlay {
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
};

struct PassResult {
    std::vector<uint64_t> values;  // each job's computed value (0 for a table or a digest)
    std::vector<std::vector<uint8_t>> computed;  // each job's field bytes as a write stores them
    std::vector<std::vector<uint8_t>> stored;    // each job's field bytes as the image holds them
    std::string error;
};

// Streams every byte the jobs cover (and their fields' own bytes) once, in address order, the
// overlays in place of the image's bytes, and computes each job's value: a CRC, a sum, the
// Cortex-M vector checksum, a table of block CRCs, a SHA-256, or a value field's number, length
// or address.
PassResult run_field_pass(const Image& image, std::span<const FieldJob> jobs,
                          std::span<const FieldOverlay> overlays);

// A value field's value, which needs no bytes.
uint64_t field_value(const Image& image, const LayoutField& field, const FieldPlace& place);

// The field's bytes for `value`, in its byte order; and the value stored in `bytes`.
std::vector<uint8_t> encode_field(const LayoutField& field, uint64_t value);
uint64_t decode_field(const LayoutField& field, std::span<const uint8_t> bytes);

// Whether `value` fits the field's width; the refusal's text otherwise.
std::string check_value_fits(const LayoutField& field, uint64_t value);
