// SPDX-License-Identifier: MIT
// Installation into a staging directory and the Debian package built by CPack; uninstalling
// is in uninstall_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Where `cmake --install` and the package put each file, relative to the prefix.
constexpr const char* kInstalledTool = "bin/bincrc";
constexpr const char* kInstalledManPage = "share/man/man1/bincrc.1";
constexpr const char* kInstalledCompletion = "share/bash-completion/completions/bincrc";
constexpr const char* kInstalledPackageDir = "share/bincrc/cmake";

const Bytes kDigitsWithTrailer = bytes_of(std::string("123456789\0\0\0\0", 13));

std::string cmake() {
    return quoted(CMAKE_COMMAND_PATH);
}

class InstallTest : public TempDirTest {};

TEST_F(InstallTest, StagingDirectoryGetsToolManPageAndCompletion) {
    const ShellResult install =
        run_shell("DESTDIR=" + quoted(path("stage")) + " " + cmake() + " --install " +
                  quoted(BUILD_DIR) + " --prefix /usr/local");
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const fs::path prefix = dir_ / "stage/usr/local";
    EXPECT_EQ(read_file(prefix / kInstalledManPage), read_file(SOURCE_DIR "/docs/bincrc.1"));
    EXPECT_EQ(read_file(prefix / kInstalledCompletion),
              read_file(SOURCE_DIR "/docs/bincrc.bash-completion"));

    // The installed copy is a working tool: stamp an image, then check it.
    const std::string tool = quoted((prefix / kInstalledTool).string());
    const std::string image = make_file("image.bin", kDigitsWithTrailer);
    const ShellResult write = run_shell(tool + " -w " + quoted(image));
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    const ShellResult check = run_shell(tool + " -c " + quoted(image));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("Stored CRC     : 0xCBF43926 (3421780262)"), std::string::npos);
}

// Builds the .deb from the test build into the test directory.
class DebianPackageTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!have_program("dpkg-deb")) {
            GTEST_SKIP() << "dpkg-deb is not installed";
        }
        const ShellResult cpack =
            run_shell(quoted(CPACK_COMMAND_PATH) + " -G DEB --config " +
                      quoted(BUILD_DIR "/CPackConfig.cmake") + " -B " + quoted(path("out")));
        ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
        for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
            if (entry.path().extension() == ".deb") {
                deb_ = entry.path();
            }
        }
        ASSERT_FALSE(deb_.empty()) << cpack.out;
    }

    // The named control field of the package, without its trailing line break.
    std::string field(const std::string& name) const {
        std::string value = run_shell("dpkg-deb -f " + quoted(deb_.string()) + " " + name).out;
        while (!value.empty() && value.back() == '\n') {
            value.pop_back();
        }
        return value;
    }

    fs::path deb_;
};

TEST_F(DebianPackageTest, NamedAfterPackageVersionAndArchitecture) {
    const std::string arch = run_shell("dpkg --print-architecture").out;
    EXPECT_EQ(deb_.filename().string(),
              "bincrc_" PROJECT_VERSION_TEXT "_" + arch.substr(0, arch.find('\n')) + ".deb");
    EXPECT_EQ(field("Package"), "bincrc");
    EXPECT_EQ(field("Version"), PROJECT_VERSION_TEXT);
    EXPECT_EQ(field("Section"), "utils");
    EXPECT_NE(field("Maintainer").find('<'), std::string::npos);
    EXPECT_NE(field("Description").find("CRC-32"), std::string::npos);
    EXPECT_EQ(field("Suggests"), "bash-completion");
}

TEST_F(DebianPackageTest, HoldsToolCompressedManPageCompletionAndCMakePackage) {
    const ShellResult listing = run_shell("dpkg-deb -c " + quoted(deb_.string()));
    ASSERT_EQ(listing.status, 0) << listing.err;
    for (const std::string& file :
         {std::string("./usr/") + kInstalledTool, std::string("./usr/") + kInstalledManPage + ".gz",
          std::string("./usr/") + kInstalledCompletion,
          std::string("./usr/") + kInstalledPackageDir + "/bincrcConfig.cmake",
          std::string("./usr/") + kInstalledPackageDir + "/bincrcConfigVersion.cmake"}) {
        EXPECT_NE(listing.out.find(" " + file + "\n"), std::string::npos)
            << file << " missing from\n"
            << listing.out;
    }

    // Unpacked, the files are the ones of the source tree, and the stripped tool still works.
    const ShellResult unpack =
        run_shell("dpkg-deb -x " + quoted(deb_.string()) + " " + quoted(path("root")));
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const ShellResult page =
        run_shell("gzip -dc " + quoted(path("root/usr/share/man/man1/bincrc.1.gz")));
    EXPECT_EQ(bytes_of(page.out), read_file(SOURCE_DIR "/docs/bincrc.1"));
    EXPECT_EQ(read_file(dir_ / "root/usr" / kInstalledCompletion),
              read_file(SOURCE_DIR "/docs/bincrc.bash-completion"));
    const std::string image = make_file("image.bin", kDigitsWithTrailer);
    const ShellResult write =
        run_shell(quoted(path("root/usr/bin/bincrc")) + " -w " + quoted(image));
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_EQ(read_file(image), bytes_of("123456789\x26\x39\xF4\xCB"));
}

// A licence text as a paragraph of a machine-readable copyright file: each line indented by
// one space, empty lines as " .".
std::string as_copyright_paragraph(const std::string& name, const std::string& licence_file) {
    const Bytes licence = read_file(licence_file);
    std::string text(licence.begin(), licence.end());
    // The paragraph holds the permission notice, after the title and copyright lines.
    text = text.substr(text.find("Permission"));
    std::string paragraph = "License: " + name + "\n";
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        paragraph += line.empty() ? " .\n" : " " + line + "\n";
        start = end + 1;
    }
    return paragraph;
}

TEST_F(DebianPackageTest, CarriesMachineReadableCopyrightAndTheChangelogOfThisVersion) {
    const ShellResult unpack =
        run_shell("dpkg-deb -x " + quoted(deb_.string()) + " " + quoted(path("root")));
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const Bytes copyright_bytes = read_file(dir_ / "root/usr/share/doc/bincrc/copyright");
    const std::string copyright(copyright_bytes.begin(), copyright_bytes.end());
    EXPECT_TRUE(copyright.starts_with(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    // The licence texts are those of the tree, word for word.
    EXPECT_NE(copyright.find(as_copyright_paragraph("MIT", SOURCE_DIR "/LICENSE")),
              std::string::npos);
    EXPECT_NE(
        copyright.find(as_copyright_paragraph("MIT-0", SOURCE_DIR "/examples/target/LICENSE")),
        std::string::npos);

    // A native package's changelog, gzipped, its newest entry for the version packaged.
    const ShellResult changelog =
        run_shell("gzip -dc " + quoted(path("root/usr/share/doc/bincrc/changelog.gz")));
    ASSERT_EQ(changelog.status, 0) << changelog.err;
    EXPECT_EQ(bytes_of(changelog.out), read_file(SOURCE_DIR "/docs/changelog"));
    EXPECT_TRUE(changelog.out.starts_with("bincrc (" PROJECT_VERSION_TEXT ") "))
        << "docs/changelog has no entry for " PROJECT_VERSION_TEXT;
}

TEST_F(DebianPackageTest, DependsOnTheSharedLibrariesTheToolLinks) {
    if (!have_program("dpkg-shlibdeps")) {
        GTEST_SKIP() << "dpkg-shlibdeps (dpkg-dev) is not installed";
    }
    const std::string depends = field("Depends");
    // This sanitizer build links the C++ runtime and libcrypto as shared libraries, as no other
    // build does (ReleasePackageTest checks the optimised build's package for the opposite).
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libstdc++6"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libssl3"), std::string::npos) << depends;
}

// The archive is made from a build with the static tool only (the release preset's default):
// a build without it says so instead of packing a tool that needs shared libraries.
TEST_F(InstallTest, ArchiveOfABuildWithoutTheStaticToolIsRefused) {
    const ShellResult cpack =
        run_shell(quoted(CPACK_COMMAND_PATH) + " -G TGZ --config " +
                  quoted(BUILD_DIR "/CPackConfig.cmake") + " -B " + quoted(path("out")));
    EXPECT_NE(cpack.status, 0);
    EXPECT_NE((cpack.out + cpack.err).find("-DBINCRC_STATIC_TOOL=ON"), std::string::npos)
        << cpack.out << cpack.err;
    if (fs::exists(dir_ / "out")) {
        for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
            EXPECT_FALSE(entry.path().string().ends_with(".tar.gz")) << entry.path();
        }
    }
}

// The shared libraries an ELF file needs, as readelf -d names them.
std::set<std::string> needed_libraries(const fs::path& file) {
    const ShellResult dynamic = run_shell("readelf -d " + quoted(file.string()));
    EXPECT_EQ(dynamic.status, 0) << dynamic.err;
    std::set<std::string> libraries;
    const std::string marker = "Shared library: [";
    for (size_t at = dynamic.out.find(marker); at != std::string::npos;
         at = dynamic.out.find(marker, at)) {
        at += marker.size();
        libraries.insert(dynamic.out.substr(at, dynamic.out.find(']', at) - at));
    }
    return libraries;
}

// Whatever configuration a packager builds in (Debian's tools use None, others RelWithDebInfo),
// the installed tool carries its own C++ runtime and loads only the C library.
class PackagerBuildType : public TempDirTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PackagerBuildType, InstalledToolNeedsOnlyTheCLibrary) {
    if (!have_program("readelf")) {
        GTEST_SKIP() << "readelf (binutils) is not installed";
    }
    std::string configure = cmake() + " -S " + quoted(SOURCE_DIR) + " -B " + quoted(path("build")) +
                            " -G " + quoted(GENERATOR_NAME) + " -DCMAKE_BUILD_TYPE=" + GetParam() +
                            " -DBUILD_TESTING=OFF -DBINCRC_STATIC_TOOL=OFF";
    if (std::string(MAKE_PROGRAM_PATH).size() > 0) {
        configure += " -DCMAKE_MAKE_PROGRAM=" + quoted(MAKE_PROGRAM_PATH);
    }
    // A build of the packager's own, without this test build's sanitizer flags.
    const ShellResult configured = run_shell("env -u CXXFLAGS -u LDFLAGS " + configure);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const ShellResult built =
        run_shell(cmake() + " --build " + quoted(path("build")) + " --target bincrc -j 2");
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const ShellResult installed =
        run_shell(cmake() + " --install " + quoted(path("build")) + " --component tool --prefix " +
                  quoted(path("installed")));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

    const std::set<std::string> needed = needed_libraries(dir_ / "installed" / kInstalledTool);
    EXPECT_TRUE(needed.contains("libc.so.6"));
    for (const std::string& library : needed) {
        // The C library and the dynamic loader, which the C library's thread-local storage needs.
        EXPECT_TRUE(library == "libc.so.6" || library.starts_with("ld-linux")) << library;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PackagerBuildType,
                         ::testing::Values(std::string("RelWithDebInfo"), std::string("None")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
