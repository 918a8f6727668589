// SPDX-License-Identifier: MIT
#include "console_text.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

std::string text_of(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

const char* mode_name(Mode mode) {
    switch (mode) {
        case Mode::show:
            return "Show";
        case Mode::verify:
            return "Verify";
        case Mode::write:
            return "Write";
        case Mode::split:
            return "Split";
    }
    return "";
}

void PrintTo(Mode mode, std::ostream* os) {
    *os << mode_name(mode);
}

std::string banner(Mode mode, const std::string& file) {
    switch (mode) {
        case Mode::show:
            return "\n--- CRC32 of " + file + " ---\n";
        case Mode::verify:
            return "\n--- Verifying CRC32 for " + file + " ---\n";
        case Mode::write:
            return "\n--- Writing CRC32 to " + file + " ---\n";
        case Mode::split:
            return "\n--- Splitting file ---\n";
    }
    return "";
}

std::string crc_line(const char* label, uint32_t crc) {
    return text_of("%s: 0x%08X (%u)\n", label, crc, crc);
}

std::string size_line(int64_t file_size) {
    return text_of("File size: %" PRId64 " bytes\n", file_size);
}

std::string data_size_line(int64_t data_size) {
    return text_of("Data size for CRC calculation (without last 4 bytes): %" PRId64 " bytes\n",
                   data_size);
}

std::string full_file_result(uint32_t crc) {
    return "\n" + crc_line("CRC32 (full file)", crc);
}

std::string loaded_image_result(uint32_t crc) {
    return "\n" + crc_line("CRC32 (loaded image)", crc);
}

std::string calculated_lines(uint32_t crc) {
    return "\nCRC32 Calculation:\n" + crc_line("Calculated CRC ", crc);
}

std::string written_bytes_lines(uint32_t crc, int64_t file_size) {
    return crc_line("CRC32 value written", crc) +
           text_of("Written to bytes: %" PRId64 "-%" PRId64 " (last 4 bytes)\n", file_size - 4,
                   file_size - 1) +
           "Byte order: little-endian (LSB first)\n";
}

const char* const kWrittenLine = "\n\u2713 CRC32 successfully written to file\n";

std::string verification(uint32_t stored, uint32_t calculated) {
    std::string text = "\nCRC32 Verification:\n" + crc_line("Stored CRC     ", stored) +
                       crc_line("Calculated CRC ", calculated);
    if (stored == calculated) {
        return text + "\n\u2713 VERIFIED: CRC matches! File integrity check passed.\n";
    }
    return text + "\n\u2717 MISMATCH: File is corrupted or CRC was not written correctly!\n" +
           text_of("  Difference: 0x%08X\n", stored ^ calculated);
}

namespace {

std::string size_with_hex(const char* label, int64_t size) {
    return text_of("%s: %" PRId64 " bytes (0x%" PRIX64 ")\n", label, size,
                   static_cast<uint64_t>(size));
}

}  // namespace

std::string split_info(const std::string& input, int64_t size, int64_t offset,
                       const std::string& out1, const std::string& out2) {
    std::string text = banner(Mode::split, input) + "Input file: " + input + "\n" +
                       size_with_hex("File size", size) + size_with_hex("Split offset", offset);
    if (offset > 0 && offset < size) {
        text += size_with_hex("First part size", offset) +
                size_with_hex("Second part size", size - offset) + "Output file 1: " + out1 +
                "\nOutput file 2: " + out2 + "\n";
    }
    return text;
}

std::string split_done(const std::string& out1, int64_t size1, const std::string& out2,
                       int64_t size2) {
    return "\n\u2713 File split successfully!\n" +
           text_of("  Part 1: %s (%" PRId64 " bytes)\n", out1.c_str(), size1) +
           text_of("  Part 2: %s (%" PRId64 " bytes)\n", out2.c_str(), size2);
}

const char* const kRemovingOutputs = "\nError occurred, removing output files...\n";

std::string progress_line(int percent, int64_t remaining) {
    return text_of("  Progress: %d%% (%" PRId64 " bytes remaining)...\n", percent, remaining);
}
