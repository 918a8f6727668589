// SPDX-License-Identifier: MIT
// bincrc: CRC-32 trailers and splitting for firmware image files.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "command_line.hpp"
#include "file_split.hpp"
#include "image/crc_trailer.hpp"
#include "image/file_checksum.hpp"
#include "image/image.hpp"
#include "image_run.hpp"
#include "layout_run.hpp"
#include "platform/file_io.hpp"
#include "platform/platform.hpp"
#include "trailer_stamp.hpp"
#include "trailer_verify.hpp"

namespace {

// The model and trailer layout the options ask for.
TrailerFormat trailer_format(const ProgramOptions& options) {
    TrailerFormat format;
    format.model = options.crc_model.value_or(kDefaultCrcModel);
    format.order = options.big_endian != 0 ? ByteOrder::big_endian : ByteOrder::little_endian;
    format.zero_is_value = uses_new_options(options);
    format.slot_size = options.pad_to;
    return format;
}

// Where a structured file's image comes from; its gaps read as the fill byte.
ImageSource image_source(const ProgramOptions& options) {
    return {options.filename, options.format.value_or(ImageFormat::bin),
            options.fill.value_or(0xFF)};
}

// With -v, a run that chose a model or byte order names both.
void print_model_line(const ProgramOptions& options, const TrailerFormat& format) {
    if (options.verbose != 0 && (options.crc_model || options.big_endian != 0)) {
        std::printf("CRC model: %s, %s\n", crc_model_name(format.model).c_str(),
                    byte_order_name(format.order));
    }
}

// A CRC that came back, and is no failure: a CRC of 0 stands for one in the original runs.
bool is_crc(const std::optional<uint32_t>& crc, const TrailerFormat& format) {
    return crc && (*crc != 0 || format.zero_is_value);
}

int run_show(const ProgramOptions& options) {
    const TrailerFormat format = trailer_format(options);
    std::printf("\n--- %s of %s ---\n", crc_label(format.model), options.filename);
    print_model_line(options, format);
    const bool verbose = options.verbose != 0;
    if (uses_field(options)) {
        return show_field_crc(image_source(options), verbose, options.field, format);
    }
    const std::optional<uint32_t> crc =
        reads_image(options) ? image_crc_full(image_source(options), verbose, format.model)
                             : file_crc_full(options.filename, verbose, format.model);
    if (!is_crc(crc, format)) {
        std::fprintf(stderr, "Failed to calculate %s\n", crc_label(format.model));
        return 1;
    }
    // The CRC of a structured file's image is not that of the file.
    std::printf("\n%s (%s): 0x%0*X (%u)\n", crc_label(format.model),
                reads_image(options) ? "loaded image" : "full file", crc_hex_digits(format.model),
                *crc, *crc);
    return 0;
}

// What a file read as raw bytes (no --format) really is: binary, or the structured format it
// starts as. Only a regular file is looked at: opening a FIFO to read it would wait for a
// writer.
ImageFormat raw_file_format(const ProgramOptions& options) {
    if (options.format || !identify_path(options.filename).regular) {
        return ImageFormat::bin;
    }
    return sniff_image_format(options.filename);
}

// Writing a trailer's 4 binary bytes over the end of an ELF, HEX or S-record file would break
// it; such a file is stamped through the image it loads, which --format names. The check comes
// right before the first byte is written, after the CRC was read where it can be, so that it
// does not read the file once more ahead of that.
bool refuse_structured_file(const ProgramOptions& options) {
    const char* filename = options.filename;
    const ImageFormat format = raw_file_format(options);
    if (format == ImageFormat::bin) {
        return false;
    }
    std::fprintf(stderr,
                 "Error: %s is an %s file: writing a trailer over its last 4 bytes would break "
                 "it; stamp the image it loads with --format %s\n",
                 filename, image_format_name(format), format_option_name(format));
    return true;
}

// --append: the CRC of the whole file, stored after its last byte.
int append_trailer(const ProgramOptions& options, const TrailerFormat& format) {
    const bool verbose = options.verbose != 0;
    if (verbose) {
        std::printf("\nStep 1: Calculating %s of the whole file...\n", crc_label(format.model));
    }
    int64_t file_size = 0;
    const std::optional<uint32_t> crc =
        file_crc_any_size(options.filename, verbose, format.model, file_size);
    if (!crc) {
        std::fprintf(stderr, "Failed to calculate %s\n", crc_label(format.model));
        return 1;
    }
    if (refuse_structured_file(options)) {
        return 1;
    }
    print_calculated_crc(*crc, format.model);
    if (verbose) {
        std::printf("\nStep 2: Appending CRC after the last byte...\n");
    }
    if (append_crc32_to_file(options.filename, file_size, *crc, verbose, format) != 0) {
        std::fprintf(stderr, "Failed to write %s\n", crc_label(format.model));
        return 1;
    }
    return 0;
}

// The trailer over the file's last 4 bytes, after padding the file with --pad-to. A failure
// after padding cuts the file back to its original size.
int overwrite_trailer(const ProgramOptions& options, const TrailerFormat& format) {
    const bool verbose = options.verbose != 0;
    int64_t original_size = -1;
    if (options.pad_to) {
        if (refuse_structured_file(options)) {
            return 1;
        }
        original_size = pad_file(options.filename, *options.pad_to, options.fill.value_or(0xFF),
                                 verbose, crc_field_size(format.model));
        if (original_size < 0) {
            std::fputs("Failed to pad file\n", stderr);
            return 1;
        }
    }
    const auto restore = [&] {
        if (original_size >= 0 && original_size < *options.pad_to) {
            restore_file_size(options.filename, original_size);
        }
    };
    const char* const label = crc_label(format.model);
    if (verbose) {
        std::printf("\nStep 1: Calculating %s from first (file_size - %zu) bytes...\n", label,
                    crc_field_size(format.model));
    }
    const std::optional<uint32_t> crc =
        file_crc_without_trailer(options.filename, verbose, format.model);
    if (!is_crc(crc, format)) {
        std::fprintf(stderr, "Failed to calculate %s\n", label);
        restore();
        return 1;
    }
    if (!options.pad_to && refuse_structured_file(options)) {
        return 1;
    }
    print_calculated_crc(*crc, format.model);
    if (verbose) {
        std::printf("\nStep 2: Writing CRC to last %zu bytes...\n", crc_field_size(format.model));
    }
    if (write_crc32_to_file(options.filename, *crc, verbose, format) != 0) {
        std::fprintf(stderr, "Failed to write %s\n", label);
        restore();
        return 1;
    }
    return 0;
}

int run_write(const ProgramOptions& options) {
    const TrailerFormat format = trailer_format(options);
    std::printf("\n--- Writing %s to %s ---\n", crc_label(format.model), options.filename);
    print_model_line(options, format);
    int status = 1;
    if (uses_field(options)) {
        status = refuse_structured_file(options)
                     ? 1
                     : write_field_crc(image_source(options), options.verbose != 0, options.field,
                                       format);
    } else if (reads_image(options)) {
        status = stamp_image(image_source(options), options.verbose != 0, format,
                             options.append != 0, options.pad_to);
    } else {
        status = options.append != 0 ? append_trailer(options, format)
                                     : overwrite_trailer(options, format);
    }
    if (status != 0) {
        return status;
    }
    std::printf("\n\u2713 %s successfully written to file\n", crc_label(format.model));
    if (options.verbose != 0) {
        std::printf("\n--- Verifying after write ---\n");
        // Shown for the user's information; the write itself already succeeded.
        if (uses_field(options)) {
            (void)check_field_crc(image_source(options), false, options.field, format);
        } else if (reads_image(options)) {
            (void)verify_image_crc32(image_source(options), false, format);
        } else {
            (void)verify_crc32(options.filename, false, format);
        }
    }
    return 0;
}

// A check or identification of an ELF, HEX or S-record file read as raw bytes fails whatever
// its image holds: after such a verdict, one line says what the file is and how to check its
// image, beside the verdict (standard output) or the failure (standard error).
int with_format_hint(const ProgramOptions& options, int status) {
    if (status == 0) {
        return status;
    }
    const ImageFormat format = raw_file_format(options);
    if (format != ImageFormat::bin) {
        std::fprintf(status > 0 ? stdout : stderr,
                     "Note: %s is an %s file, read here as raw bytes; check the image it loads "
                     "with --format %s\n",
                     options.filename, image_format_name(format), format_option_name(format));
    }
    return status;
}

int run_verify(const ProgramOptions& options) {
    const TrailerFormat format = trailer_format(options);
    std::printf("\n--- Verifying %s for %s ---\n", crc_label(format.model), options.filename);
    print_model_line(options, format);
    const bool verbose = options.verbose != 0;
    if (uses_field(options)) {
        return with_format_hint(
            options, check_field_crc(image_source(options), verbose, options.field, format));
    }
    return with_format_hint(
        options, reads_image(options) ? verify_image_crc32(image_source(options), verbose, format)
                                      : verify_crc32(options.filename, verbose, format));
}

int run_identify(const ProgramOptions& options) {
    std::printf("\n--- Identifying CRC trailer of %s ---\n", options.filename);
    IdentifyScope scope;
    scope.model = options.crc_model;
    if (options.big_endian != 0) {
        scope.order = ByteOrder::big_endian;
    }
    scope.slot_size = options.pad_to;
    const bool verbose = options.verbose != 0;
    if (uses_field(options)) {
        return with_format_hint(
            options, identify_field_crc(image_source(options), verbose, options.field, scope));
    }
    return with_format_hint(options,
                            reads_image(options)
                                ? identify_image_trailer(image_source(options), verbose, scope)
                                : identify_trailer(options.filename, verbose, scope));
}

// The layout file of --layout or --c-header, with --set's numbers and the command line's
// --format and --fill over its own; nothing after reporting why not.
std::optional<Layout> layout_of(const ProgramOptions& options) {
    LayoutLoad load = read_layout(options.layout, options.sets);
    if (!load.error.empty()) {
        std::fprintf(stderr, "Error: %s\n", load.error.c_str());
        return std::nullopt;
    }
    if (options.format) {
        load.layout.format = options.format;
    }
    if (options.fill) {
        load.layout.fill = options.fill;
    }
    return std::move(load.layout);
}

int run_c_header(const ProgramOptions& options) {
    const std::optional<Layout> layout = layout_of(options);
    return layout ? write_layout_header(*layout, options.c_header) : 1;
}

// -s, -w or -c on every field of a layout file.
int run_layout_mode(const ProgramOptions& options) {
    const LayoutMode mode = options.write_crc != 0    ? LayoutMode::write
                            : options.verify_crc != 0 ? LayoutMode::check
                                                      : LayoutMode::show;
    const char* const banner = mode == LayoutMode::write   ? "\n--- Writing fields to %s ---\n"
                               : mode == LayoutMode::check ? "\n--- Verifying fields of %s ---\n"
                                                           : "\n--- Fields of %s ---\n";
    std::printf(banner, options.filename);
    const int failure = mode == LayoutMode::check ? -1 : 1;
    const std::optional<Layout> layout = layout_of(options);
    if (!layout) {
        return failure;
    }
    const ImageSource source{options.filename, layout->format.value_or(ImageFormat::bin),
                             layout->fill.value_or(0xFF)};
    // Binary bytes written into an ELF, HEX or S-record file read as raw bytes would break it.
    if (mode == LayoutMode::write && source.format == ImageFormat::bin &&
        identify_path(options.filename).regular) {
        const ImageFormat found = sniff_image_format(options.filename);
        if (found != ImageFormat::bin) {
            std::fprintf(stderr,
                         "Error: %s is an %s file: writing fields into it as raw bytes would "
                         "break it; give the layout format = \"%s\" or --format %s\n",
                         options.filename, image_format_name(found), format_option_name(found),
                         format_option_name(found));
            return 1;
        }
    }
    return run_layout(mode, source, *layout, options.verbose != 0);
}

int run_split(ProgramOptions& options) {
    const int result =
        split_bin_file(options.filename, options.split_offset, options.output1->c_str(),
                       options.output2->c_str(), options.verbose != 0);
    options.output1.reset();
    options.output2.reset();
    return result;
}

// Whether everything printed on standard output reached it. A failed write has lost its bytes,
// and flushing what came after usually fails again and gives the reason; when that flush
// succeeds (a non-blocking pipe that was full for a moment), the loss is an I/O error.
bool finish_standard_output() {
    const bool failed_before = std::ferror(stdout) != 0;
    std::clearerr(stdout);
    if (std::fflush(stdout) != 0 || std::fclose(stdout) != 0) {
        return false;
    }
    if (failed_before) {
        errno = EIO;
        return false;
    }
    return true;
}

// Runs the mode the command line asks for. `failure` receives that mode's failure status: 1
// for the command line, show and write; -1 (exit status 255) for verify and split.
int run_mode(int argc, char* argv[], int& failure) {
    failure = 1;
    ProgramOptions options;
    const int parsed = parse_arguments(argc, argv, options);
    if (parsed != 0) {
        return parsed > 0 ? 0 : 1;
    }
    if (options.c_header != nullptr) {
        return run_c_header(options);
    }
    if (options.layout != nullptr) {
        if (options.verify_crc != 0) {
            failure = -1;
        }
        return run_layout_mode(options);
    }
    if (options.show_only != 0) {
        return run_show(options);
    }
    if (options.write_crc != 0) {
        return run_write(options);
    }
    failure = -1;
    if (options.verify_crc != 0) {
        return run_verify(options);
    }
    if (options.identify != 0) {
        return run_identify(options);
    }
    return run_split(options);
}

// The exit status of a mode's result: -1 becomes 255 here for every system, since returning -1
// from main gives 0xFFFFFFFF on Windows.
int exit_status(int result) {
    return result < 0 ? 255 : result;
}

}  // namespace

int program_main(int argc, char* argv[]) {
    if (!prepare_standard_streams()) {
        return 1;
    }
    report_file_size_limit_as_error();
    int failure = 1;
    const int status = run_mode(argc, argv, failure);
    // A report that never reached the user must not end as a success.
    if (!finish_standard_output()) {
        report_system_error("Failed to write to standard output");
        return exit_status(failure);
    }
    return exit_status(status);
}

// On Windows the wide entry point in the platform file starts the program instead.
int main(int argc, char* argv[]) {
    return program_main(argc, argv);
}
