// SPDX-License-Identifier: MIT
// The CRC engine: any 32-bit or 16-bit CRC model over bytes in memory. One interface for every
// implementation: callers never see which kernel runs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/crc32_fold.hpp"
#include "engine/crc_model.hpp"

struct Crc32Kernel;

// A model ready to run: its parameters, the constants derived from them (at compile time for
// the catalogue, here for any other) and the fastest kernel this CPU has for them. The constants
// are 16 KiB, so an engine refers to them rather than holding a copy: a catalogue model's are
// the read-only ones, any other model's are derived once and shared by the engine's copies.
struct CrcEngine {
    CrcModel model;
    const CrcConstants* constants = nullptr;
    const Crc32Kernel* kernel = nullptr;
    std::shared_ptr<const CrcConstants> derived;  // owns `constants` for a model of no catalogue
};

CrcEngine make_crc_engine(const CrcModel& model);

// A CRC in pieces: the register starts at crc_begin, takes the chunks in order, and crc_end
// turns it into the CRC. For a model fed words every chunk but the last must be a multiple of
// 4 bytes long, as the groups of 4 are counted from the start of each chunk.
uint32_t crc_begin(const CrcEngine& engine);
uint32_t crc_update(const CrcEngine& engine, uint32_t state, std::span<const uint8_t> data);
uint32_t crc_end(const CrcEngine& engine, uint32_t state);

// The CRC of one block under `model`.
uint32_t compute_crc(const CrcModel& model, std::span<const uint8_t> data);

// Name of the kernel an engine runs.
const char* crc_kernel_name(const CrcEngine& engine);

// The default model, CRC-32/ISO-HDLC:

// CRC-32 of one block. With len 0 the data is not read and may be null.
uint32_t calculate_crc32(const uint8_t* data, uint32_t len);

// Continues a CRC over the next chunk: crc is the finished CRC-32 of everything before it
// (0 to start), the result the finished CRC-32 including the chunk. Feeding a buffer in any
// number of pieces gives the same value as one call over the whole.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data);

// Name of the kernel that crc32_update dispatches to on this CPU.
const char* crc32_engine_name();
