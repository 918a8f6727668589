// SPDX-License-Identifier: MIT
// SHA-256 by the system's crypto library: the published test vectors, whatever pieces the
// bytes arrive in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/digest.hpp"

namespace {

std::string hex_of(const std::optional<Sha256Digest>& digest) {
    if (!digest) {
        return "(no digest)";
    }
    std::string text;
    for (const uint8_t byte : *digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(byte));
        text += pair;
    }
    return text;
}

std::span<const uint8_t> bytes_in(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The digest of `message` given to update() in pieces of the lengths of `pattern`, repeated
// until the message ends (a 0 is an empty update).
std::optional<Sha256Digest> digest_in_pieces(const std::string& message,
                                             const std::vector<size_t>& pattern) {
    Sha256 sha;
    std::span<const uint8_t> rest = bytes_in(message);
    for (size_t i = 0; !rest.empty(); i = (i + 1) % pattern.size()) {
        const size_t piece = std::min(pattern[i], rest.size());
        sha.update(rest.first(piece));
        rest = rest.subspan(piece);
    }
    sha.update({});
    return sha.finish();
}

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

// FIPS 180-2, appendix B, and the digest of nothing.
const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectorsWhateverThePieces) {
    const std::pair<const char*, std::vector<size_t>> patterns[] = {
        {"at once", {SIZE_MAX}},
        {"byte by byte", {1}},
        {"empty updates between bytes", {0, 1}},
        // Across the 64-byte block at every offset, and a piece of several blocks.
        {"uneven", {3, 64, 0, 61, 127, 1, 4096, 55}},
    };
    for (const Vector& vector : kVectors) {
        for (const auto& [how, pattern] : patterns) {
            EXPECT_EQ(hex_of(digest_in_pieces(vector.message, pattern)), vector.digest)
                << vector.name << ", " << how;
        }
    }
}

TEST(Sha256, DigestInProgressMovesWithTheObject) {
    Sha256 first;
    first.update(bytes_in("a"));
    Sha256 second(std::move(first));
    second.update(bytes_in("b"));
    Sha256 third;
    third.update(bytes_in("not part of it"));
    third = std::move(second);
    third.update(bytes_in("c"));
    EXPECT_EQ(hex_of(third.finish()), kVectors[1].digest);
}

}  // namespace
