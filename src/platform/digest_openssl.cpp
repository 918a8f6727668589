// SPDX-License-Identifier: MIT
// SHA-256 by OpenSSL's libcrypto, through its EVP interface (which picks the CPU's SHA
// instructions where there are any).
#include <openssl/evp.h>

#include "platform/digest.hpp"

// Keeps one libcrypto digest context and a flag that runs from the constructor through update() to
// finish(): once `ok` is false, further bytes are ignored and no digest comes out.
struct Sha256::State {
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
    bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ok = state_->context != nullptr &&
                 EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::span<const uint8_t> bytes) {
    // An empty span leaves the digest unchanged and may hold a null pointer, so it is skipped.
    if (state_->ok && !bytes.empty()) {
        state_->ok = EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) == 1;
    }
}

std::optional<Sha256Digest> Sha256::finish() {
    Sha256Digest digest{};
    unsigned int size = 0;
    const bool ok = state_->ok &&
                    EVP_DigestFinal_ex(state_->context.get(), digest.data(), &size) == 1 &&
                    size == digest.size();
    // A finalised context takes no more data without a new init: clearing the flag makes a second
    // finish() return nothing and a later update() do nothing.
    state_->ok = false;
    if (!ok) {
        return std::nullopt;
    }
    return digest;
}
