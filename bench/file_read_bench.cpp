// SPDX-License-Identifier: MIT
// How to get a page-cached file's bytes to the CRC engine: read() into one reused 512 KiB
// buffer (what the tool does) against mmap, with and without MAP_POPULATE. Each method runs
// over the same file, interleaved in random order, so they meet the same machine state.
//
// Usage: file_read_bench FILE [benchmark options]
//   e.g. file_read_bench /tmp/in-1g.bin --benchmark_repetitions=10
//        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/crc32_engine.hpp"

namespace {

// A descriptor closed on every path.
struct Descriptor {
    int fd;
    explicit Descriptor(const std::string& name) : fd(open(name.c_str(), O_RDONLY)) {}
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

int64_t file_size(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void read_into_buffer(benchmark::State& state, const std::string& name) {
    constexpr size_t kBufferSize = size_t{512} * 1024;
    constexpr size_t kAlignment = 4096;
    const std::unique_ptr<uint8_t[]> allocation(new uint8_t[kBufferSize + kAlignment]);
    const auto misalignment = reinterpret_cast<uintptr_t>(allocation.get()) % kAlignment;
    uint8_t* const buffer = allocation.get() + (kAlignment - misalignment) % kAlignment;
    int64_t total = 0;
    for (auto _ : state) {
        const Descriptor file(name);
        uint32_t crc = 0;
        ssize_t got = 0;
        while ((got = read(file.fd, buffer, kBufferSize)) > 0) {
            crc = crc32_update(crc, {buffer, static_cast<size_t>(got)});
            total += got;
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(total);
}

void map_file(benchmark::State& state, const std::string& name, int flags) {
    int64_t total = 0;
    for (auto _ : state) {
        const Descriptor file(name);
        const int64_t size = file_size(file.fd);
        void* const mapped =
            mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE | flags, file.fd, 0);
        if (mapped == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            return;
        }
        (void)madvise(mapped, static_cast<size_t>(size), MADV_SEQUENTIAL);
        const uint32_t crc =
            crc32_update(0, {static_cast<const uint8_t*>(mapped), static_cast<size_t>(size)});
        munmap(mapped, static_cast<size_t>(size));
        benchmark::DoNotOptimize(crc);
        total += size;
    }
    state.SetBytesProcessed(total);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE [benchmark options]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    for (benchmark::internal::Benchmark* method :
         {benchmark::RegisterBenchmark("read 512 KiB", read_into_buffer, name),
          benchmark::RegisterBenchmark("mmap", map_file, name, 0),
          benchmark::RegisterBenchmark("mmap MAP_POPULATE", map_file, name, MAP_POPULATE)}) {
        method->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    std::printf("CRC-32 kernel: %s\n", crc32_engine_name());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
