// SPDX-License-Identifier: MIT
// A fresh directory per test, removed afterwards, with helpers for the files in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text);
Bytes random_bytes(size_t size, uint32_t seed);
Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& data);
// Every path under `root`, relative to it; none when it does not exist.
std::set<std::string> tree_of(const std::filesystem::path& root);

// CRC-32 of the first `length` bytes, one bit at a time straight from the polynomial: the
// expected values of the tests, sharing nothing with the engine under test.
uint32_t reference_crc32(const Bytes& data, size_t length);

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Path of `name` inside the test directory.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string make_file(const std::string& name, const Bytes& data);

    std::filesystem::path dir_;
};
