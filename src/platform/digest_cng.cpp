// SPDX-License-Identifier: MIT
// SHA-256 by Windows' CNG (BCrypt), which picks the CPU's SHA instructions where it has them.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <memory>

#include "platform/digest.hpp"

namespace {

// BCryptHashData takes a ULONG length: a span of several GiB goes in pieces of this size.
constexpr size_t kMaxPiece = size_t{1} << 30;

struct AlgorithmClose {
    void operator()(BCRYPT_ALG_HANDLE algorithm) const {
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};
struct HashDestroy {
    void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};

}  // namespace

// The hash goes before the provider it came from: members are destroyed in reverse order.
struct Sha256::State {
    std::unique_ptr<void, AlgorithmClose> algorithm;
    std::unique_ptr<void, HashDestroy> hash;
    bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    State& state = *state_;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    state.failed = !BCRYPT_SUCCESS(
        BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    state.algorithm.reset(algorithm);
    // No buffer for the hash object: CNG allocates it and frees it with the hash.
    state.failed = state.failed ||
                   !BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    state.hash.reset(hash);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::span<const uint8_t> bytes) {
    if (!state_ || state_->failed) {
        return;
    }
    while (!bytes.empty()) {
        const size_t piece = std::min(bytes.size(), kMaxPiece);
        // The input is only read; the parameter is not const in the declaration.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
        auto* const input = const_cast<PUCHAR>(bytes.data());
        if (!BCRYPT_SUCCESS(
                BCryptHashData(state_->hash.get(), input, static_cast<ULONG>(piece), 0))) {
            state_->failed = true;
            return;
        }
        bytes = bytes.subspan(piece);
    }
}

std::optional<Sha256Digest> Sha256::finish() {
    if (!state_ || state_->failed) {
        return std::nullopt;
    }
    Sha256Digest digest{};
    const bool done = BCRYPT_SUCCESS(
        BCryptFinishHash(state_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
    // Once only: a second call finds the state gone.
    state_.reset();
    if (!done) {
        return std::nullopt;
    }
    return digest;
}
