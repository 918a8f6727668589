// SPDX-License-Identifier: MIT
// SHA-256 by the system's crypto library: OpenSSL's libcrypto on Linux, CNG (BCrypt) on
// Windows. Both use the CPU's SHA instructions where it has them; nothing here hashes by hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

inline constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

// One SHA-256 in progress: bytes go in by update(), in as many pieces as they come, and
// finish() gives the digest of all of them. A library failure (which a working system never
// shows) makes finish() give nothing, and the run reports it rather than a wrong digest.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const uint8_t> bytes);
    // The digest of every byte given so far; nothing after a library failure. Once only.
    std::optional<Sha256Digest> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};
