// SPDX-License-Identifier: MIT
#include "temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>

// Gives each test a directory of its own, created by SetUp and deleted with its contents by
// TearDown, and helpers that put files there or list a directory tree as relative paths.
void TempDirTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bincrc-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // mkdtemp has replaced the trailing X's inside pattern, which now holds the name really
    // created.
    dir_ = pattern;
    // Reachable by an unprivileged child too (tests that drop root).
    chmod(dir_.c_str(), 0755);
}

void TempDirTest::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string TempDirTest::make_file(const std::string& name, const Bytes& data) {
    write_file(dir_ / name, data);
    return path(name);
}

std::set<std::string> tree_of(const std::filesystem::path& root) {
    std::set<std::string> paths;
    if (std::filesystem::exists(root)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            paths.insert(std::filesystem::relative(entry.path(), root).string());
        }
    }
    return paths;
}
