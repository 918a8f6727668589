// SPDX-License-Identifier: MIT
// SHA-256 by OpenSSL's EVP interface, which picks the CPU's SHA instructions where it has them.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/digest.hpp"

struct Sha256::State {
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context;
    bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // The machine's openssl.cnf is not read: the digest of the tool's input must not depend on
    // it, and no run should fail for a broken one.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
        state_->failed = true;
        return;
    }
    state_->context.reset(EVP_MD_CTX_new());
    state_->failed =
        !state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::span<const uint8_t> bytes) {
    if (!state_ || state_->failed || bytes.empty()) {
        return;
    }
    state_->failed = EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1;
}

std::optional<Sha256Digest> Sha256::finish() {
    if (!state_ || state_->failed) {
        return std::nullopt;
    }
    Sha256Digest digest{};
    unsigned int size = 0;
    const bool done =
        EVP_DigestFinal_ex(state_->context.get(), digest.data(), &size) == 1 && size == kSha256Size;
    // Once only: a second call finds the state gone.
    state_.reset();
    if (!done) {
        return std::nullopt;
    }
    return digest;
}
