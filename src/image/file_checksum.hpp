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
// All but the last 4 bytes, or 2 for a CRC-16: the data region before the model's trailer.
std::optional<uint32_t> file_crc_without_trailer(const char* filename, bool verbose,
                                                 const CrcModel& model);

// The CRC under each of `models` of all but the file's last `trailer_size` bytes, from one pass
// over the file.
std::optional<std::vector<uint32_t>> file_crcs_without_trailer(const char* filename, bool verbose,
                                                               std::span<const CrcModel> models,
                                                               size_t trailer_size = 4);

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

// After a stream that held back its last bytes (`held`, the widest trailer of the models): feeds
// a model whose trailer is narrower the first of them, so that its CRC covers all but its own
// trailer. The models that take such bytes are fed bytes, not words: a word-fed model's groups
// of 4 would count from the start of these bytes.
void extend_to_own_trailer(CrcSet& crcs, std::span<const uint8_t> held);
