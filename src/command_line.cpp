// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifndef BINCRC_VERSION
#error "BINCRC_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

bool is(const char* arg, const char* short_form, const char* long_form) {
    return (short_form != nullptr && std::strcmp(arg, short_form) == 0) ||
           std::strcmp(arg, long_form) == 0;
}

// Decimal, or hexadecimal after 0x/0X. Like strtoll: leading blanks and a sign allowed,
// trailing text ignored, no digits give 0, out of range saturates.
int64_t parse_offset(const char* text) {
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return std::strtoll(text, nullptr, hex ? 16 : 10);
}

// A whole number, decimal or 0x hexadecimal, that fits `limit`; nothing otherwise.
std::optional<int64_t> parse_strict(const char* text, uint64_t limit) {
    const std::optional<uint64_t> value = parse_unsigned(text);
    if (!value || *value > limit) {
        return std::nullopt;
    }
    return static_cast<int64_t>(*value);
}

void print_crc_list() {
    std::printf("CRC models for --crc (CHECK: the CRC of \"123456789\")\n\n");
    std::printf(
        "NAME                      WIDTH  POLY        INIT        REFIN  REFOUT  XOROUT      "
        "CHECK\n");
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        const CrcModel& m = entry.model;
        // 0x and a hex digit for every 4 bits, padded to the width of a 32-bit value.
        const int digits = static_cast<int>(m.width / 4);
        const auto hex = [&](uint32_t value) {
            std::array<char, 16> text{};
            std::snprintf(text.data(), text.size(), "0x%0*X", digits, value);
            return text;
        };
        std::printf("%-25s %-5u  %-10s  %-10s  %-5s  %-6s  %-10s  ", entry.name, m.width,
                    hex(m.poly).data(), hex(m.init).data(), m.refin ? "true" : "false",
                    m.refout ? "true" : "false", hex(m.xorout).data());
        if (m.word_input) {
            std::printf("%-10s  fed 32-bit little-endian words\n", hex(entry.check).data());
        } else {
            std::printf("%s\n", hex(entry.check).data());
        }
    }
    std::printf(
        "\nNames may leave out \"CRC-32/\" or \"CRC-16/\" and ignore case; crc32 is "
        "CRC-32/ISO-HDLC (the\ndefault), crc32c is CRC-32/ISCSI, ccitt-false is CRC-16/IBM-3740, "
        "x-25 is CRC-16/IBM-SDLC,\naug-ccitt is CRC-16/SPI-FUJITSU, buypass is CRC-16/UMTS, maxim "
        "is CRC-16/MAXIM-DOW.\nAny other model by its parameters, with width=16 for a CRC-16 and "
        "words=true to feed\n32-bit little-endian words:\n"
        "  --crc poly=0x04C11DB7,init=0xFFFFFFFF,refin=true,refout=true,xorout=0xFFFFFFFF\n"
        "  --crc width=16,poly=0x1021,init=0xFFFF,refin=false,refout=false,xorout=0x0000\n");
}

// The model that `--crc` names, or nothing after reporting why not.
std::optional<CrcModel> parse_crc_argument(const char* text) {
    if (const NamedCrcModel* entry = find_crc_model(text)) {
        return entry->model;
    }
    if (std::strchr(text, '=') == nullptr) {
        std::fprintf(stderr, "Error: Unknown CRC model %s (see --crc list)\n", text);
        return std::nullopt;
    }
    std::optional<CrcModel> model = parse_crc_parameters(text);
    if (!model) {
        std::fprintf(stderr,
                     "Error: Invalid CRC parameters %s (expected poly=...,init=...,"
                     "refin=true|false,refout=true|false,xorout=...[,width=16|32]"
                     "[,words=true|false]; see --crc list)\n",
                     text);
    }
    return model;
}

// A split's offset check and default output names.
bool settle_split(ProgramOptions& options) {
    if (options.split_offset < 1) {
        std::fputs("Error: Invalid split offset (must be > 0)\n", stderr);
        return false;
    }
    if (!options.output1) {
        options.output1 = std::string(options.filename) + "_part1.bin";
    }
    if (!options.output2) {
        options.output2 = std::string(options.filename) + "_part2.bin";
    }
    return true;
}

// The checks of --at and --range, once the mode and format are known.
bool field_options_valid(const ProgramOptions& options) {
    const char* const option = options.field.at ? "--at" : "--range";
    if (options.split != 0) {
        std::fprintf(stderr, "Error: %s does not apply to --split\n", option);
        return false;
    }
    if (options.append != 0 || options.pad_to) {
        std::fprintf(stderr, "Error: %s cannot be used with %s: the field lies in the image\n",
                     option, options.append != 0 ? "--append" : "--pad-to");
        return false;
    }
    if (names_symbol(options.field) &&
        options.format.value_or(ImageFormat::bin) != ImageFormat::elf) {
        std::fprintf(stderr,
                     "Error: Symbols are known only with --format elf; give %s an offset or "
                     "address (decimal or 0x hex)\n",
                     option);
        return false;
    }
    return true;
}

// The checks of the trailer layout options, once the mode is known.
bool layout_options_valid(const ProgramOptions& options) {
    // Check and identify take the write step's layout options too, so that one option set
    // serves both steps of a build.
    if (options.write_crc == 0 && options.verify_crc == 0 && options.identify == 0) {
        const char* option = options.append != 0 ? "--append"
                             : options.pad_to    ? "--pad-to"
                             : options.fill && !reads_image(options) && options.layout == nullptr
                                 ? "--fill"
                                 : nullptr;
        if (option != nullptr) {
            std::fprintf(stderr, "Error: %s requires write mode (-w), -c or --identify\n", option);
            return false;
        }
    }
    if (reads_image(options)) {
        if (options.split != 0) {
            std::fprintf(stderr,
                         "Error: --split works on binary files only, not with --format %s\n",
                         format_option_name(*options.format));
            return false;
        }
        if (*options.format == ImageFormat::elf && (options.append != 0 || options.pad_to)) {
            std::fprintf(stderr,
                         "Error: %s cannot grow the image of an ELF file after linking; reserve "
                         "the trailer's 4 bytes in the linker script instead\n",
                         options.append != 0 ? "--append" : "--pad-to");
            return false;
        }
    }
    if (options.append != 0 && options.pad_to) {
        std::fputs("Error: Cannot use --append with --pad-to\n", stderr);
        return false;
    }
    if (uses_field(options) && !field_options_valid(options)) {
        return false;
    }
    // The fill byte also fills the gaps of a structured file's image.
    if (options.fill && !options.pad_to && !reads_image(options) && options.layout == nullptr) {
        std::fputs("Error: --fill requires --pad-to\n", stderr);
        return false;
    }
    return true;
}

// The checks of --layout, --set and --c-header, once the mode is known: a layout places its
// fields and names their kinds itself, so the options of a single field do not go with it.
bool layout_file_options_valid(const ProgramOptions& options) {
    if (options.layout == nullptr) {
        const char* option = options.c_header != nullptr ? "--c-header"
                             : !options.sets.empty()     ? "--set"
                                                         : nullptr;
        if (option != nullptr) {
            std::fprintf(stderr, "Error: %s requires --layout\n", option);
            return false;
        }
        return true;
    }
    const char* single = options.field.at          ? "--at"
                         : options.field.range     ? "--range"
                         : options.crc_model       ? "--crc"
                         : options.big_endian != 0 ? "--big-endian"
                         : options.append != 0     ? "--append"
                         : options.pad_to          ? "--pad-to"
                                                   : nullptr;
    if (single != nullptr) {
        std::fprintf(stderr,
                     "Error: %s cannot be used with --layout: the layout file places each field "
                     "and names its kind\n",
                     single);
        return false;
    }
    if (options.identify != 0 || options.split != 0) {
        std::fprintf(stderr, "Error: %s cannot be used with --layout\n",
                     options.identify != 0 ? "--identify" : "--split");
        return false;
    }
    return true;
}

// --c-header writes the layout's header and reads no image: no mode and no file go with it.
bool c_header_options_valid(const ProgramOptions& options) {
    if (options.filename != nullptr || options.write_crc + options.verify_crc + options.show_only +
                                               options.split + options.identify >
                                           0) {
        std::fputs(
            "Error: --c-header writes the layout as a C header and reads no image; "
            "give it no mode and no file\n",
            stderr);
        return false;
    }
    return layout_file_options_valid(options);
}

// The checks of every option once the mode is known, and a split's default names.
bool settle_options(ProgramOptions& options) {
    return (options.split == 0 || settle_split(options)) && layout_file_options_valid(options) &&
           layout_options_valid(options);
}

// Whether `value` is `word` (lower case) in any letter case, like the model names.
bool is_word(const char* value, std::string_view word) {
    const std::string_view text = value;
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool is_list_request(const char* value) {
    return is_word(value, "list");
}

struct FormatName {
    const char* name;
    ImageFormat format;
};

constexpr auto kFormatNames = std::to_array<FormatName>({
    {"bin", ImageFormat::bin},
    {"elf", ImageFormat::elf},
    {"ihex", ImageFormat::ihex},
    {"srec", ImageFormat::srec},
});

std::optional<ImageFormat> parse_format(const char* value) {
    for (const FormatName& entry : kFormatNames) {
        if (is_word(value, entry.name)) {
            return entry.format;
        }
    }
    return std::nullopt;
}

enum class ParseStep { no_match, taken, failed, listed };

// The options of layout files: `i` is the argument's index and moves past a consumed value.
ParseStep parse_layout_option(int argc, char* argv[], int& i, ProgramOptions& options) {
    const char* arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (is(arg, nullptr, "--layout")) {
        if (!has_value) {
            std::fputs("Error: --layout requires a layout file\n", stderr);
            return ParseStep::failed;
        }
        options.layout = argv[++i];
    } else if (is(arg, nullptr, "--set")) {
        const std::optional<LayoutSet> set = has_value ? parse_layout_set(argv[++i]) : std::nullopt;
        if (!set) {
            std::fputs("Error: --set requires NAME=VALUE (VALUE decimal or 0x hex)\n", stderr);
            return ParseStep::failed;
        }
        options.sets.push_back(*set);
    } else if (is(arg, nullptr, "--c-header")) {
        if (!has_value) {
            std::fputs("Error: --c-header requires an output file\n", stderr);
            return ParseStep::failed;
        }
        options.c_header = argv[++i];
    } else {
        return ParseStep::no_match;
    }
    return ParseStep::taken;
}

// The options of CRC models and trailer layouts: `i` is the argument's index and moves past a
// consumed value. Errors are reported here.
ParseStep parse_model_option(int argc, char* argv[], int& i, ProgramOptions& options) {
    if (const ParseStep step = parse_layout_option(argc, argv, i, options);
        step != ParseStep::no_match) {
        return step;
    }
    const char* arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (is(arg, nullptr, "--identify")) {
        options.identify = 1;
    } else if (is(arg, nullptr, "--big-endian")) {
        options.big_endian = 1;
    } else if (is(arg, nullptr, "--append")) {
        options.append = 1;
    } else if (is(arg, nullptr, "--crc")) {
        if (!has_value) {
            std::fputs("Error: --crc requires a model name\n", stderr);
            return ParseStep::failed;
        }
        const char* value = argv[++i];
        if (is_list_request(value)) {
            print_crc_list();
            return ParseStep::listed;
        }
        options.crc_model = parse_crc_argument(value);
        if (!options.crc_model) {
            return ParseStep::failed;
        }
    } else if (is(arg, nullptr, "--format")) {
        if (!has_value) {
            std::fputs("Error: --format requires a format name\n", stderr);
            return ParseStep::failed;
        }
        options.format = parse_format(argv[++i]);
        if (!options.format) {
            std::fprintf(stderr, "Error: Unknown format %s (expected bin, elf, ihex or srec)\n",
                         argv[i]);
            return ParseStep::failed;
        }
    } else if (is(arg, nullptr, "--at")) {
        options.field.at = has_value ? parse_position(argv[++i]) : std::nullopt;
        if (!options.field.at) {
            std::fputs(
                "Error: --at requires a position (an offset, an address or an ELF "
                "symbol)\n",
                stderr);
            return ParseStep::failed;
        }
    } else if (is(arg, nullptr, "--range")) {
        if (!has_value) {
            std::fputs("Error: --range requires START:END or START+LENGTH\n", stderr);
            return ParseStep::failed;
        }
        options.field.range = parse_range(argv[++i]);
        if (!options.field.range) {
            std::fprintf(stderr,
                         "Error: Invalid range %s (expected START:END or START+LENGTH, either "
                         "end of START:END may be left out)\n",
                         argv[i]);
            return ParseStep::failed;
        }
    } else if (is(arg, nullptr, "--pad-to")) {
        if (!has_value) {
            std::fputs("Error: --pad-to requires a size argument\n", stderr);
            return ParseStep::failed;
        }
        options.pad_to = parse_strict(argv[++i], INT64_MAX);
        if (!options.pad_to || *options.pad_to < 4) {
            std::fprintf(stderr, "Error: Invalid pad size %s (must be at least 4 bytes)\n",
                         argv[i]);
            return ParseStep::failed;
        }
    } else if (is(arg, nullptr, "--fill")) {
        if (!has_value) {
            std::fputs("Error: --fill requires a byte value\n", stderr);
            return ParseStep::failed;
        }
        const std::optional<int64_t> fill = parse_strict(argv[++i], 0xFF);
        if (!fill) {
            std::fprintf(stderr, "Error: Invalid fill byte %s (must be 0 to 255)\n", argv[i]);
            return ParseStep::failed;
        }
        options.fill = static_cast<uint8_t>(*fill);
    } else {
        return ParseStep::no_match;
    }
    return ParseStep::taken;
}

void print_usage(const char* program_name) {
    const char* p = program_name;
    std::printf("\nCRC32 Tool for BIN files\n");
    std::printf("========================\n\n");
    std::printf("Usage: %s [OPTIONS] <filename>\n\n", p);
    std::printf("Options:\n");
    std::printf("  -w, --write          Calculate CRC32 from all except last 4 bytes\n");
    std::printf("                       and write it to last 4 bytes\n");
    std::printf("  -c, --check          Verify CRC32 by comparing with stored value\n");
    std::printf("  -s, --show-only      Calculate and display CRC32 of entire file\n");
    std::printf("  --split <offset>     Split file into two parts at specified offset (bytes)\n");
    std::printf("  -1, --output1 <file> Output filename for first part (with --split)\n");
    std::printf("  -2, --output2 <file> Output filename for second part (with --split)\n");
    std::printf("  -v, --verbose        Show detailed information\n");
    std::printf("  -h, --help           Show this help\n\n");
    std::printf("Examples:\n");
    std::printf("  %s -s firmware.bin                # Show CRC32 of entire file\n", p);
    std::printf("  %s -w firmware.bin                # Write CRC32 to last 4 bytes\n", p);
    std::printf("  %s -c firmware.bin                # Verify CRC32\n", p);
    std::printf("  %s --split 4096 firmware.bin      # Split at offset 4096 bytes\n", p);
    std::printf("  %s --split 0x1000 firmware.bin    # Split at offset 0x1000 (hex)\n", p);
    std::printf("  %s --split 8192 -1 part1.bin -2 part2.bin firmware.bin\n", p);
    std::printf("  %s -v --split 1024 firmware.bin   # Split with verbose output\n\n", p);
    std::printf("Note:\n");
    std::printf("  For -w and -c operations, CRC is calculated from the first\n");
    std::printf("  (file_size - 4) bytes, ignoring the last 4 bytes.\n");
    std::printf("  For split operation, offset can be specified in decimal or hex (0x prefix).\n");
    std::printf("  If output filenames are not specified, default names will be used:\n");
    std::printf("  <input>_part1.bin and <input>_part2.bin\n\n");
    // The options added since, in the same columns, after the text above.
    std::printf("More options:\n");
    std::printf(
        "  --crc <model>        CRC model by name, or by its parameters (see --crc list)\n");
    std::printf("  --big-endian         Store and read the CRC most significant byte first\n");
    std::printf("  --append             With -w, store the CRC after the last byte\n");
    std::printf("  --pad-to <size>      Pad the file to <size> bytes, the CRC in its last 4\n");
    std::printf("  --fill <byte>        Byte value that --pad-to pads with (default 0xFF)\n");
    std::printf("  --identify           Name the CRC models that explain the stored CRC\n");
    std::printf(
        "  --format <format>    bin (default), or the image of an elf, ihex or srec file\n");
    std::printf("  --at <position>      Where the CRC lies: offset, address or ELF symbol\n");
    std::printf("  --range <range>      What the CRC covers: START:END or START+LENGTH\n");
    std::printf("  --layout <file>      Every field of a TOML layout file (-s, -w, -c)\n");
    std::printf("  --set <name=value>   The number of the layout's value field <name>\n");
    std::printf("  --c-header <file>    Write the layout's fields as a C header (no image)\n");
    std::printf("  --version            Show the version\n\n");
    // The Note above stays as it always was; this says where it does not hold.
    std::printf(
        "The Note's (file_size - 4) differs with --at, --range, --format, 16-bit models.\n");
    std::printf("See man bincrc for details, and --crc list for the CRC models.\n\n");
}

}  // namespace

const char* format_option_name(ImageFormat format) {
    for (const FormatName& entry : kFormatNames) {
        if (entry.format == format) {
            return entry.name;
        }
    }
    return "bin";
}

bool reads_image(const ProgramOptions& options) {
    return options.format && *options.format != ImageFormat::bin;
}

bool uses_field(const ProgramOptions& options) {
    return options.field.at.has_value() || options.field.range.has_value();
}

bool uses_new_options(const ProgramOptions& options) {
    return options.identify != 0 || options.big_endian != 0 || options.append != 0 ||
           options.crc_model.has_value() || options.pad_to.has_value() ||
           options.fill.has_value() || reads_image(options) || uses_field(options) ||
           options.layout != nullptr;
}

int parse_arguments(int argc, char* argv[], ProgramOptions& options) {
    options = ProgramOptions{};
    const char* program_name = argc > 0 ? argv[0] : "";
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (is(arg, "-w", "--write")) {
            options.write_crc = 1;
        } else if (is(arg, "-c", "--check")) {
            options.verify_crc = 1;
        } else if (is(arg, "-s", "--show-only")) {
            options.show_only = 1;
        } else if (is(arg, "-v", "--verbose")) {
            options.verbose = 1;
        } else if (is(arg, "-h", "--help")) {
            print_usage(program_name);
            return -1;
        } else if (is(arg, nullptr, "--version")) {
            // Like --help, it acts where it is met and ends the run, here with success.
            std::printf("bincrc %s\n", BINCRC_VERSION);
            return 1;
        } else if (is(arg, nullptr, "--split")) {
            options.split = 1;
            if (!has_value) {
                std::fputs("Error: --split requires an offset argument\n", stderr);
                return -1;
            }
            options.split_offset = parse_offset(argv[++i]);
        } else if (is(arg, "-1", "--output1")) {
            if (!has_value) {
                std::fputs("Error: -1/--output1 requires a filename argument\n", stderr);
                return -1;
            }
            options.output1 = argv[++i];
        } else if (is(arg, "-2", "--output2")) {
            if (!has_value) {
                std::fputs("Error: -2/--output2 requires a filename argument\n", stderr);
                return -1;
            }
            options.output2 = argv[++i];
        } else if (const ParseStep step = parse_model_option(argc, argv, i, options);
                   step != ParseStep::no_match) {
            if (step != ParseStep::taken) {
                return step == ParseStep::listed ? 1 : -1;
            }
        } else if (arg[0] == '-') {
            std::fprintf(stderr, "Error: Unknown option %s\n", arg);
            print_usage(program_name);
            return -1;
        } else if (options.filename == nullptr) {
            options.filename = arg;
        } else {
            std::fputs("Error: Multiple filenames specified\n", stderr);
            return -1;
        }
    }

    // The header comes from the layout alone: there is no image to name.
    if (options.c_header != nullptr) {
        return c_header_options_valid(options) ? 0 : -1;
    }
    if (options.filename == nullptr) {
        std::fputs("Error: No filename specified.\n", stderr);
        print_usage(program_name);
        return -1;
    }
    const int mode_count = options.write_crc + options.verify_crc + options.show_only +
                           options.split + options.identify;
    if (mode_count >= 2) {
        std::fputs("Error: Cannot use multiple modes simultaneously\n", stderr);
        return -1;
    }
    if (mode_count == 0) {
        options.show_only = 1;
    }
    return settle_options(options) ? 0 : -1;
}
