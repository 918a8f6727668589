// SPDX-License-Identifier: MIT
// Checks a file's CRC trailer (see crc_trailer.hpp) against its data region.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/crc_trailer.hpp"
#include "image_run.hpp"

// Compares the stored trailer with the CRC of the data region and prints the verdict.
// Returns 0 on a match, 1 on a mismatch, -1 on failure (already reported).
int verify_crc32(const char* filename, bool verbose, const TrailerFormat& format = {});

// What --identify tries: the whole catalogue and both byte orders, unless the run names a
// model or the big-endian order.
struct IdentifyScope {
    std::optional<CrcModel> model;
    std::optional<ByteOrder> order;
    std::optional<int64_t> slot_size;  // as in TrailerFormat
};

// A candidate of --identify: its name as the match line shows it, and the model.
struct Candidate {
    std::string name;
    CrcModel model;
};

// The models an identification tries, in the order it reports them.
std::vector<Candidate> identify_candidates(const IdentifyScope& scope);
// The widest trailer among them, in bytes: what is read from the end.
size_t widest_trailer(const std::vector<Candidate>& candidates);
std::vector<CrcModel> models_of(const std::vector<Candidate>& candidates);

// The verdict of a check, as -c prints it; 0 on a match, 1 on a mismatch.
int report_verification(uint32_t stored_crc, uint32_t calculated_crc, const CrcModel& model);

// The stored bytes (`shown`, labelled "Stored " and `holder`: "trailer", "CRC field") and every
// candidate and byte order whose CRC (`calculated[i]`) equals its stored trailer (`stored[i]`,
// as many bytes as its field takes); 0 when one does, 1 otherwise.
int report_identification(const char* holder, std::span<const uint8_t> shown,
                          const std::vector<Candidate>& candidates,
                          const std::vector<uint32_t>& calculated,
                          const std::vector<TrailerBytes>& stored, const IdentifyScope& scope);

// Prints every model and byte order in `scope` whose CRC of the data region equals the
// trailer. Returns 0 when at least one matches, 1 when none does, -1 on failure.
int identify_trailer(const char* filename, bool verbose, const IdentifyScope& scope = {});

// The same two on the image a structured file loads.
int verify_image_crc32(const ImageSource& source, bool verbose, const TrailerFormat& format);
int identify_image_trailer(const ImageSource& source, bool verbose, const IdentifyScope& scope);
