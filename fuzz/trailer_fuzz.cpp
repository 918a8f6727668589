// SPDX-License-Identifier: MIT
// Fuzzes the CRC trailer round trip on arbitrary images: compute, stamp, verify, flip one bit,
// verify again, checking every result against a plain bit-at-a-time CRC-32 kept here.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/file_checksum.hpp"
#include "trailer_stamp.hpp"
#include "trailer_verify.hpp"

namespace {

void require(bool kept, const char* promise) {
    if (!kept) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

// CRC-32 one bit at a time: slow, but shares nothing with the tool's kernels.
uint32_t reference_crc32(const uint8_t* data, size_t len) {
    uint32_t crc = 0xFFFFFFFFU;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
        }
    }
    return ~crc;
}

std::string image_path;

void remove_image() {
    unlink(image_path.c_str());
}

void store(const std::vector<uint8_t>& image) {
    const int fd = open(image_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    require(fd >= 0, "the scratch image can be written");
    require(write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size()),
            "the scratch image is written whole");
    close(fd);
}

std::vector<uint8_t> load() {
    std::vector<uint8_t> image;
    const int fd = open(image_path.c_str(), O_RDONLY);
    require(fd >= 0, "the scratch image can be read");
    uint8_t chunk[65536];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        image.insert(image.end(), chunk, chunk + n);
    }
    close(fd);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // Verdicts go to standard output; the results are checked directly.
    (void)std::freopen("/dev/null", "w", stdout);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/bincrc-fuzz-XXXXXX";
    const int fd = mkstemp(pattern.data());
    require(fd >= 0, "a scratch image can be created");
    close(fd);
    image_path = pattern;
    std::atexit(remove_image);
    return 0;
}

// The first two bytes choose the bit to flip; the rest is the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const unsigned choice = data[0] | (static_cast<unsigned>(data[1]) << 8);
    std::vector<uint8_t> image(data + 2, data + size);
    const size_t n = image.size();
    const char* file = image_path.c_str();
    store(image);

    const uint32_t whole = n > 0 ? reference_crc32(image.data(), n) : 0;
    require(calculate_file_crc32_full(file, false) == whole, "show gives the CRC of every byte");

    const uint32_t region = n >= 4 ? reference_crc32(image.data(), n - 4) : 0;
    const uint32_t calculated = calculate_file_crc32_without_last4(file, false);
    require(calculated == region, "the data-region CRC ignores the last 4 bytes");
    if (region == 0) {
        // Too small, or a region whose CRC is 0: nothing can be stamped or verified.
        require(verify_crc32(file, false) == -1, "an unverifiable image fails verification");
        require(load() == image, "a failed verification leaves the image alone");
        return 0;
    }

    require(write_crc32_to_file(file, calculated, false) == 0, "stamping succeeds");
    for (int i = 0; i < 4; ++i) {
        image[n - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(region >> (8 * i));
    }
    require(load() == image, "stamping changes exactly the trailer, least significant first");
    require(verify_crc32(file, false) == 0, "a stamped image verifies");
    require(write_crc32_to_file(file, calculated, false) == 0 && load() == image,
            "stamping again changes nothing");

    const size_t position = (choice >> 3) % n;
    image[position] ^= static_cast<uint8_t>(1U << (choice & 7U));
    store(image);
    const int verdict = verify_crc32(file, false);
    if (position >= n - 4) {
        require(verdict == 1, "a changed trailer always mismatches");
    } else {
        const bool region_crc_zero = reference_crc32(image.data(), n - 4) == 0;
        require(verdict == (region_crc_zero ? -1 : 1), "a changed data region mismatches");
    }
    require(load() == image, "verification never writes");
    return 0;
}
