// SPDX-License-Identifier: MIT
// The CRC of a whole file, or of its data region (all but the last 4 bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/crc32_engine.hpp"
#include "engine/crc_model.hpp"

// CRC-32/ISO-HDLC; 0 on failure, after reporting it on standard error.
uint32_t calculate_file_crc32_full(const char* filename, bool verbose);
uint32_t calculate_file_crc32_without_last4(const char* filename, bool verbose);

// Under any model: nothing on failure, after reporting it. An empty data region has the CRC of
// no bytes.
std::optional<uint32_t> file_crc_full(const char* filename, bool verbose, const CrcModel& model);
// The whole file's CRC, the empty file's included; `file_size` receives the size read.
std::optional<uint32_t> file_crc_any_size(const char* filename, bool verbose, const CrcModel& model,
                                          int64_t& file_size);
std::optional<uint32_t> file_crc_without_last4(const char* filename, bool verbose,
                                               const CrcModel& model);

// The data region's CRC under each of `models`, from one pass over the file.
std::optional<std::vector<uint32_t>> file_crcs_without_last4(const char* filename, bool verbose,
                                                             std::span<const CrcModel> models);

// Engines for several models and their registers, fed the same bytes in step: one pass over a
// file or an image gives the CRC under each.
struct CrcSet {
    std::vector<CrcEngine> engines;
    std::vector<uint32_t> states;
};

CrcSet start_crcs(std::span<const CrcModel> models);
// Back to the registers' starting values, for a stream that begins again.
void restart_crcs(CrcSet& crcs);
void update_crcs(CrcSet& crcs, std::span<const uint8_t> bytes);
std::vector<uint32_t> crc_values(const CrcSet& crcs);
