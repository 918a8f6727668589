// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
}

}  // namespace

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

    if (options.filename == nullptr) {
        std::fputs("Error: No filename specified.\n", stderr);
        print_usage(program_name);
        return -1;
    }
    const int mode_count =
        options.write_crc + options.verify_crc + options.show_only + options.split;
    if (mode_count >= 2) {
        std::fputs("Error: Cannot use multiple modes simultaneously\n", stderr);
        return -1;
    }
    if (mode_count == 0) {
        options.show_only = 1;
    }
    if (options.split != 0) {
        if (options.split_offset < 1) {
            std::fputs("Error: Invalid split offset (must be > 0)\n", stderr);
            return -1;
        }
        if (!options.output1) {
            options.output1 = std::string(options.filename) + "_part1.bin";
        }
        if (!options.output2) {
            options.output2 = std::string(options.filename) + "_part2.bin";
        }
    }
    return 0;
}
