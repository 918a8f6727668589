// SPDX-License-Identifier: MIT
// Fuzzes the command-line parser. Any argument vector must end either in -1 (help or an error),
// in 1 (the version or the model list printed) or in a record that keeps the parser's promises:
// one file name taken from the arguments, exactly one mode, for a split a positive offset and
// both output names, and trailer layouts only where they apply.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

void require(bool kept, const char* promise) {
    if (!kept) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

// Whether `name` is the default for `suffix`, or was given right after one of the options.
bool named_by_option_or_default(const std::string& name, const std::vector<char*>& argv,
                                const char* short_form, const char* long_form,
                                const std::string& default_name) {
    if (name == default_name) {
        return true;
    }
    for (size_t i = 2; i + 1 < argv.size(); ++i) {
        const bool after_option =
            std::strcmp(argv[i - 1], short_form) == 0 || std::strcmp(argv[i - 1], long_form) == 0;
        if (after_option && name == argv[i]) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // The usage text goes to standard output; only the record matters here.
    (void)std::freopen("/dev/null", "w", stdout);
    return 0;
}

// The input is the argument vector, arguments separated by NUL bytes; the first is argv[0].
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> storage(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            storage.emplace_back();
        } else {
            storage.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    ProgramOptions options;
    const int result = parse_arguments(argc, argv.data(), options);
    require(result == 0 || result == -1 || result == 1, "the result is 0, -1 or 1");
    if (result != 0) {
        return 0;
    }
    bool from_arguments = false;
    for (int i = 1; i < argc; ++i) {
        from_arguments = from_arguments || options.filename == argv[static_cast<size_t>(i)];
    }
    require(from_arguments, "the file name is one of the arguments themselves, not a copy");
    require(options.filename[0] != '-', "a file name never begins with '-'");
    const int modes = options.write_crc + options.verify_crc + options.show_only + options.split +
                      options.identify;
    require(modes == 1, "exactly one mode is set");
    require(options.verbose == 0 || options.verbose == 1, "the verbose flag is 0 or 1");
    if (options.split != 0) {
        require(options.split_offset >= 1, "a split offset is positive");
        require(options.output1.has_value() && options.output2.has_value(),
                "a split has both output names");
        const std::string filename = options.filename;
        require(named_by_option_or_default(*options.output1, argv, "-1", "--output1",
                                           filename + "_part1.bin"),
                "output 1 is the value of -1/--output1 or the default name");
        require(named_by_option_or_default(*options.output2, argv, "-2", "--output2",
                                           filename + "_part2.bin"),
                "output 2 is the value of -2/--output2 or the default name");
    }

    if (options.append != 0 || options.pad_to) {
        require(options.write_crc + options.verify_crc + options.identify == 1,
                "a trailer layout comes with write, check or identify mode");
    }
    require(!(options.append != 0 && options.pad_to), "--append and --pad-to exclude each other");
    require(!options.fill || options.pad_to || reads_image(options) || options.layout != nullptr,
            "a fill byte comes with a pad size, the gaps of a structured file's image or a "
            "layout file");
    require(options.layout != nullptr || (options.sets.empty() && options.c_header == nullptr),
            "--set and --c-header come with a layout file");
    require(!reads_image(options) || options.split == 0, "a split takes a raw file");
    require(options.format != ImageFormat::elf || (options.append == 0 && !options.pad_to),
            "an ELF image does not grow");
    require(!options.pad_to || *options.pad_to >= 4, "a pad size holds a trailer");
    if (uses_field(options)) {
        require(options.split == 0 && options.append == 0 && !options.pad_to,
                "a field lies in the image: no split, append or pad size");
        require(!names_symbol(options.field) || options.format == ImageFormat::elf,
                "symbols come with an ELF image");
        require(!options.field.range || options.field.range->start || options.field.range->end ||
                    !options.field.range->length,
                "a range's length has a start");
    }

    // Parsing keeps no state: the same vector gives the same record.
    ProgramOptions again;
    require(parse_arguments(argc, argv.data(), again) == 0, "parsing again succeeds");
    require(again.filename == options.filename && again.split_offset == options.split_offset &&
                again.output1 == options.output1 && again.output2 == options.output2 &&
                again.write_crc == options.write_crc && again.verify_crc == options.verify_crc &&
                again.show_only == options.show_only && again.split == options.split &&
                again.identify == options.identify && again.verbose == options.verbose &&
                again.crc_model == options.crc_model && again.big_endian == options.big_endian &&
                again.append == options.append && again.pad_to == options.pad_to &&
                again.fill == options.fill && again.format == options.format &&
                again.field.at.has_value() == options.field.at.has_value() &&
                again.field.range.has_value() == options.field.range.has_value(),
            "parsing again gives the same record");
    return 0;
}
