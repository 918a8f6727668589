// SPDX-License-Identifier: MIT
#include "image/file_checksum.hpp"

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <optional>

#include "engine/crc32_engine.hpp"
#include "engine/crc_model.hpp"
#include "image/crc_trailer.hpp"
#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

// Files are streamed through one buffer of this size, so memory stays fixed whatever the
// file size. Measured on page-cached files: 512 KiB is fastest; smaller costs more reads,
// larger no longer stays in the CPU's L2 cache between the copy and the CRC.
constexpr size_t kReadBufferSize = size_t{512} * 1024;
// The kernel copies into a page-aligned buffer measurably faster (about 8% of a cached read),
// so the allocation leaves room to start the buffer at a page boundary.
constexpr size_t kBufferAlignment = 4096;

// The CRCs of a region being read, and how far the reading got.
struct RegionCrcs {
    CrcSet set;
    int64_t bytes_read = 0;
};

// Feeds the first `size` bytes of `file` to every engine of `crcs`, streamed through one
// page-aligned buffer. Reports a failed allocation or seek and returns false; stops early at
// end of file or a read error, which the caller sees as bytes_read < size.
bool crcs_from_start(FILE* file, int64_t size, RegionCrcs& crcs) {
    // A small file gets a buffer of its own size: a full one would be mapped and unmapped
    // afresh, which costs more than the read itself.
    const auto buffer_size =
        static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(kReadBufferSize)));
    const auto allocation = allocate_buffer(buffer_size + kBufferAlignment);
    if (!allocation) {
        report_system_error("Failed to allocate memory");
        return false;
    }
    if (seek_stream(file, 0, SEEK_SET) != 0) {
        report_system_error("Failed to seek to beginning");
        return false;
    }
    if (size > static_cast<int64_t>(buffer_size)) {
        advise_sequential(file);  // read-ahead matters only when there is more than one read
    }

    const uintptr_t misalignment = reinterpret_cast<uintptr_t>(allocation.get()) % kBufferAlignment;
    uint8_t* const buffer = allocation.get() + (kBufferAlignment - misalignment) % kBufferAlignment;
    while (crcs.bytes_read < size) {
        const auto want = static_cast<size_t>(
            std::min<int64_t>(size - crcs.bytes_read, static_cast<int64_t>(buffer_size)));
        const size_t got = std::fread(buffer, 1, want, file);
        // Every chunk but the last is a whole number of 4-byte words, as word-fed models need.
        update_crcs(crcs.set, {buffer, got});
        crcs.bytes_read += static_cast<int64_t>(got);
        if (got != want) {
            break;
        }
    }
    return true;
}

enum class Region { whole_file, data_region };

// The CRCs of the first `size` bytes of `file` under each model (of no bytes when size is 0).
// A model whose trailer is narrower than the `held` bytes after them takes the first of those
// too, so that each CRC covers all but its own trailer. Reports a failure, in the words of the
// region read, and returns nothing.
std::optional<std::vector<uint32_t>> crcs_of_prefix(FILE* file, int64_t size,
                                                    std::span<const CrcModel> models, Region region,
                                                    size_t held = 0) {
    RegionCrcs crcs{start_crcs(models)};
    if (size > 0) {
        if (!crcs_from_start(file, size, crcs)) {
            return std::nullopt;
        }
        if (crcs.bytes_read != size) {
            if (region == Region::whole_file) {
                std::fputs("Failed to read entire file\n", stderr);
            } else {
                std::fprintf(stderr,
                             "Failed to read file data. Read %zu bytes, expected %" PRId64
                             " bytes\n",
                             static_cast<size_t>(crcs.bytes_read), size);
            }
            return std::nullopt;
        }
    }
    const bool narrower = std::any_of(models.begin(), models.end(), [&](const CrcModel& model) {
        return crc_field_size(model) < held;
    });
    if (narrower) {
        TrailerBytes tail{};
        if (seek_stream(file, size, SEEK_SET) != 0 ||
            std::fread(tail.data(), 1, held, file) != held) {
            std::fputs("Failed to read stored CRC\n", stderr);
            return std::nullopt;
        }
        extend_to_own_trailer(crcs.set, {tail.data(), held});
    }
    return crc_values(crcs.set);
}

// Opens and measures the file, unbuffered: each read is a whole chunk into the caller's buffer,
// so a stdio buffer, and the fstat that sizes it, would only add to the start-up.
MeasuredFile open_for_reading(const char* filename) {
    return open_measured(filename, "rb", "Failed to open file", true);
}

// Opens and measures the file; the size line with `verbose`.
MeasuredFile open_for_crc(const char* filename, bool verbose) {
    MeasuredFile measured = open_for_reading(filename);
    if (measured.file && verbose) {
        std::printf("File size: %" PRId64 " bytes\n", measured.size);
    }
    return measured;
}

}  // namespace

std::optional<uint32_t> file_crc_full(const char* filename, bool verbose, const CrcModel& model) {
    const MeasuredFile measured = open_for_crc(filename, verbose);
    if (!measured.file) {
        return std::nullopt;
    }
    if (measured.size <= 0) {
        std::fputs("File is empty\n", stderr);
        return std::nullopt;
    }
    const auto crcs =
        crcs_of_prefix(measured.file.get(), measured.size, {&model, 1}, Region::whole_file);
    return crcs ? std::optional<uint32_t>((*crcs)[0]) : std::nullopt;
}

std::optional<uint32_t> file_crc_any_size(const char* filename, bool verbose, const CrcModel& model,
                                          int64_t& file_size) {
    const MeasuredFile measured = open_for_crc(filename, verbose);
    if (!measured.file) {
        return std::nullopt;
    }
    file_size = measured.size;
    const auto crcs =
        crcs_of_prefix(measured.file.get(), measured.size, {&model, 1}, Region::whole_file);
    return crcs ? std::optional<uint32_t>((*crcs)[0]) : std::nullopt;
}

std::optional<std::vector<uint32_t>> file_crcs_without_trailer(const char* filename, bool verbose,
                                                               std::span<const CrcModel> models,
                                                               size_t trailer_size) {
    const MeasuredFile measured = open_for_reading(filename);
    if (!measured.file) {
        return std::nullopt;
    }
    const int64_t file_size = measured.size;
    if (!has_room_for_trailer(file_size, "File", trailer_size)) {
        return std::nullopt;
    }
    const int64_t data_size = file_size - static_cast<int64_t>(trailer_size);
    if (verbose) {
        std::printf("File size: %" PRId64 " bytes\n", file_size);
        std::printf("Data size for CRC calculation (without last %zu bytes): %" PRId64 " bytes\n",
                    trailer_size, data_size);
    }
    return crcs_of_prefix(measured.file.get(), data_size, models, Region::data_region,
                          trailer_size);
}

std::optional<uint32_t> file_crc_without_trailer(const char* filename, bool verbose,
                                                 const CrcModel& model) {
    const auto crcs =
        file_crcs_without_trailer(filename, verbose, {&model, 1}, crc_field_size(model));
    return crcs ? std::optional<uint32_t>((*crcs)[0]) : std::nullopt;
}

// The default model's CRC of an empty region is 0, the failure value, as callers expect.
uint32_t calculate_file_crc32_full(const char* filename, bool verbose) {
    return file_crc_full(filename, verbose, kDefaultCrcModel).value_or(0);
}

uint32_t calculate_file_crc32_without_last4(const char* filename, bool verbose) {
    return file_crc_without_trailer(filename, verbose, kDefaultCrcModel).value_or(0);
}

CrcSet start_crcs(std::span<const CrcModel> models) {
    CrcSet crcs;
    crcs.engines.reserve(models.size());
    for (const CrcModel& model : models) {
        crcs.engines.push_back(make_crc_engine(model));
    }
    restart_crcs(crcs);
    return crcs;
}

void restart_crcs(CrcSet& crcs) {
    crcs.states.clear();
    for (const CrcEngine& engine : crcs.engines) {
        crcs.states.push_back(crc_begin(engine));
    }
}

void update_crcs(CrcSet& crcs, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < crcs.engines.size(); ++i) {
        crcs.states[i] = crc_update(crcs.engines[i], crcs.states[i], bytes);
    }
}

std::vector<uint32_t> crc_values(const CrcSet& crcs) {
    std::vector<uint32_t> values;
    for (size_t i = 0; i < crcs.engines.size(); ++i) {
        values.push_back(crc_end(crcs.engines[i], crcs.states[i]));
    }
    return values;
}

void extend_to_own_trailer(CrcSet& crcs, std::span<const uint8_t> held) {
    for (size_t i = 0; i < crcs.engines.size(); ++i) {
        const size_t own = crc_field_size(crcs.engines[i].model);
        if (own < held.size()) {
            crcs.states[i] =
                crc_update(crcs.engines[i], crcs.states[i], held.first(held.size() - own));
        }
    }
}
