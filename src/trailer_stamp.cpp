// SPDX-License-Identifier: MIT
#include "trailer_stamp.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image_run.hpp"
#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

// Padding is written from one buffer of this size, so a large slot takes no more memory than a
// small one.
constexpr size_t kFillBufferSize = size_t{64} * 1024;

}  // namespace

void print_written(uint32_t crc_value, int64_t first, const char* where,
                   const TrailerFormat& format) {
    std::printf("%s value written: 0x%0*X (%u)\n", crc_label(format.model),
                crc_hex_digits(format.model), crc_value, crc_value);
    std::printf("Written to bytes: %" PRId64 "-%" PRId64 " (%s)\n", first,
                first + static_cast<int64_t>(crc_field_size(format.model)) - 1, where);
    std::printf("Byte order: %s\n", format.order == ByteOrder::little_endian
                                        ? "little-endian (LSB first)"
                                        : "big-endian (MSB first)");
}

void print_calculated_crc(uint32_t crc_value, const CrcModel& model) {
    std::printf("\n%s Calculation:\n", crc_label(model));
    std::printf("Calculated CRC : 0x%0*X (%u)\n", crc_hex_digits(model), crc_value, crc_value);
}

namespace {

// Whether an image of `length` bytes (`what`: "File" or "Image") fits a slot of `slot` bytes
// with the trailer in the slot's last `trailer` bytes; reports on standard error why not. An
// image that reaches into those bytes would lose its end to the trailer. One of exactly the
// slot's size is an image padded before, whose last bytes are its trailer: stamping it again
// is fine.
bool fits_slot(const char* what, int64_t length, int64_t slot, size_t trailer) {
    const auto trailer_size = static_cast<int64_t>(trailer);
    if (length > slot) {
        std::fprintf(stderr,
                     "Error: %s size (%" PRId64 " bytes) is larger than the pad size (%" PRId64
                     " bytes)\n",
                     what, length, slot);
        return false;
    }
    if (length > slot - trailer_size && length < slot) {
        std::fprintf(stderr,
                     "Error: %s size (%" PRId64 " bytes) leaves room for %" PRId64
                     " of the %zu trailer bytes in the pad size (%" PRId64
                     " bytes); the image may be at most %" PRId64 " bytes\n",
                     what, length, slot - length, trailer, slot, slot - trailer_size);
        return false;
    }
    return true;
}

// A failed write of the bytes that grow the file, as one "Error: " line; errno tells why.
void report_write_failure() {
    const int saved = errno;
    std::fprintf(stderr, "Error: cannot write the file: %s\n", std::strerror(saved));
}

// Writes the trailer at the stream's position and closes the stream. The bytes are only
// buffered until then: a full disk or a size limit shows up at close.
bool write_trailer_bytes(FilePtr& file, uint32_t crc_value, const TrailerFormat& format) {
    const size_t size = crc_field_size(format.model);
    const TrailerBytes crc_bytes = encode_trailer(crc_value, format.order, size);
    if (std::fwrite(crc_bytes.data(), 1, size, file.get()) != size) {
        std::fputs("Failed to write CRC to file\n", stderr);
        return false;
    }
    if (!close_file_checked(file)) {
        report_system_error("Failed to write CRC to file");
        return false;
    }
    return true;
}

}  // namespace

int write_crc32_to_file(const char* filename, uint32_t crc_value, bool verbose,
                        const TrailerFormat& format) {
    // Update in place: the file must exist and keeps its size.
    MeasuredFile measured = open_measured(filename, "rb+", "Failed to open file for writing");
    if (!measured.file) {
        return -1;
    }
    const int64_t file_size = measured.size;
    const size_t trailer_size = crc_field_size(format.model);
    if (!has_room_for_trailer(file_size, "File", trailer_size)) {
        return -1;
    }
    const int64_t first = file_size - static_cast<int64_t>(trailer_size);
    if (seek_stream(measured.file.get(), first, SEEK_SET) != 0) {
        report_system_error("Failed to seek to CRC position");
        return -1;
    }
    if (!write_trailer_bytes(measured.file, crc_value, format)) {
        return -1;
    }
    if (verbose) {
        print_written(crc_value, first, trailer_size == 2 ? "last 2 bytes" : "last 4 bytes",
                      format);
    }
    return 0;
}

int append_crc32_to_file(const char* filename, int64_t expected_size, uint32_t crc_value,
                         bool verbose, const TrailerFormat& format) {
    MeasuredFile measured = open_measured(filename, "rb+", "Failed to open file for writing");
    if (!measured.file) {
        return -1;
    }
    // The CRC covers the bytes that were read; a file that changed since would get a wrong one.
    if (measured.size != expected_size) {
        std::fprintf(stderr,
                     "File size changed while it was read (%" PRId64 " bytes, now %" PRId64
                     " bytes)\n",
                     expected_size, measured.size);
        return -1;
    }
    const size_t size = crc_field_size(format.model);
    const TrailerBytes crc_bytes = encode_trailer(crc_value, format.order, size);
    const bool written = std::fwrite(crc_bytes.data(), 1, size, measured.file.get()) == size;
    // The bytes are only buffered until the close: a full disk or a size limit shows there.
    if (!close_file_checked(measured.file) || !written) {
        report_write_failure();
        restore_file_size(filename, expected_size);
        return -1;
    }
    if (verbose) {
        print_written(crc_value, expected_size, "appended", format);
    }
    return 0;
}

int64_t pad_file(const char* filename, int64_t size, uint8_t fill, bool verbose,
                 size_t trailer_size) {
    MeasuredFile measured = open_measured(filename, "rb+", "Failed to open file for writing");
    if (!measured.file) {
        return -1;
    }
    const int64_t original_size = measured.size;
    if (!fits_slot("File", original_size, size, trailer_size)) {
        return -1;
    }
    if (verbose) {
        if (original_size < size) {
            std::printf("\nPadding file from %" PRId64 " to %" PRId64 " bytes with 0x%02X...\n",
                        original_size, size, fill);
        } else {
            std::printf("\nNo padding needed: the file is %" PRId64
                        " bytes already, an image padded before; its last %zu bytes hold the "
                        "trailer\n",
                        size, trailer_size);
        }
    }
    std::array<uint8_t, kFillBufferSize> fill_bytes{};
    fill_bytes.fill(fill);
    bool written = true;
    for (int64_t remaining = size - original_size; remaining > 0 && written;) {
        const auto count = static_cast<size_t>(
            std::min<int64_t>(remaining, static_cast<int64_t>(fill_bytes.size())));
        written = std::fwrite(fill_bytes.data(), 1, count, measured.file.get()) == count;
        remaining -= static_cast<int64_t>(count);
    }
    // Buffered bytes reach the file at close, so a full disk may only show there. The stream
    // is closed before the file is cut back, so that nothing it still holds lands after that.
    const int write_error = written ? 0 : errno;
    const bool closed = close_file_checked(measured.file);
    if (!written || !closed) {
        errno = written ? errno : write_error;
        report_write_failure();
        restore_file_size(filename, original_size);
        return -1;
    }
    return original_size;
}

void restore_file_size(const char* filename, int64_t size) {
    // A device or FIFO has no size of its own to put back.
    if (!identify_path(filename).regular) {
        return;
    }
    if (truncate_file(filename, size) != 0) {
        report_system_error("Failed to restore the original file size");
    }
}

namespace {

// The CRC of the image's first `length` bytes (fill bytes past its end); printed as calculated.
std::optional<uint32_t> calculate_image_crc(const Image& image, uint64_t length,
                                            const CrcModel& model) {
    const std::optional<std::vector<uint32_t>> crcs = image_crcs(image, 0, length, {&model, 1});
    if (!crcs) {
        std::fputs("Failed to calculate CRC32\n", stderr);
        return std::nullopt;
    }
    print_calculated_crc((*crcs)[0], model);
    return (*crcs)[0];
}

// Where the trailer went, with -v: its image offsets and its load address.
void print_image_written(const Image& image, uint32_t crc_value, uint64_t offset, bool after_image,
                         const TrailerFormat& format) {
    std::array<char, 96> where{};
    std::snprintf(where.data(), where.size(), "%s, address 0x%08" PRIX64,
                  after_image                         ? "after the image"
                  : crc_field_size(format.model) == 2 ? "last 2 bytes of the image"
                                                      : "last 4 bytes of the image",
                  image.summary.lowest + offset);
    print_written(crc_value, static_cast<int64_t>(offset), where.data(), format);
}

// Stores the CRC of the image's first `data_size` bytes in the 4 bytes after them: over the
// image's own bytes, or in records added after its end (fill bytes up to `data_size` first).
int store_image_trailer(const Image& image, const char* filename, bool verbose,
                        const TrailerFormat& format, uint64_t data_size, const char* step2) {
    const std::optional<uint32_t> crc = calculate_image_crc(image, data_size, format.model);
    if (!crc) {
        return 1;
    }
    if (verbose) {
        std::fputs(step2, stdout);
    }
    const TrailerBytes stored = encode_trailer(*crc, format.order, crc_field_size(format.model));
    const std::span<const uint8_t> bytes(stored.data(), crc_field_size(format.model));
    const uint64_t size = image_size(image);
    std::string error;
    if (data_size >= size) {
        error =
            apply_extension(filename, plan_extension(image, data_size - size, image.fill, bytes));
    } else {
        const WritePlan plan = plan_overwrite(image, data_size, bytes);
        error = plan.error.empty() ? apply_patches(filename, plan.patches) : plan.error;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        std::fputs("Failed to write CRC32\n", stderr);
        return 1;
    }
    if (verbose) {
        print_image_written(image, *crc, data_size, data_size >= size, format);
    }
    return 0;
}

// The trailer over the image's last 4 bytes, or ending the image padded to `slot` bytes.
int overwrite_image_trailer(const Image& image, const char* filename, bool verbose,
                            const TrailerFormat& format, std::optional<int64_t> slot) {
    const uint64_t size = image_size(image);
    uint64_t end = size;  // the end of the stamped image
    if (slot) {
        end = static_cast<uint64_t>(*slot);
        if (!fits_slot("Image", static_cast<int64_t>(size), *slot, crc_field_size(format.model))) {
            std::fputs("Failed to pad file\n", stderr);
            return 1;
        }
        if (verbose && size < end) {
            std::printf("\nPadding image from %" PRIu64 " to %" PRIu64 " bytes with 0x%02X...\n",
                        size, end, image.fill);
        }
    } else if (!image_has_room_for_trailer(image, crc_field_size(format.model))) {
        std::fputs("Failed to calculate CRC32\n", stderr);
        return 1;
    }
    const size_t trailer = crc_field_size(format.model);
    // The image's last bytes are written only where the file keeps them for the trailer.
    if (end <= size) {
        const std::string error = check_field_reserved(image, end - trailer, trailer);
        if (!error.empty()) {
            std::fprintf(stderr, "Error: %s\n", error.c_str());
            std::fprintf(stderr, "Failed to write %s\n", crc_label(format.model));
            return 1;
        }
    }
    if (verbose) {
        std::printf("\nStep 1: Calculating %s from first (image_size - %zu) bytes...\n",
                    crc_label(format.model), trailer);
    }
    return store_image_trailer(image, filename, verbose, format, end - trailer,
                               trailer == 2 ? "\nStep 2: Writing CRC to last 2 bytes...\n"
                                            : "\nStep 2: Writing CRC to last 4 bytes...\n");
}

// The CRC of the whole image, stored after its last byte.
int append_image_trailer(const Image& image, const char* filename, bool verbose,
                         const TrailerFormat& format) {
    if (verbose) {
        std::printf("\nStep 1: Calculating %s of the whole image...\n", crc_label(format.model));
    }
    return store_image_trailer(image, filename, verbose, format, image_size(image),
                               "\nStep 2: Appending CRC after the image's last byte...\n");
}

}  // namespace

int stamp_image(const ImageSource& source, bool verbose, const TrailerFormat& format, bool append,
                std::optional<int64_t> slot) {
    const std::optional<Image> image = load_for_run(source, verbose);
    if (!image) {
        return 1;
    }
    return append ? append_image_trailer(*image, source.filename, verbose, format)
                  : overwrite_image_trailer(*image, source.filename, verbose, format, slot);
}
