// SPDX-License-Identifier: MIT
// The command line: the options record and the parser that fills it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crc_field.hpp"
#include "engine/crc_model.hpp"
#include "image/image.hpp"
#include "layout_file.hpp"

struct ProgramOptions {
    const char* filename = nullptr;  // the argument's own text
    int write_crc = 0;
    int verify_crc = 0;
    int show_only = 0;
    int split = 0;
    int verbose = 0;
    int64_t split_offset = 0;
    std::optional<std::string> output1;
    std::optional<std::string> output2;
    // Beyond the original options: the CRC model and trailer layout, and --identify.
    int identify = 0;
    int big_endian = 0;
    int append = 0;
    std::optional<CrcModel> crc_model;
    std::optional<int64_t> pad_to;
    std::optional<uint8_t> fill;
    // --format: the file's format; without it, or with bin, the file is the image.
    std::optional<ImageFormat> format;
    // --at and --range: a CRC field elsewhere than the image's end, over a range of it.
    FieldRequest field;
    // --layout: every field of a layout file, in one run; --set gives its value fields'
    // numbers; --c-header writes the layout as a C header instead of reading an image.
    const char* layout = nullptr;
    std::vector<LayoutSet> sets;
    const char* c_header = nullptr;
};

// Whether the run places the CRC field or its range (--at, --range).
bool uses_field(const ProgramOptions& options);

// The name --format takes for `format`.
const char* format_option_name(ImageFormat format);

// Whether the run works on the image a structured file loads (--format elf, ihex or srec).
bool reads_image(const ProgramOptions& options);

// Whether the run uses any option beyond the original ones; such runs treat a CRC of 0 as a
// value rather than a failure.
bool uses_new_options(const ProgramOptions& options);

// Fills `options` from the argument vector. Returns 0 with exactly one mode set, -1 after
// printing the error or the requested usage text, or 1 after printing the requested version or
// model list (the run then ends with success).
int parse_arguments(int argc, char* argv[], ProgramOptions& options);
