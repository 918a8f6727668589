// SPDX-License-Identifier: MIT
// What the reader fuzz targets share: the input is stored as a file and read as one format;
// whatever a reader accepts must stream as its summary says, take a trailer where its plan
// puts it and read back with it, and (text formats) grow by an extension and read back grown.
// An ELF file's symbol table is searched too, loaded or not.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/image.hpp"

namespace image_fuzz {

// Images larger than this are read but not streamed: a few records can span many MiB of fill.
constexpr uint64_t kLargestStreamed = uint64_t{1} << 20;

inline void require(bool kept, const char* promise) {
    if (!kept) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

inline std::string& scratch_path() {
    static std::string path;
    return path;
}

inline void remove_scratch() {
    unlink(scratch_path().c_str());
}

inline void create_scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/bincrc-image-fuzz-XXXXXX";
    const int fd = mkstemp(pattern.data());
    require(fd >= 0, "a scratch file can be created");
    close(fd);
    scratch_path() = pattern;
    std::atexit(remove_scratch);
}

inline void store(const uint8_t* data, size_t size) {
    const int fd = open(scratch_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    require(fd >= 0, "the scratch file can be written");
    require(write(fd, data, size) == static_cast<ssize_t>(size),
            "the scratch file is written whole");
    close(fd);
}

inline std::vector<uint8_t> image_bytes(const Image& image) {
    std::vector<uint8_t> bytes;
    bool short_chunk_seen = false;
    const std::string error =
        stream_image(image, 0, image_size(image), [&](std::span<const uint8_t> chunk) {
            require(!short_chunk_seen, "only the last chunk is not a whole number of words");
            short_chunk_seen = chunk.size() % 4 != 0;
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        });
    require(error.empty(), "an image that loaded streams");
    return bytes;
}

inline void check_reader(const uint8_t* data, size_t size, ImageFormat format) {
    store(data, size);
    const char* file = scratch_path().c_str();
    if (format == ImageFormat::elf) {
        // The symbol table is read whether or not the image loads.
        Image elf;
        elf.path = file;
        elf.format = format;
        const ImageSymbol symbol = find_image_symbol(elf, "a");
        require(symbol.error.empty() || symbol.address == 0, "a symbol not found has no address");
    }
    const ImageLoad load = load_image(file, format, 0xFF);
    if (!load.error.empty()) {
        return;
    }
    const Image& image = load.image;
    const ImageSummary& s = image.summary;
    require(s.end > s.lowest, "a loaded image is not empty");
    require(s.loaded_bytes + s.gap_bytes == image_size(image), "loaded and gap bytes fill it");
    require(s.gap_bytes >= s.gaps, "each gap holds a byte");
    require(sniff_image_format(file) == format, "a file that loads sniffs as its format");
    if (image_size(image) > kLargestStreamed) {
        return;
    }
    std::vector<uint8_t> expected = image_bytes(image);
    require(expected.size() == image_size(image), "the stream is as long as the image");
    // Loading and streaming in one call gives the same bytes, the last ones held back.
    std::vector<uint8_t> streamed;
    const size_t held_back = std::min<size_t>(expected.size(), 4);
    const StreamedLoad both = load_and_stream(
        file, format, 0xFF, held_back,
        [&](std::span<const uint8_t> chunk) {
            streamed.insert(streamed.end(), chunk.begin(), chunk.end());
        },
        [&] { streamed.clear(); });
    require(both.load.error.empty(), "a file that loads, loads and streams");
    streamed.insert(streamed.end(), both.held.begin(), both.held.end());
    require(both.held.size() == held_back && streamed == expected,
            "loading and streaming at once gives the image");

    // A trailer over the last 4 bytes, unless they lie in a gap.
    const std::array<uint8_t, 4> trailer = {0xDE, 0xAD, 0xBE, 0xEF};
    if (expected.size() >= 4) {
        const WritePlan plan = plan_overwrite(image, expected.size() - 4, trailer);
        if (plan.error.empty()) {
            require(apply_patches(file, plan.patches).empty(), "a plan applies");
            const ImageLoad again = load_image(file, format, 0xFF);
            require(again.error.empty(), "a stamped file still loads");
            std::copy(trailer.begin(), trailer.end(), expected.end() - 4);
            require(image_bytes(again.image) == expected, "the trailer is where it was put");
        } else {
            require(plan.patches.empty(), "a refused plan changes nothing");
        }
    }
    if (format == ImageFormat::elf) {
        return;
    }
    const ImageLoad current = load_image(file, format, 0xFF);
    require(current.error.empty(), "the file still loads");
    const ExtensionPlan grow = plan_extension(current.image, 5, 0xA5, trailer);
    if (!grow.error.empty()) {
        return;
    }
    require(apply_extension(file, grow).empty(), "an extension applies");
    const ImageLoad grown = load_image(file, format, 0xFF);
    require(grown.error.empty(), "a grown file loads");
    std::vector<uint8_t> longer = image_bytes(current.image);
    longer.insert(longer.end(), 5, 0xA5);
    longer.insert(longer.end(), trailer.begin(), trailer.end());
    require(grown.image.summary.lowest == s.lowest, "growing keeps the lowest address");
    require(image_bytes(grown.image) == longer, "the image grew by the fill and the tail");
}

}  // namespace image_fuzz
