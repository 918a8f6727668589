// SPDX-License-Identifier: MIT
// The build integration examples in examples/, run end to end on a small host program.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_binary.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kVerified = "\u2713 VERIFIED: CRC matches! File integrity check passed.\n";

class BuildExampleTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char* tool : {"objcopy", "cc"}) {
            if (!have_program(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
    }

    // Checks that `image` is `elf` in raw form plus a trailer, and that bincrc -c accepts it.
    void expect_stamped_image_of(const fs::path& elf, const fs::path& image) {
        const ShellResult raw =
            run_shell("objcopy -O binary " + quoted(elf.string()) + " " + quoted(path("raw.bin")));
        ASSERT_EQ(raw.status, 0) << raw.err;
        const Bytes expected_data = read_file(path("raw.bin"));
        Bytes stamped = read_file(image);
        ASSERT_EQ(stamped.size(), expected_data.size() + 4) << "the trailer is not 4 extra bytes";
        EXPECT_TRUE(std::equal(expected_data.begin(), expected_data.end(), stamped.begin()));

        const RunResult check = run_bincrc({"-c", image.string()});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_TRUE(check.out.ends_with(kVerified)) << check.out;
    }
};

// Configures the CMake example in `build` with the CMake package of this build tree and
// `objcopy` as CMAKE_OBJCOPY; returns how the configure ended.
ShellResult configure_cmake_example(const std::string& build, const std::string& objcopy) {
    std::string configure = quoted(CMAKE_COMMAND_PATH) + " -S " + quoted(SOURCE_DIR "/examples") +
                            " -B " + quoted(build) + " -G " + quoted(GENERATOR_NAME) +
                            " -Dbincrc_DIR=" + quoted(BUILD_DIR) +
                            " -DCMAKE_OBJCOPY=" + quoted(objcopy);
    if (std::string(MAKE_PROGRAM_PATH).size() > 0) {
        configure += " -DCMAKE_MAKE_PROGRAM=" + quoted(MAKE_PROGRAM_PATH);
    }
    // A plain host build: none of this test build's sanitizer flags.
    return run_shell("env -u CFLAGS -u LDFLAGS " + configure);
}

TEST_F(BuildExampleTest, CmakePackageStampsTheImageOnEveryLink) {
    const std::string build = path("build");
    const ShellResult configured = configure_cmake_example(build, "objcopy");
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const std::string build_command = quoted(CMAKE_COMMAND_PATH) + " --build " + quoted(build);
    const ShellResult built = run_shell(build_command);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    expect_stamped_image_of(fs::path(build) / "firmware.elf", fs::path(build) / "firmware.bin");

    // Relinking runs the step again over the old image: it is made afresh, not grown by
    // another 4 bytes.
    fs::remove(fs::path(build) / "firmware.elf");
    const ShellResult relinked = run_shell(build_command);
    ASSERT_EQ(relinked.status, 0) << relinked.out << relinked.err;
    expect_stamped_image_of(fs::path(build) / "firmware.elf", fs::path(build) / "firmware.bin");
}

// An objcopy that fails at once, and one that fails after writing its output.
const std::vector<std::string> kFailingObjcopies = {
    "#!/bin/sh\nexit 1\n",
    "#!/bin/sh\nobjcopy \"$@\"\nexit 1\n",
};

TEST_F(BuildExampleTest, FailedCmakeStampLeavesNothingAndTheNextBuildMakesIt) {
    const std::string build = path("build");
    const std::string build_command = quoted(CMAKE_COMMAND_PATH) + " --build " + quoted(build);
    const fs::path image = fs::path(build) / "firmware.bin";
    const std::string failing_objcopy = path("failing-objcopy");

    for (const std::string& script : kFailingObjcopies) {
        SCOPED_TRACE(script);
        // CMake: an image from an earlier link is gone too, not left looking current.
        ASSERT_EQ(configure_cmake_example(build, "objcopy").status, 0);
        ASSERT_EQ(run_shell(build_command).status, 0);
        ASSERT_TRUE(fs::exists(image));
        write_file(failing_objcopy, bytes_of(script));
        fs::permissions(failing_objcopy, fs::perms::owner_all);
        ASSERT_EQ(configure_cmake_example(build, failing_objcopy).status, 0);
        fs::remove(fs::path(build) / "firmware.elf");
        // The program is linked again; beside it, nothing of the failed step is left.
        std::set<std::string> expected = tree_of(build);
        expected.erase("firmware.bin");
        expected.insert("firmware.elf");
        EXPECT_NE(run_shell(build_command).status, 0);
        EXPECT_FALSE(fs::exists(image));
        EXPECT_EQ(tree_of(build), expected);
        // Once the step works again, the next build makes the image.
        ASSERT_EQ(configure_cmake_example(build, "objcopy").status, 0);
        const ShellResult rebuilt = run_shell(build_command);
        ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
        expect_stamped_image_of(fs::path(build) / "firmware.elf", image);
    }
}

// make: .DELETE_ON_ERROR removes the image the failed recipe had begun.
TEST_F(BuildExampleTest, FailedMakeStampLeavesNoImage) {
    if (!have_program("make")) {
        GTEST_SKIP() << "make is not installed";
    }
    const ShellResult made =
        run_shell("env -u CFLAGS -u LDFLAGS -u MAKEFLAGS make -f " +
                      quoted(SOURCE_DIR "/examples/Makefile") + " BINCRC=/bin/false",
                  dir_);
    EXPECT_NE(made.status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "firmware.elf"));
    EXPECT_FALSE(fs::exists(dir_ / "firmware.bin"));
}

TEST_F(BuildExampleTest, MakefileRuleStampsTheImage) {
    if (!have_program("make")) {
        GTEST_SKIP() << "make is not installed";
    }
    // A parent make (MAKELEVEL set) would have this one print "Entering directory" with the
    // test directory, whose name holds "bincrc".
    const std::string make =
        "env -u CFLAGS -u LDFLAGS -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make "
        "--no-print-directory -f " +
        quoted(SOURCE_DIR "/examples/Makefile") + " BINCRC=" + quoted(bincrc_path());
    const ShellResult built = run_shell(make, dir_);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    expect_stamped_image_of(dir_ / "firmware.elf", dir_ / "firmware.bin");

    // Up to date: a second make leaves the stamped image alone.
    const Bytes stamped = read_file(dir_ / "firmware.bin");
    const ShellResult again = run_shell(make, dir_);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("bincrc"), std::string::npos) << again.out;
    EXPECT_EQ(read_file(dir_ / "firmware.bin"), stamped);
}

}  // namespace
