// SPDX-License-Identifier: MIT
#include "engine/crc32_engine.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "engine/crc32_kernels.hpp"

namespace {

bool always_supported() {
    return true;
}

bool every_model(const CrcConstants& /*k*/) {
    return true;
}

// Slowest first: the dispatcher takes the last one the CPU supports for the model.
constexpr Crc32Kernel kKernels[] = {
    {"bytewise", crc_kernel_bytewise, always_supported, every_model},
    {"slicing-by-16", crc_kernel_slice16, always_supported, every_model},
#if defined(BINCRC_X86_KERNELS)
    {"pclmulqdq", crc_kernel_pclmul, crc32_pclmul_supported, every_model},
#if !defined(BINCRC_NO_VPCLMUL)
    {"vpclmulqdq-avx512", crc_kernel_vpclmul, crc32_vpclmul_supported, every_model},
#endif
#endif
#if defined(BINCRC_ARM64_KERNELS)
#if !defined(BINCRC_NO_ARM64_CRC)
    {"armv8-crc32", crc_kernel_arm64_crc, crc32_arm64_crc_supported, crc32_arm64_crc_handles},
#endif
#if !defined(BINCRC_NO_PMULL)
    {"pmull", crc_kernel_pmull, crc32_pmull_supported, every_model},
#endif
#endif
};

// What the constants depend on: the register's polynomial, its bit order and the word order.
// Many catalogue models share these (the CRC-16 ones most of all), so each distinct family's
// constants, 16 KiB, are derived and stored once.
struct ConstantsFamily {
    uint32_t poly = 0;
    bool reflected = false;
    bool word_input = false;

    friend constexpr bool operator==(const ConstantsFamily&, const ConstantsFamily&) = default;
};

constexpr ConstantsFamily family_of(const CrcModel& model) {
    return {crc_register_poly(model), model.refin, model.word_input};
}

constexpr bool first_of_its_family(const NamedCrcModel* entry) {
    return std::none_of(kCrcCatalogue.begin(), entry, [&](const NamedCrcModel& earlier) {
        return family_of(earlier.model) == family_of(entry->model);
    });
}

constexpr size_t kFamilyCount = static_cast<size_t>(
    std::count_if(kCrcCatalogue.begin(), kCrcCatalogue.end(),
                  [](const NamedCrcModel& entry) { return first_of_its_family(&entry); }));

// The distinct families of the catalogue, in the order of their first model.
constexpr std::array<ConstantsFamily, kFamilyCount> kFamilies = [] {
    std::array<ConstantsFamily, kFamilyCount> families{};
    auto* next = families.begin();
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        if (first_of_its_family(&entry)) {
            *next++ = family_of(entry.model);
        }
    }
    return families;
}();

// The constants of each family, derived at compile time: one constant per family, so that
// each stays within the compilers' limits on a constant evaluation.
template <size_t Index>
constexpr CrcConstants kFamilyConstants = crc32_fold::derive_constants(kFamilies[Index].poly,
                                                                       kFamilies[Index].reflected,
                                                                       kFamilies[Index].word_input);

template <size_t... Index>
constexpr std::array<const CrcConstants*, sizeof...(Index)> family_constants(
    std::index_sequence<Index...> /*indices*/) {
    return {&kFamilyConstants<Index>...};
}

constexpr std::array<const CrcConstants*, kFamilyCount> kCatalogue =
    family_constants(std::make_index_sequence<kFamilyCount>());

uint32_t reflect32(uint32_t value) {
    return static_cast<uint32_t>(crc32_fold::reflect<32>(value));
}

// The constants of a model of no catalogue, derived at run time. A function of its own, never
// inlined: its frame (the constants and the powers of x, some 25 KiB) is then set up, and its
// stack pages touched, only for such a model, not on every start.
[[gnu::noinline]] std::shared_ptr<const CrcConstants> derive_shared_constants(
    const CrcModel& model) {
    return std::make_shared<const CrcConstants>(
        crc32_fold::derive_constants(crc_register_poly(model), model.refin, model.word_input));
}

// The engine of the default model, built once on first use.
const CrcEngine& default_engine() {
    static const CrcEngine engine = make_crc_engine(kDefaultCrcModel);
    return engine;
}

}  // namespace

std::span<const Crc32Kernel> crc32_kernels() {
    return kKernels;
}

const Crc32Kernel& select_crc_kernel(const CrcConstants& k) {
    const Crc32Kernel* best = &kKernels[0];
    for (const Crc32Kernel& candidate : kKernels) {
        if (candidate.supported() && candidate.handles(k)) {
            best = &candidate;
        }
    }
    return *best;
}

CrcEngine make_crc_engine(const CrcModel& model) {
    CrcEngine engine{model, nullptr, nullptr, nullptr};
    // Models of the catalogue's families share its constants.
    const ConstantsFamily family = family_of(model);
    const auto* same =
        std::find_if(kCatalogue.begin(), kCatalogue.end(), [&](const CrcConstants* k) {
            return ConstantsFamily{k->poly, k->reflected, k->word_input} == family;
        });
    if (same != kCatalogue.end()) {
        engine.constants = *same;
    } else {
        engine.derived = derive_shared_constants(model);
        engine.constants = engine.derived.get();
    }
    engine.kernel = &select_crc_kernel(*engine.constants);
    return engine;
}

// A CRC-16 runs in a 32-bit register with the polynomial times x^16 (see crc_register_poly):
// its register is the top half, or the bottom half when reflected, and the other half stays 0.
uint32_t crc_begin(const CrcEngine& engine) {
    const CrcModel& m = engine.model;
    const uint32_t init = m.width == 16 ? m.init << 16 : m.init;
    return m.refin ? reflect32(init) : init;
}

uint32_t crc_update(const CrcEngine& engine, uint32_t state, std::span<const uint8_t> data) {
    if (data.empty()) {
        return state;
    }
    return engine.kernel->update(*engine.constants, state, data.data(), data.size());
}

uint32_t crc_end(const CrcEngine& engine, uint32_t state) {
    // The register is reflected exactly when the input is; the output may want the other order.
    const CrcModel& m = engine.model;
    const bool flip = m.refin != m.refout;
    uint32_t crc = flip ? reflect32(state) : state;
    if (m.width == 16) {
        // After the flip the CRC-16 is in the bottom half exactly when the output is reflected.
        crc = m.refout ? crc & 0xFFFFU : crc >> 16;
    }
    return crc ^ m.xorout;
}

uint32_t compute_crc(const CrcModel& model, std::span<const uint8_t> data) {
    const CrcEngine engine = make_crc_engine(model);
    return crc_end(engine, crc_update(engine, crc_begin(engine), data));
}

const char* crc_kernel_name(const CrcEngine& engine) {
    return engine.kernel->name;
}

const char* crc32_engine_name() {
    return crc_kernel_name(default_engine());
}

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data) {
    // The finished CRC-32 is the register inverted, so the register is its inverse.
    return ~crc_update(default_engine(), ~crc, data);
}

uint32_t calculate_crc32(const uint8_t* data, uint32_t len) {
    if (len == 0) {
        return 0;
    }
    return crc32_update(0, std::span<const uint8_t>(data, len));
}
