// SPDX-License-Identifier: MIT
// What ships from the release preset: a hardened tool, a Debian package that lintian finds
// nothing in, and an archive whose fully static tool runs on any Linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kTool = RELEASE_DIR "/bincrc";
constexpr const char* kVerified = "\u2713 VERIFIED: CRC matches! File integrity check passed.\n";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Whether the ELF file carries the x86 marks of code built for indirect branch tracking and
// shadow stacks, which -fcf-protection gives every object it compiles.
bool has_cf_protection_marks(const std::string& file) {
    const ShellResult notes = run_shell("readelf -n " + quoted(file));
    return notes.out.find("x86 feature: IBT, SHSTK") != std::string::npos;
}

// The linker marks a program only if every object in it is marked, the C library's start
// files included. Debian 12's are not, so no program built there is marked (/usr/bin/ls
// neither), whatever flags its own code had.
bool start_files_have_cf_protection_marks() {
    for (const char* file : {"Scrt1.o", "crti.o", "crtn.o"}) {
        const std::string path =
            first_line(run_shell(quoted(CXX_COMPILER_PATH) + " -print-file-name=" + file).out);
        if (!has_cf_protection_marks(path)) {
            return false;
        }
    }
    return true;
}

TEST(ReleaseHardening, HardeningCheckFindsEveryProtection) {
    if (!have_program("hardening-check") || !have_program("readelf")) {
        GTEST_SKIP() << "hardening-check (devscripts) or readelf (binutils) is not installed";
    }
#if defined(__x86_64__) || defined(__i386__)
    const bool cf_protection_checked = start_files_have_cf_protection_marks();
#else
    const bool cf_protection_checked = false;  // -fcf-protection is x86 only
#endif
    const ShellResult check =
        run_shell(std::string("hardening-check ") +
                  (cf_protection_checked ? "" : "--nocfprotection ") + quoted(kTool));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const std::vector<std::string> report = lines_of(check.out);
    ASSERT_GE(report.size(), 7u) << check.out;
    for (size_t i = 1; i < report.size(); ++i) {
        const std::string& line = report[i];
        if (line.starts_with(" Control flow integrity:") && !cf_protection_checked) {
            continue;  // the tool's own objects are checked below
        }
        // Probes are needed only in stack frames above a page; the tool has none, so there
        // is nothing for hardening-check to find (the flag is checked below).
        if (line ==
            " Stack clash protection: unknown, no -fstack-clash-protection instructions "
            "found") {
            continue;
        }
        EXPECT_NE(line.find(": yes"), std::string::npos) << line;
    }
}

TEST(ReleaseHardening, EveryCompileCarriesTheHardeningFlags) {
    std::ifstream commands(RELEASE_DIR "/compile_commands.json");
    ASSERT_TRUE(commands) << "no compile_commands.json in " RELEASE_DIR;
    int compiles = 0;
    for (std::string line; std::getline(commands, line);) {
        if (line.find("\"command\":") == std::string::npos) {
            continue;
        }
        ++compiles;
        for (const char* flag : {"-D_FORTIFY_SOURCE=2", "-fstack-protector-strong",
                                 "-fstack-clash-protection", "-O"}) {
            EXPECT_NE(line.find(flag), std::string::npos) << flag << " missing from " << line;
        }
#if defined(__x86_64__) || defined(__i386__)
        EXPECT_NE(line.find("-fcf-protection"), std::string::npos) << line;
#endif
    }
    EXPECT_GT(compiles, 0);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(ReleaseHardening, EveryObjectOfTheToolIsBuiltForControlFlowProtection) {
    if (!have_program("readelf")) {
        GTEST_SKIP() << "readelf (binutils) is not installed";
    }
    int objects = 0;
    for (const auto& entry : fs::recursive_directory_iterator(RELEASE_DIR "/CMakeFiles")) {
        if (entry.path().extension() == ".o") {
            ++objects;
            EXPECT_TRUE(has_cf_protection_marks(entry.path().string())) << entry.path();
        }
    }
    EXPECT_GT(objects, 0);
}
#endif

// Packages built with cpack from the release build into the test directory.
class ReleasePackageTest : public TempDirTest {
  protected:
    fs::path make_package(const std::string& generator, const std::string& suffix) {
        return cpack_package(CPACK_COMMAND_PATH, RELEASE_DIR, generator, suffix, dir_ / "out");
    }
};

TEST_F(ReleasePackageTest, LintianFindsNothingInTheDebianPackage) {
    if (!have_program("lintian") || !have_program("dpkg-deb")) {
        GTEST_SKIP() << "lintian or dpkg-deb is not installed";
    }
    const fs::path deb = make_package("DEB", ".deb");
    ASSERT_FALSE(deb.empty());
    // Informational and pedantic tags too. (Its stderr only warns about running as root.)
    const ShellResult lintian = run_shell("lintian --info --pedantic " + quoted(deb.string()));
    EXPECT_EQ(lintian.status, 0) << lintian.err;
    EXPECT_EQ(lintian.out, "");

    // The maintainer the release build was configured with.
    const ShellResult maintainer = run_shell("dpkg-deb -f " + quoted(deb.string()) + " Maintainer");
    EXPECT_EQ(maintainer.out, "Release Check <release-check@example.org>\n");
    // The optimised tool carries its own C++ runtime: of the shared libraries only the C one.
    const ShellResult depends = run_shell("dpkg-deb -f " + quoted(deb.string()) + " Depends");
    EXPECT_NE(depends.out.find("libc6"), std::string::npos) << depends.out;
    EXPECT_EQ(depends.out.find("libstdc++"), std::string::npos) << depends.out;
    // libcrypto is linked in too: the C library is the one dependency.
    const std::string only = first_line(depends.out);
    EXPECT_TRUE(only.starts_with("libc6 ") && only.find(',') == std::string::npos) << only;
}

TEST_F(ReleasePackageTest, ArchiveIsAnInstallPrefixWithAStaticToolThatRunsAnywhere) {
    if (!have_program("readelf")) {
        GTEST_SKIP() << "readelf (binutils) is not installed";
    }
    const fs::path archive = make_package("TGZ", ".tar.gz");
    ASSERT_FALSE(archive.empty());
    const std::string arch = first_line(run_shell("uname -m").out);
    const std::string top = "bincrc-" PROJECT_VERSION_TEXT "-linux-" + arch;
    EXPECT_EQ(archive.filename().string(), top + ".tar.gz");

    const ShellResult listing = run_shell("tar -tzf " + quoted(archive.string()));
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::set<std::string> files;
    for (const std::string& entry : lines_of(listing.out)) {
        if (!entry.ends_with("/")) {
            files.insert(entry);
        }
    }
    const std::set<std::string> expected{
        top + "/bin/bincrc",
        top + "/share/man/man1/bincrc.1",
        top + "/share/bash-completion/completions/bincrc",
        top + "/share/doc/bincrc/README.md",
        top + "/share/doc/bincrc/LICENSE",
        top + "/share/bincrc/cmake/bincrcConfig.cmake",
        top + "/share/bincrc/cmake/bincrcConfigVersion.cmake",
    };
    EXPECT_EQ(files, expected);

    const ShellResult unpack =
        run_shell("tar -xzf " + quoted(archive.string()) + " -C " + quoted(dir_.string()));
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const fs::path prefix = dir_ / top;
    EXPECT_EQ(read_file(prefix / "share/man/man1/bincrc.1"),
              read_file(SOURCE_DIR "/docs/bincrc.1"));
    EXPECT_EQ(read_file(prefix / "share/bash-completion/completions/bincrc"),
              read_file(SOURCE_DIR "/docs/bincrc.bash-completion"));
    EXPECT_EQ(read_file(prefix / "share/doc/bincrc/README.md"), read_file(SOURCE_DIR "/README.md"));
    EXPECT_EQ(read_file(prefix / "share/doc/bincrc/LICENSE"), read_file(SOURCE_DIR "/LICENSE"));

    // No dynamic section: nothing for a dynamic loader to do, no C library needed.
    const std::string tool = (prefix / "bin/bincrc").string();
    const ShellResult dynamic = run_shell("readelf -d " + quoted(tool));
    EXPECT_EQ(dynamic.status, 0) << dynamic.err;
    EXPECT_EQ(dynamic.out, "\nThere is no dynamic section in this file.\n");

    // It runs with an empty environment: no PATH, no locale, no LD_ variables.
    const std::string image =
        make_file("image.bin", bytes_of(std::string("123456789\0\0\0\0", 13)));
    const ShellResult write = run_shell("env -i " + quoted(tool) + " -w image.bin", dir_);
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_EQ(read_file(image), bytes_of("123456789\x26\x39\xF4\xCB"));
    const ShellResult check = run_shell("env -i " + quoted(tool) + " -c image.bin", dir_);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(check.out.ends_with(kVerified)) << check.out;
    EXPECT_EQ(check.err, "");
}

// A second opinion on the archive's tool, from file's own reading of the ELF headers.
TEST(ReleaseStaticTool, FileSaysStaticallyLinked) {
    if (!have_program("file")) {
        GTEST_SKIP() << "file is not installed";
    }
    const ShellResult type = run_shell("file -b " + quoted(RELEASE_DIR "/static/bincrc"));
    EXPECT_EQ(type.status, 0) << type.err;
    EXPECT_NE(type.out.find("statically linked"), std::string::npos) << type.out;
}

}  // namespace
