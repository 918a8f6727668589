// SPDX-License-Identifier: MIT
// Uninstalling what cmake --install put in place (the uninstall target, cmake/Uninstall.cmake):
// the installed files and the directories the install made go; what was there before, and what
// a user put into those directories since, stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "shell.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstalledTool = "bin/bincrc";

std::string cmake() {
    return quoted(CMAKE_COMMAND_PATH);
}

struct UninstallCase {
    std::string name;
    std::string prefix;                     // inside the test directory
    std::vector<std::string> there_before;  // directories made before the install
    // Files a user adds after the install, in directories it made or new ones inside them.
    std::vector<std::string> user_files;
};

void PrintTo(const UninstallCase& c, std::ostream* os) {
    *os << c.name;
}

class Uninstall : public TempDirTest, public ::testing::WithParamInterface<UninstallCase> {
  protected:
    void uninstall() const {
        const ShellResult run =
            run_shell(cmake() + " --build " + quoted(BUILD_DIR) + " --target uninstall");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
};

// Installed with cmake --install, then removed again the way docs/platforms.md says. A directory that
// still holds a user's file stays, with that file; once the user has removed it, the next
// uninstall removes the directory too.
TEST_P(Uninstall, LeavesWhatWasThereBeforeAndWhatTheUserAdded) {
    const UninstallCase& c = GetParam();
    for (const std::string& directory : c.there_before) {
        fs::create_directories(dir_ / directory);
    }
    const std::set<std::string> before = tree_of(dir_);
    const ShellResult install = run_shell(cmake() + " --install " + quoted(BUILD_DIR) +
                                          " --prefix " + quoted(path(c.prefix)));
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    ASSERT_TRUE(fs::exists(dir_ / c.prefix / kInstalledTool));

    std::set<std::string> expected = before;
    std::vector<fs::path> made_by_user;  // deepest first
    for (const std::string& file : c.user_files) {
        for (fs::path p = fs::path(file).parent_path(); !fs::exists(dir_ / p);
             p = p.parent_path()) {
            made_by_user.push_back(dir_ / p);
        }
        fs::create_directories((dir_ / file).parent_path());
        write_file(dir_ / file, bytes_of("the user's own\n"));
        for (fs::path p = file; !p.empty(); p = p.parent_path()) {
            expected.insert(p.string());
        }
    }
    uninstall();
    EXPECT_EQ(tree_of(dir_), expected);
    for (const std::string& file : c.user_files) {
        EXPECT_EQ(read_file(dir_ / file), bytes_of("the user's own\n")) << file;
    }

    for (const std::string& file : c.user_files) {
        fs::remove(dir_ / file);
    }
    for (const fs::path& directory : made_by_user) {
        fs::remove(directory);
    }
    uninstall();
    EXPECT_EQ(tree_of(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Uninstall,
    ::testing::Values(
        UninstallCase{"NewPrefix", "new/prefix", {}, {}},
        // As in /usr/local: bin and share/man there, and kept, empty or not.
        UninstallCase{"ExistingPrefix", "local", {"local/bin", "local/share/man"}, {}},
        UninstallCase{"UserFileInAnInstalledDirectory",
                      "new/prefix",
                      {},
                      {"new/prefix/share/doc/bincrc/notes.txt"}},
        // A directory that holds nothing but a hidden file is not empty.
        UninstallCase{
            "HiddenUserFile", "new/prefix", {}, {"new/prefix/share/bincrc/cmake/.settings"}},
        UninstallCase{"UserDirectoryInAnInstalledOne",
                      "local",
                      {"local/bin"},
                      {"local/share/bash-completion/completions/mine/tool"}}),
    [](const ::testing::TestParamInfo<UninstallCase>& info) { return info.param.name; });

}  // namespace
