// SPDX-License-Identifier: MIT
// The build integration examples in examples/, run end to end on a small host program.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_binary.hpp"
#include "shell.hpp"
#include "stamped_elf.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// The examples stamp with FILL 0x00: the host linker pads between sections with zeros.
StampedElf example_files(const fs::path& dir) {
    return {dir / "firmware.elf", dir / "firmware.bin", dir / "firmware.hex", "", 0x00};
}

class BuildExampleTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char* tool : {"objcopy", "cc"}) {
            if (!have_program(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        fs::create_directories(dir_ / "scratch");
        fs::copy(SOURCE_DIR "/examples", dir_ / "examples", fs::copy_options::recursive);
    }

    void expect_stamped_example(const fs::path& dir) {
        expect_stamped_elf(bincrc_path(), example_files(dir), dir_ / "scratch");
    }
};

// Configures the CMake example, copied to `source`, in `build` with the CMake package of this
// build tree and `objcopy` as CMAKE_OBJCOPY; returns how the configure ended.
ShellResult configure_cmake_example(const std::string& source, const std::string& build,
                                    const std::string& objcopy) {
    std::string configure = quoted(CMAKE_COMMAND_PATH) + " -S " + quoted(source) + " -B " +
                            quoted(build) + " -G " + quoted(GENERATOR_NAME) +
                            " -Dbincrc_DIR=" + quoted(BUILD_DIR) +
                            " -DCMAKE_OBJCOPY=" + quoted(objcopy);
    if (std::string(MAKE_PROGRAM_PATH).size() > 0) {
        configure += " -DCMAKE_MAKE_PROGRAM=" + quoted(MAKE_PROGRAM_PATH);
    }
    // A plain host build: none of this test build's sanitizer flags.
    return run_shell("env -u CFLAGS -u LDFLAGS " + configure);
}

// Each link is stamped: the relinked ELF file holds the linker's 0xFFFFFFFF again until the
// step runs, and BIN and HEX files of the earlier link would not be its image.
TEST_F(BuildExampleTest, CmakePackageStampsTheElfOnEveryLink) {
    const std::string source = path("examples");
    const std::string build = path("build");
    const ShellResult configured = configure_cmake_example(source, build, "objcopy");
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const std::string build_command = quoted(CMAKE_COMMAND_PATH) + " --build " + quoted(build);
    const ShellResult built = run_shell(build_command);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    expect_stamped_example(build);

    // The program changes, so the new image and its trailer do too.
    const Bytes first_elf = read_file(fs::path(build) / "firmware.elf");
    const fs::path program = fs::path(source) / "firmware.c";
    const Bytes text = read_file(program);
    std::string changed(text.begin(), text.end());
    changed.replace(changed.find("1.0"), 3, "2.0");
    write_file(program, bytes_of(changed));
    const ShellResult relinked = run_shell(build_command);
    ASSERT_EQ(relinked.status, 0) << relinked.out << relinked.err;
    EXPECT_NE(read_file(fs::path(build) / "firmware.elf"), first_elf) << "not linked again";
    expect_stamped_example(build);
}

// A project that stamps every field of a layout file with bincrc_add_trailer's LAYOUT: a version
// from SET in a variable of the program, its SHA-256 in another, and a CRC over the whole image
// in the trailer that the examples' linker script reserves.
constexpr const char* kLayoutProject = R"(# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
project(layout_example LANGUAGES C)
find_package(bincrc REQUIRED)
add_executable(firmware firmware.c)
target_link_options(firmware PRIVATE "-T${CMAKE_CURRENT_SOURCE_DIR}/firmware.ld")
bincrc_add_trailer(firmware ELF FILL 0x00 BIN firmware.bin LAYOUT image.toml SET version=5)
)";

constexpr const char* kLayoutProgram = R"(/* SPDX-License-Identifier: MIT */
#include <stdio.h>

const unsigned short image_version = 0xFFFF;
const unsigned char image_sha[32] = {0xFF};

int main(void) {
    printf("version %u, digest %02x\n", (unsigned)image_version, (unsigned)image_sha[0]);
    return 0;
}
)";

// The layout with the CRC model `crc`: the version, a SHA-256 of it, and the CRC over both.
std::string layout_with(const std::string& crc) {
    return "format = \"elf\"\n\n[[field]]\nname = \"version\"\nat = \"image_version\"\n"
           "value = 0\nwidth = 2\n\n[[field]]\nname = \"version_sha\"\nat = \"image_sha\"\n"
           "range = \"image_version+2\"\ndigest = \"sha256\"\n\n[[field]]\nname = \"image_crc\"\n"
           "crc = \"" +
           crc + "\"\n";
}

// Every field stamped after the link, SET's number among them; a change of the layout file
// links and stamps again.
TEST_F(BuildExampleTest, CmakePackageStampsEveryFieldOfALayout) {
    const fs::path source = dir_ / "layout-project";
    fs::create_directories(source);
    write_file(source / "CMakeLists.txt", bytes_of(kLayoutProject));
    write_file(source / "firmware.c", bytes_of(kLayoutProgram));
    fs::copy_file(SOURCE_DIR "/examples/firmware.ld", source / "firmware.ld");
    write_file(source / "image.toml", bytes_of(layout_with("crc32")));
    const std::string build = path("build");
    ASSERT_EQ(configure_cmake_example(source.string(), build, "objcopy").status, 0);
    const std::string build_command = quoted(CMAKE_COMMAND_PATH) + " --build " + quoted(build);
    const ShellResult built = run_shell(build_command);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const std::string elf = build + "/firmware";
    const auto check = [&](const std::string& layout, const std::string& image) {
        return run_bincrc({"-c", "--format", "elf", "--fill", "0", "--layout", layout, "--set",
                           "version=5", image});
    };
    const std::string layout = (source / "image.toml").string();
    const RunResult stamped = check(layout, elf);
    EXPECT_EQ(stamped.status, 0) << stamped;
    EXPECT_TRUE(stamped.out.ends_with(
        "\u2713 VERIFIED: every field matches! File integrity check passed.\n"))
        << stamped;
    // The BIN file made of the stamped ELF file holds the same fields: its CRC, the image's
    // last 4 bytes, over the rest.
    const RunResult bin = run_bincrc({"-c", build + "/firmware.bin"});
    EXPECT_EQ(bin.status, 0) << bin;

    // Another model in the layout: the next build stamps with it, nothing else changed.
    write_file(source / "image.toml", bytes_of(layout_with("crc32c")));
    const ShellResult rebuilt = run_shell(build_command);
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
    const RunResult restamped = check(layout, elf);
    EXPECT_EQ(restamped.status, 0) << restamped;
    EXPECT_EQ(run_bincrc({"-c", "--crc", "crc32c", build + "/firmware.bin"}).status, 0);
}

// An objcopy that fails at once, and one that fails after writing its output: the ELF file was
// stamped, but its BIN or HEX file is not made.
const std::vector<std::string> kFailingObjcopies = {
    "#!/bin/sh\nexit 1\n",
    "#!/bin/sh\nobjcopy \"$@\"\nexit 1\n",
};

TEST_F(BuildExampleTest, FailedCmakeStepLeavesNothingAndTheNextBuildMakesIt) {
    const std::string source = path("examples");
    const std::string build = path("build");
    const std::string build_command = quoted(CMAKE_COMMAND_PATH) + " --build " + quoted(build);
    const StampedElf files = example_files(build);
    const std::string failing_objcopy = path("failing-objcopy");

    for (const std::string& script : kFailingObjcopies) {
        SCOPED_TRACE(script);
        // The files of an earlier link are gone too, not left looking current.
        ASSERT_EQ(configure_cmake_example(source, build, "objcopy").status, 0);
        ASSERT_EQ(run_shell(build_command).status, 0);
        ASSERT_TRUE(fs::exists(files.elf));
        write_file(failing_objcopy, bytes_of(script));
        fs::permissions(failing_objcopy, fs::perms::owner_all);
        ASSERT_EQ(configure_cmake_example(source, build, failing_objcopy).status, 0);
        fs::remove(files.elf);
        // Beside what the build held, nothing of the failed step is left, not even the ELF
        // file.
        std::set<std::string> expected = tree_of(build);
        expected.erase("firmware.bin");
        expected.erase("firmware.hex");
        const ShellResult failed = run_shell(build_command);
        EXPECT_NE(failed.status, 0);
        EXPECT_NE(failed.out.find("bincrc_add_trailer: "), std::string::npos) << failed.out;
        EXPECT_EQ(tree_of(build), expected);
        // Once the step works again, the next build links and stamps.
        ASSERT_EQ(configure_cmake_example(source, build, "objcopy").status, 0);
        const ShellResult rebuilt = run_shell(build_command);
        ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
        expect_stamped_example(build);
    }
}

// The environment of a plain make of the example, whatever make runs this test.
const std::string kPlainMake =
    "env -u CFLAGS -u LDFLAGS -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -f " +
    quoted(SOURCE_DIR "/examples/Makefile");

// The rule that links removes the ELF file when its stamp fails.
TEST_F(BuildExampleTest, FailedMakeStampLeavesNoElf) {
    if (!have_program("make")) {
        GTEST_SKIP() << "make is not installed";
    }
    const ShellResult made = run_shell(kPlainMake + " BINCRC=/bin/false", dir_);
    EXPECT_NE(made.status, 0);
    for (const char* file : {"firmware.elf", "firmware.bin", "firmware.hex"}) {
        EXPECT_FALSE(fs::exists(dir_ / file)) << file;
    }
}

TEST_F(BuildExampleTest, MakefileRulesStampTheElf) {
    if (!have_program("make")) {
        GTEST_SKIP() << "make is not installed";
    }
    // A parent make (MAKELEVEL set) would have this one print "Entering directory" with the
    // test directory, whose name holds "bincrc".
    const std::string make = kPlainMake + " BINCRC=" + quoted(bincrc_path());
    const ShellResult built = run_shell(make, dir_);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    expect_stamped_example(dir_);

    // Up to date: a second make leaves the stamped ELF file alone.
    const Bytes stamped = read_file(dir_ / "firmware.elf");
    const ShellResult again = run_shell(make, dir_);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("bincrc"), std::string::npos) << again.out;
    EXPECT_EQ(read_file(dir_ / "firmware.elf"), stamped);
}

}  // namespace
