// SPDX-License-Identifier: MIT
#include "image/bin_reader.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_io.hpp"

// Describes a raw file as at most one piece, address 0 at file offset 0, from its length alone; no
// contents are read here.
ImageLoad load_bin(const char* path, uint8_t fill) {
    ImageLoad result;
    result.image.path = path;
    result.image.format = ImageFormat::bin;
    result.image.fill = fill;
    const FilePtr file = open_file(path, "rb");
    // A failed open also becomes -1, so one branch reports both failures from errno.
    const int64_t end = file ? seek_to_end(file.get()) : -1;
    if (end < 0) {
        result.error = std::string("cannot read the file: ") + std::strerror(errno);
        return result;
    }
    const auto size = static_cast<uint64_t>(end);
    result.image.summary = {0, size, size, 0, 0};
    // An empty file gets no piece, yet loads without error.
    if (size > 0) {
        result.image.pieces.push_back({0, size, 0, 0, 0, 0});
    }
    return result;
}
