// SPDX-License-Identifier: MIT
// The byte helpers of temp_dir.hpp, apart from the directory itself: the engine tests use them
// on every system.
#include <algorithm>
#include <fstream>
#include <random>

#include "reference_crc.hpp"
#include "temp_dir.hpp"

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data(size);
    for (auto& byte : data) {
        byte = static_cast<uint8_t>(rng());
    }
    return data;
}

// Everything the file delivers up to its end, read in blocks: byte by byte through a stream
// iterator took seconds for the tests' images of several mebibytes in the sanitizer build.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes data;
    std::vector<char> block(size_t{1} << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        data.insert(data.end(), block.begin(), block.begin() + in.gcount());
    }
    return data;
}

void write_file(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

uint32_t reference_crc32(const Bytes& data, size_t length) {
    return reference_crc32(data.data(), std::min(length, data.size()));
}
