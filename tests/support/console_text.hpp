// SPDX-License-Identifier: MIT
// The tool's console text as the tests expect it, built in one place: banners, CRC lines,
// verdicts and the split report. Each function returns exactly the lines it names, line
// breaks included, so a test's expectation reads as the sum of what the run prints.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

__attribute__((format(printf, 1, 2))) std::string text_of(const char* format, ...);

enum class Mode { show, verify, write, split };

// Name of a mode as it appears in test names and in GoogleTest's messages.
const char* mode_name(Mode mode);
void PrintTo(Mode mode, std::ostream* os);

// The opening banner of a mode; split's names no file.
std::string banner(Mode mode, const std::string& file);

// "<label>: 0x%08X (%u)\n"
std::string crc_line(const char* label, uint32_t crc);

// Verbose size lines: "File size: ..." and the data region's.
std::string size_line(int64_t file_size);
std::string data_size_line(int64_t data_size);

// Show mode's result, after the banner: of a raw file, and of the image that --format loads.
std::string full_file_result(uint32_t crc);
std::string loaded_image_result(uint32_t crc);

// Write mode: the calculated CRC, the verbose lines about the bytes written, the success line.
std::string calculated_lines(uint32_t crc);
std::string written_bytes_lines(uint32_t crc, int64_t file_size);
extern const char* const kWrittenLine;

// Verify mode's comparison and verdict: a match, or a mismatch with the difference.
std::string verification(uint32_t stored, uint32_t calculated);

// Split's information lines up to the creation of the outputs: the part lines appear only
// when the offset passes the guards.
std::string split_info(const std::string& input, int64_t size, int64_t offset,
                       const std::string& out1, const std::string& out2);
// Split's final report.
std::string split_done(const std::string& out1, int64_t size1, const std::string& out2,
                       int64_t size2);
extern const char* const kRemovingOutputs;

// A verbose split's progress line.
std::string progress_line(int percent, int64_t remaining);
