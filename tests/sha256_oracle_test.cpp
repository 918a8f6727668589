// SPDX-License-Identifier: MIT
// SHA-256 of a few MiB of pseudo-random bytes against coreutils' sha256sum of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/digest.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace {

using Sha256Oracle = TempDirTest;

TEST_F(Sha256Oracle, AgreesWithSha256sum) {
    if (std::system("command -v sha256sum >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sha256sum not installed";
    }
    // Not a whole number of 64-byte blocks, so the padding lands mid-block.
    const Bytes data = random_bytes((3u << 20) + 37, 0x5A256);
    const std::string file = make_file("random.bin", data);
    std::string printed;
    ASSERT_TRUE(command_output("sha256sum '" + file + "'", printed)) << printed;

    Sha256 sha;
    // In pieces of a prime length, as a reader's buffer would not line up with the blocks.
    constexpr size_t kPiece = 65521;
    for (size_t at = 0; at < data.size(); at += kPiece) {
        sha.update(std::span(data).subspan(at, std::min(kPiece, data.size() - at)));
    }
    // sha256sum prints the digest as 64 hex digits first on its line.
    ASSERT_GE(printed.size(), 2 * kSha256Size) << printed;
    Sha256Digest expected{};
    for (size_t i = 0; i < kSha256Size; ++i) {
        expected[i] = static_cast<uint8_t>(std::stoul(printed.substr(2 * i, 2), nullptr, 16));
    }
    EXPECT_EQ(sha.finish(), expected) << printed;
}

}  // namespace
