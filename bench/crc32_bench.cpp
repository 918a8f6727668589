// SPDX-License-Identifier: MIT
// Throughput of the CRC engine over the same buffers for several CRC models, 32-bit and 16-bit:
// for each model the dispatched entry point, the kernels built into bincrc that handle it, and
// the routines of zlib and Intel ISA-L that compute the same CRC. For each buffer size all of them
// run back to back, so their ratios come from one run on one machine state.
//
// Benchmark names are "<model>/<implementation>/<size>"; bench/engine_table.py turns the JSON
// output into tables.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/crc32_engine.hpp"
#include "engine/crc32_kernels.hpp"

#if defined(BINCRC_BENCH_ZLIB)
#include <zlib.h>
#endif
#if defined(BINCRC_BENCH_ISAL)
#include <dlfcn.h>
#include <isa-l/crc.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#endif

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
// The sizes quoted in the documentation, and two short ones to show the start-up cost.
constexpr std::array<size_t, 7> kSizes = {64, 256, kKiB, 4 * kKiB, 64 * kKiB, kMiB, 64 * kMiB};

// One pseudo-random buffer, aligned to a cache line; every size uses its start.
const uint8_t* buffer() {
    static const std::vector<uint8_t> storage = [] {
        std::vector<uint8_t> bytes(kSizes.back() + 64);
        std::mt19937_64 rng(2024);
        for (auto& byte : bytes) {
            byte = static_cast<uint8_t>(rng());
        }
        return bytes;
    }();
    const auto address = reinterpret_cast<uintptr_t>(storage.data());
    return storage.data() + ((64 - address % 64) % 64);
}

// A routine of another library, wrapped to run on the model's raw register: the value
// crc_begin gives in, the value crc_end takes out. Then every row of a model computes the same
// function and can be checked against the engine.
using RegisterFunction = uint32_t (*)(uint32_t state, const uint8_t* data, size_t len);

struct Peer {
    const char* name;
    RegisterFunction crc;
};

#if defined(BINCRC_BENCH_ZLIB)
uint32_t zlib_crc32(uint32_t state, const uint8_t* data, size_t len) {
    // zlib takes and returns the finished CRC-32, the inverted register.
    return ~static_cast<uint32_t>(crc32(~state, data, static_cast<uInt>(len)));
}
#endif

#if defined(BINCRC_BENCH_ISAL)
#if defined(__x86_64__)
__attribute__((target("avx"))) void clear_upper_state() {
    _mm256_zeroupper();
}

const bool kHaveAvx = __builtin_cpu_supports("avx") != 0;
const bool kHavePclmul = __builtin_cpu_supports("pclmul") != 0;
#else
void clear_upper_state() {}

const bool kHaveAvx = false;
const bool kHavePclmul = false;
#endif

// ISA-L's AVX-512 routines return with the upper register state dirty, which halves the speed
// of SSE code run after them in the same process (measured here on the 128-bit kernel); clear
// it as compiled AVX code does on return.
uint32_t after_isal(uint32_t result) {
    if (kHaveAvx) {
        clear_upper_state();
    }
    return result;
}

// crc32_gzip_refl (reflected, CRC-32/ISO-HDLC) and crc32_ieee (normal bit order, CRC-32/BZIP2)
// invert the register on entry and on return: called with the inverted register, their result
// inverted is the register again. For CRC-32/MPEG-2, which is CRC-32/BZIP2 without the final
// XOR, that is the same work as for BZIP2.
using IsalCrc = uint32_t (*)(uint32_t init, const unsigned char* data, uint64_t len);

IsalCrc isal_gzip_refl = crc32_gzip_refl;
IsalCrc isal_ieee = crc32_ieee;
// ISA-L's 128-bit PCLMULQDQ versions, the like of bincrc's pclmulqdq kernel. Not in its header,
// so looked up by name at start-up; their rows are left out where a build of ISA-L lacks them.
IsalCrc isal_gzip_refl_by8 = nullptr;
IsalCrc isal_ieee_by4 = nullptr;

template <const IsalCrc* Routine>
uint32_t isal_inverting(uint32_t state, const uint8_t* data, size_t len) {
    return ~after_isal((*Routine)(~state, data, len));
}

// crc32_iscsi works on the register itself: no inversion on entry or return.
uint32_t isal_iscsi(uint32_t state, const uint8_t* data, size_t len) {
    // It takes a non-const pointer but only reads; the lengths here fit in an int.
    return after_isal(crc32_iscsi(const_cast<uint8_t*>(data), static_cast<int>(len), state));
}

// crc16_t10dif: CRC-16/T10-DIF, a normal-order CRC-16 like XMODEM with another polynomial,
// kept in the register's upper half as the engine keeps a CRC-16.
uint32_t isal_t10dif(uint32_t state, const uint8_t* data, size_t len) {
    const uint16_t crc = crc16_t10dif(static_cast<uint16_t>(state >> 16), data, len);
    return after_isal(static_cast<uint32_t>(crc) << 16);
}

IsalCrc look_up(const char* symbol) {
    return kHavePclmul ? reinterpret_cast<IsalCrc>(dlsym(RTLD_DEFAULT, symbol)) : nullptr;
}
#endif

// One CRC model under test and the routines of other libraries that compute it.
struct BenchModel {
    const char* label;  // the first part of its benchmark names
    CrcModel model;
    bool every_kernel;  // also time the table kernels (only for the default model)
    std::vector<Peer> peers;
    CrcEngine engine{};
};

// The same polynomial in both bit orders, in no catalogue entry: constants derived at start-up.
constexpr uint32_t kCustomPoly = 0x973AFB51U;

std::vector<BenchModel> bench_models() {
    auto catalogue = [](const char* name) { return find_crc_model(name)->model; };
    std::vector<BenchModel> models = {
        {"ISO-HDLC", kDefaultCrcModel, true, {}},
        {"ISCSI", catalogue("CRC-32/ISCSI"), false, {}},
        {"MPEG-2", catalogue("CRC-32/MPEG-2"), false, {}},
        {"STM32", catalogue("STM32"), false, {}},
        {"custom-normal", {kCustomPoly, 0, false, false, 0, false}, false, {}},
        {"custom-reflected", {kCustomPoly, 0, true, true, 0, false}, false, {}},
        // CRC-16s in the 32-bit register of their polynomial times x^16, one per bit order.
        {"XMODEM", catalogue("CRC-16/XMODEM"), false, {}},
        {"KERMIT", catalogue("CRC-16/KERMIT"), false, {}},
        // The normal-order CRC-16 that ISA-L has.
        {"T10-DIF", catalogue("CRC-16/T10-DIF"), false, {}},
    };
#if defined(BINCRC_BENCH_ZLIB)
    models[0].peers.push_back({"zlib/crc32", zlib_crc32});
#endif
#if defined(BINCRC_BENCH_ISAL)
    isal_gzip_refl_by8 = look_up("crc32_gzip_refl_by8");
    isal_ieee_by4 = look_up("crc32_ieee_by4");
    models[0].peers.push_back({"isal/crc32_gzip_refl", isal_inverting<&isal_gzip_refl>});
    if (isal_gzip_refl_by8 != nullptr) {
        models[0].peers.push_back(
            {"isal/crc32_gzip_refl_by8", isal_inverting<&isal_gzip_refl_by8>});
    }
    models[1].peers.push_back({"isal/crc32_iscsi", isal_iscsi});
    models[2].peers.push_back({"isal/crc32_ieee", isal_inverting<&isal_ieee>});
    if (isal_ieee_by4 != nullptr) {
        models[2].peers.push_back({"isal/crc32_ieee_by4", isal_inverting<&isal_ieee_by4>});
    }
    models[8].peers.push_back({"isal/crc16_t10dif", isal_t10dif});
#endif
    for (BenchModel& entry : models) {
        entry.engine = make_crc_engine(entry.model);
    }
    return models;
}

// One timed row: a kernel called directly with the model's constants, the engine's own entry
// point (the kernel it dispatches to), or another library's routine.
struct Row {
    std::string name;  // "<model>/<implementation>"
    const CrcEngine* engine;
    CrcKernelFunction kernel = nullptr;
    RegisterFunction peer = nullptr;
};

uint32_t run(const Row& row, uint32_t state, const uint8_t* data, size_t len) {
    if (row.kernel != nullptr) {
        return row.kernel(*row.engine->constants, state, data, len);
    }
    if (row.peer != nullptr) {
        return row.peer(state, data, len);
    }
    return crc_update(*row.engine, state, {data, len});
}

bool table_kernel(const Crc32Kernel& kernel) {
    return kernel.update == crc_kernel_bytewise || kernel.update == crc_kernel_slice16;
}

std::vector<Row> rows_of(const BenchModel& entry) {
    const std::string prefix = std::string(entry.label) + "/";
    std::vector<Row> rows;
    for (const Crc32Kernel& kernel : crc32_kernels()) {
        if (!entry.every_kernel && table_kernel(kernel)) {
            continue;  // same tables and steps for every model: timed for the default only
        }
        if (!kernel.supported()) {
            std::printf("skipped %sbincrc/%s: not supported by this CPU\n", prefix.c_str(),
                        kernel.name);
        } else if (kernel.handles(*entry.engine.constants)) {
            rows.push_back({prefix + "bincrc/" + kernel.name, &entry.engine, kernel.update});
        }
    }
    rows.push_back({prefix + "bincrc/dispatched", &entry.engine});
    for (const Peer& peer : entry.peers) {
        rows.push_back({prefix + peer.name, &entry.engine, nullptr, peer.crc});
    }
    return rows;
}

void measure(benchmark::State& state, const Row* row, size_t size) {
    const uint8_t* data = buffer();
    uint32_t value = 0;
    for (auto _ : state) {
        value = run(*row, value, data, size);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    // Decimal gigabytes per second, the unit the documentation quotes.
    state.counters["GB"] = benchmark::Counter(static_cast<double>(size) / 1e9,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// Every row must give the engine's CRC of the model before its speed means anything: checked
// once at start-up on a short buffer, one whose length is no multiple of 4, and the largest.
bool all_agree(const BenchModel& entry, const std::vector<Row>& rows) {
    const uint8_t* data = buffer();
    bool agree = true;
    for (size_t size : {size_t{1000}, size_t{4093}, kSizes.back()}) {
        const uint32_t expected = compute_crc(entry.model, {data, size});
        for (const Row& row : rows) {
            const uint32_t got =
                crc_end(entry.engine, run(row, crc_begin(entry.engine), data, size));
            if (got != expected) {
                std::fprintf(stderr, "%s gives %08X on %zu bytes, the engine %08X\n",
                             row.name.c_str(), got, size, expected);
                agree = false;
            }
        }
    }
    return agree;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Both live until the end of main: the registered benchmarks point into them.
    const std::vector<BenchModel> models = bench_models();
    std::vector<std::vector<Row>> rows;
    bool agree = true;
    for (const BenchModel& entry : models) {
        rows.push_back(rows_of(entry));
        agree = all_agree(entry, rows.back()) && agree;
        std::printf("dispatched kernel, %s: %s\n", entry.label, crc_kernel_name(entry.engine));
    }
    if (!agree) {
        return 1;
    }
    for (size_t size : kSizes) {
        for (const std::vector<Row>& model_rows : rows) {
            for (const Row& row : model_rows) {
                const std::string name = row.name + "/" + std::to_string(size);
                benchmark::RegisterBenchmark(name.c_str(), measure, &row, size);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
