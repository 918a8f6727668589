// SPDX-License-Identifier: MIT
// The CMake package (find_package(bincrc), bincrc_add_trailer) in each form the tool is installed
// in: the tree cmake --install makes, the release archive unpacked and moved, the files of the
// Debian package. A consumer project builds small programs and stamps their images.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "shell.hpp"
#include "stamped_elf.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kVerified = "\u2713 VERIFIED: CRC matches! File integrity check passed.\n";
constexpr const char* kPackageDir = "share/bincrc/cmake";

std::string cmake() {
    return quoted(CMAKE_COMMAND_PATH);
}

// How the image relates to the raw image objcopy makes of the program.
enum class Layout {
    Overwritten,  // the same size, its last 4 bytes the trailer
    Appended,     // the raw image, then the trailer
    Padded,       // the raw image, fill bytes up to the size, the trailer the last 4 of them
    FieldFirst,   // the same size, its first 4 bytes the CRC (AT 0)
};

struct ImageCase {
    std::string target;
    std::string keywords;       // of bincrc_add_trailer, after the target
    std::string image;          // relative to the consumer's build directory
    std::string check_options;  // what bincrc -c needs to accept the image
    Layout layout;
    size_t padded_size = 0;
    uint8_t fill = 0;
};

// One consumer build, several images. `firmware` is the two lines README leads with.
const std::vector<ImageCase> kImages = {
    {"firmware", "PAD_TO 0x4000", "firmware.bin", "", Layout::Padded, 0x4000, 0xFF},
    {"plain", "", "plain.bin", "", Layout::Overwritten},
    {"model_big_endian", "CRC crc32c BIG_ENDIAN", "model_big_endian.bin",
     "--crc crc32c --big-endian", Layout::Overwritten},
    {"appended", "APPEND CRC mpeg-2 OUTPUT images/appended.img", "images/appended.img",
     "--crc mpeg-2", Layout::Appended},
    {"filled", "PAD_TO 32768 FILL 0x5A", "filled.bin", "", Layout::Padded, 32768, 0x5A},
    {"field_first", "AT 0 RANGE 4:0x40", "field_first.bin", "--at 0 --range 4:0x40",
     Layout::FieldFirst},
};

// The ELF form: the linked file stamped, and the files made of it. Paths relative to the
// consumer's build directory; the ELF file is the target's name.
struct ElfCase {
    std::string target;
    std::string keywords;  // of bincrc_add_trailer, after the target
    std::string bin;       // empty if not made
    std::string hex;
    std::string model_options;
    uint8_t fill = 0xFF;
};

// `elf_firmware` is README's line. FILL 010 is ten to bincrc; objcopy, told it unchanged,
// would fill with octal 010.
const std::vector<ElfCase> kElfImages = {
    {"elf_firmware", "ELF BIN elf_firmware.bin HEX elf_firmware.hex", "elf_firmware.bin",
     "elf_firmware.hex", ""},
    {"elf_model", "ELF CRC crc32c BIG_ENDIAN FILL 010 BIN images/elf_model.bin HEX hex/m.hex",
     "images/elf_model.bin", "hex/m.hex", "--crc crc32c --big-endian", 10},
    {"elf_only", "ELF", "", "", ""},
};

constexpr const char* kProgram = R"(/* SPDX-License-Identifier: MIT */
#include <stdio.h>

int main(void) {
    puts("consumer firmware");
    return 0;
}
)";

// Links `target` with the examples' linker script, which reserves the trailer.
std::string reserving_the_trailer(const std::string& target) {
    return "target_link_options(" + target +
           " PRIVATE \"-T${CMAKE_CURRENT_SOURCE_DIR}/firmware.ld\")\n";
}

// The consumer: find_package, then one program and one bincrc_add_trailer call per image, the
// ELF form's programs linked with the examples' linker script, which reserves the trailer; the
// cache variable BROKEN adds the program `broken`, linked with it too, stamped with those
// keywords.
std::string consumer_project() {
    std::string text =
        "# SPDX-License-Identifier: MIT\n"
        "cmake_minimum_required(VERSION 3.17)\n"
        "project(consumer LANGUAGES C)\n"
        "find_package(bincrc REQUIRED)\n"
        "get_target_property(tool bincrc::bincrc IMPORTED_LOCATION)\n"
        "message(STATUS \"bincrc tool: ${tool}\")\n";
    for (const ImageCase& c : kImages) {
        text += "add_executable(" + c.target + " firmware.c)\n";
        text += "bincrc_add_trailer(" + c.target + " " + c.keywords + ")\n";
    }
    for (const ElfCase& c : kElfImages) {
        text += "add_executable(" + c.target + " firmware.c)\n";
        text += reserving_the_trailer(c.target);
        text += "bincrc_add_trailer(" + c.target + " " + c.keywords + ")\n";
    }
    text +=
        "if(DEFINED BROKEN)\n"
        "    add_executable(broken firmware.c)\n    " +
        reserving_the_trailer("broken") +
        "    bincrc_add_trailer(broken ${BROKEN})\n"
        "endif()\n";
    return text;
}

// A cross toolchain file for the host compiler: CMAKE_CROSSCOMPILING is on, and the objcopy it
// names leaves a mark when used.
std::string cross_toolchain(const fs::path& objcopy) {
    return "# SPDX-License-Identifier: MIT\n"
           "set(CMAKE_SYSTEM_NAME Linux)\n"
           "set(CMAKE_C_COMPILER cc)\n"
           "set(CMAKE_OBJCOPY \"" +
           objcopy.string() + "\" CACHE FILEPATH \"\")\n";
}

class ConsumerTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char* tool : {"objcopy", "cc"}) {
            if (!have_program(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        const fs::path source = dir_ / "consumer";
        fs::create_directories(source);
        write_file(source / "CMakeLists.txt", bytes_of(consumer_project()));
        write_file(source / "firmware.c", bytes_of(kProgram));
        fs::copy_file(SOURCE_DIR "/examples/firmware.ld", source / "firmware.ld");
        fs::create_directories(dir_ / "scratch");
    }

    // Configures the consumer in `build` against the package under `prefix`, with `extra`
    // cmake arguments.
    ShellResult configure(const fs::path& prefix, const std::string& extra = "") {
        std::string command = cmake() + " -S " + quoted(path("consumer")) + " -B " +
                              quoted(path("build")) + " -G " + quoted(GENERATOR_NAME) +
                              " -DCMAKE_PREFIX_PATH=" + quoted(prefix.string()) + " " + extra;
        if (std::string(MAKE_PROGRAM_PATH).size() > 0) {
            command += " -DCMAKE_MAKE_PROGRAM=" + quoted(MAKE_PROGRAM_PATH);
        }
        // A plain host build: none of this test build's sanitizer flags.
        return run_shell("env -u CFLAGS -u LDFLAGS " + command);
    }

    ShellResult build() { return run_shell(cmake() + " --build " + quoted(path("build"))); }

    // This build tree installed under installed/; returns the prefix, empty on failure.
    fs::path install_tree() {
        const ShellResult installed = run_shell(cmake() + " --install " + quoted(BUILD_DIR) +
                                                " --prefix " + quoted(path("installed")));
        EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
        return installed.status == 0 ? dir_ / "installed" : fs::path();
    }

    // bincrc -c with `options` on the consumer's `image`, by the tool of the package under test.
    void expect_accepted(const fs::path& tool, const std::string& image,
                         const std::string& options) {
        const ShellResult check = run_shell(quoted(tool.string()) + " -c " + options + " " +
                                            quoted(path("build/" + image)));
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_TRUE(check.out.ends_with(kVerified)) << check.out;
    }

    // The image is the program's raw image laid out as the case says, and bincrc -c accepts it.
    void expect_stamped_image(const fs::path& tool, const ImageCase& c) {
        SCOPED_TRACE(c.target);
        const ShellResult raw = run_shell("objcopy -O binary " + quoted(path("build/" + c.target)) +
                                          " " + quoted(path("raw.bin")));
        ASSERT_EQ(raw.status, 0) << raw.err;
        const Bytes data = read_file(path("raw.bin"));
        const Bytes image = read_file(path("build/" + c.image));
        ASSERT_GE(data.size(), 4u);
        switch (c.layout) {
            case Layout::Overwritten:
                ASSERT_EQ(image.size(), data.size());
                EXPECT_TRUE(std::equal(data.begin(), data.end() - 4, image.begin()));
                break;
            case Layout::Appended:
                ASSERT_EQ(image.size(), data.size() + 4);
                EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin()));
                break;
            case Layout::FieldFirst:
                ASSERT_EQ(image.size(), data.size());
                EXPECT_TRUE(std::equal(data.begin() + 4, data.end(), image.begin() + 4));
                break;
            case Layout::Padded:
                ASSERT_EQ(image.size(), c.padded_size);
                ASSERT_LT(data.size(), c.padded_size - 4);
                EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin()));
                EXPECT_TRUE(std::all_of(image.begin() + static_cast<long>(data.size()),
                                        image.end() - 4, [&](uint8_t b) { return b == c.fill; }));
                break;
        }
        expect_accepted(tool, c.image, c.check_options);
    }

    void expect_stamped_elf_of(const fs::path& tool, const ElfCase& c) {
        const fs::path build = dir_ / "build";
        expect_stamped_elf(tool,
                           {build / c.target, c.bin.empty() ? fs::path() : build / c.bin,
                            c.hex.empty() ? fs::path() : build / c.hex, c.model_options, c.fill},
                           dir_ / "scratch");
    }
};

// ---- Each installed form, the same consumer ----

enum class Form { InstallTree, ReleaseArchive, DebianPackage };

struct FormCase {
    std::string name;
    Form form;
    bool cross;  // configured with a cross toolchain file
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class InstalledForm : public ConsumerTest, public ::testing::WithParamInterface<FormCase> {
  protected:
    // The package made by cpack with `generator` from the release build, in out/.
    fs::path release_package(const std::string& generator, const std::string& suffix) {
        return cpack_package(CPACK_COMMAND_PATH, RELEASE_DIR, generator, suffix, dir_ / "out");
    }

    // Puts the form in place; returns its prefix, empty on failure.
    fs::path install(Form form) {
        switch (form) {
            case Form::InstallTree:
                return install_tree();
            case Form::ReleaseArchive: {
                const fs::path archive = release_package("TGZ", ".tar.gz");
                if (archive.empty()) {
                    return {};
                }
                fs::create_directories(dir_ / "unpacked");
                const ShellResult unpack = run_shell("tar -xzf " + quoted(archive.string()) +
                                                     " -C " + quoted(path("unpacked")));
                EXPECT_EQ(unpack.status, 0) << unpack.err;
                // Moved away from where it was unpacked, under another name.
                const fs::path top = *fs::directory_iterator(dir_ / "unpacked");
                fs::create_directories(dir_ / "elsewhere");
                fs::rename(top, dir_ / "elsewhere/tools");
                return dir_ / "elsewhere/tools";
            }
            case Form::DebianPackage: {
                if (!have_program("dpkg-deb")) {
                    ADD_FAILURE() << "dpkg-deb is not installed";
                    return {};
                }
                const fs::path deb = release_package("DEB", ".deb");
                if (deb.empty()) {
                    return {};
                }
                const ShellResult unpack =
                    run_shell("dpkg-deb -x " + quoted(deb.string()) + " " + quoted(path("root")));
                EXPECT_EQ(unpack.status, 0) << unpack.err;
                return dir_ / "root/usr";
            }
        }
        return {};
    }
};

TEST_P(InstalledForm, ConsumerImagesPassTheCheckWithTheirOptions) {
    const FormCase& form = GetParam();
    const fs::path prefix = install(form.form);
    ASSERT_FALSE(prefix.empty());
    ASSERT_TRUE(fs::exists(prefix / kPackageDir / "bincrcConfig.cmake"));
    ASSERT_TRUE(fs::exists(prefix / kPackageDir / "bincrcConfigVersion.cmake"));
    const fs::path tool = prefix / "bin/bincrc";

    std::string extra;
    const fs::path objcopy_mark = dir_ / "target-objcopy-used";
    if (form.cross) {
        const fs::path objcopy = dir_ / "target-objcopy";
        write_file(objcopy, bytes_of("#!/bin/sh\ntouch " + quoted(objcopy_mark.string()) +
                                     "\nexec objcopy \"$@\"\n"));
        fs::permissions(objcopy, fs::perms::owner_all);
        write_file(dir_ / "toolchain.cmake", bytes_of(cross_toolchain(objcopy)));
        extra = "-DCMAKE_TOOLCHAIN_FILE=" + quoted(path("toolchain.cmake"));
    }
    const ShellResult configured = configure(prefix, extra);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    // The package's own tool, found relative to the package wherever the form lies.
    EXPECT_NE(configured.out.find("bincrc tool: " + tool.string() + "\n"), std::string::npos)
        << configured.out;
    const ShellResult built = build();
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    for (const ImageCase& c : kImages) {
        expect_stamped_image(tool, c);
    }
    for (const ElfCase& c : kElfImages) {
        expect_stamped_elf_of(tool, c);
    }
    EXPECT_EQ(fs::exists(objcopy_mark), form.cross) << "CMAKE_OBJCOPY was not what ran";
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstalledForm,
    ::testing::Values(FormCase{"InstallTreeCrossToolchain", Form::InstallTree, true},
                      FormCase{"ReleaseArchiveMoved", Form::ReleaseArchive, false},
                      FormCase{"DebianPackageFiles", Form::DebianPackage, false}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

// ---- A stamp that fails ----

// The ELF form's keywords of the program `broken`, before those of a case.
const std::string kBrokenElf = "ELF;BIN;broken.bin;HEX;broken.hex;";

struct BrokenCase {
    std::string name;
    std::string broken;   // keywords, as a CMake list, after kBrokenElf for the ELF form
    std::string message;  // from bincrc
    std::string fixed;
    std::string check_options;
    bool elf = false;
    uint8_t fill = 0xFF;
};

const std::vector<BrokenCase> kBroken = {
    {"UnknownModel", "CRC;no-such-model", "Error: Unknown CRC model no-such-model", "CRC;crc32c",
     "--crc crc32c"},
    {"PadToSmallerThanTheImage", "PAD_TO;16", "is larger than the pad size (16 bytes)",
     "PAD_TO;0x4000", ""},
    {"ElfUnknownModel", "CRC;no-such-model", "Error: Unknown CRC model no-such-model", "CRC;crc32c",
     "--crc crc32c", true},
    {"ElfBadFill", "FILL;0x100", "Error: Invalid fill byte 0x100", "FILL;0x00", "", true, 0x00},
};

// What the step makes, relative to the build directory: in the ELF form the linked file is one.
std::set<std::string> made_by(const BrokenCase& c) {
    if (c.elf) {
        return {"broken", "broken.bin", "broken.hex"};
    }
    return {"broken.bin"};
}

// A build that had made the files fails with bincrc's message and leaves none of them, neither
// new ones nor the earlier ones (in the ELF form not even the linked file, which the next build
// links again), nor any file of its own making: the build tree holds what it held before, less
// those files. With the mistake fixed the next build makes them again.
TEST_F(ConsumerTest, FailedStampFailsTheBuildLeavesNothingAndTheFixedBuildMakesIt) {
    const fs::path prefix = install_tree();
    ASSERT_FALSE(prefix.empty());
    const fs::path tool = prefix / "bin/bincrc";
    const fs::path build_dir = dir_ / "build";
    for (const BrokenCase& c : kBroken) {
        SCOPED_TRACE(c.name);
        const std::string form = c.elf ? kBrokenElf : "";
        const std::set<std::string> made = made_by(c);
        ASSERT_EQ(configure(prefix, "-DBROKEN=" + quoted(form + c.fixed)).status, 0);
        const ShellResult built = build();
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        for (const std::string& file : made) {
            ASSERT_TRUE(fs::exists(build_dir / file)) << file;
        }

        const ShellResult configured = configure(prefix, "-DBROKEN=" + quoted(form + c.broken));
        ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
        std::set<std::string> expected = tree_of(build_dir);
        for (const std::string& file : made) {
            expected.erase(file);
        }
        const ShellResult failed = build();
        EXPECT_NE(failed.status, 0);
        EXPECT_NE((failed.out + failed.err).find(c.message), std::string::npos)
            << failed.out << failed.err;
        EXPECT_EQ(tree_of(build_dir), expected);

        ASSERT_EQ(configure(prefix, "-DBROKEN=" + quoted(form + c.fixed)).status, 0);
        const ShellResult rebuilt = build();
        ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
        if (c.elf) {
            expect_stamped_elf(tool,
                               {build_dir / "broken", build_dir / "broken.bin",
                                build_dir / "broken.hex", c.check_options, c.fill},
                               dir_ / "scratch");
        } else {
            expect_accepted(tool, "broken.bin", c.check_options);
        }
        // A stamp that works leaves no file of its own making either, only what it makes.
        expected.insert(made.begin(), made.end());
        EXPECT_EQ(tree_of(build_dir), expected);
    }
}

// ---- What bincrc_add_trailer refuses ----

struct RefusedCase {
    std::string name;
    std::string keywords;  // as a CMake list
    std::string message;
};

const std::string kCannotGrow =
    "bincrc_add_trailer: APPEND and PAD_TO do not go with ELF: an ELF image cannot grow after "
    "linking; reserve the trailer in the linker script";

const std::string kFieldInside =
    "bincrc_add_trailer: AT and RANGE do not go with APPEND or PAD_TO: the CRC field lies inside "
    "the image at AT";

const std::vector<RefusedCase> kRefused = {
    {"ElfAppend", "ELF;APPEND", kCannotGrow},
    {"AtWithAppend", "AT;0;APPEND", kFieldInside},
    {"RangeWithPadTo", "RANGE;4:0x40;PAD_TO;0x4000", kFieldInside},
    {"ElfAtWithPadTo", "ELF;AT;__app_crc;PAD_TO;0x4000", kFieldInside},
    {"ElfPadTo", "ELF;BIN;broken.bin;PAD_TO;0x4000;FILL;0", kCannotGrow},
    {"ElfOutput", "ELF;OUTPUT;broken.img", "bincrc_add_trailer: OUTPUT does not go with ELF"},
    {"HexWithoutElf", "HEX;broken.hex", "bincrc_add_trailer: BIN and HEX need ELF"},
    {"LayoutWithoutElf", "LAYOUT;image.toml", "bincrc_add_trailer: LAYOUT needs ELF"},
    {"LayoutWithCrc", "ELF;LAYOUT;image.toml;CRC;crc32c",
     "bincrc_add_trailer: CRC does not go with LAYOUT: the layout file places each field"},
    {"LayoutWithBigEndian", "ELF;LAYOUT;image.toml;BIG_ENDIAN",
     "bincrc_add_trailer: BIG_ENDIAN does not go with LAYOUT"},
    {"LayoutWithAt", "ELF;LAYOUT;image.toml;AT;__app_crc",
     "bincrc_add_trailer: AT does not go with LAYOUT"},
    {"LayoutWithRange", "ELF;LAYOUT;image.toml;RANGE;0:4",
     "bincrc_add_trailer: RANGE does not go with LAYOUT"},
    {"LayoutWithPadTo", "ELF;LAYOUT;image.toml;PAD_TO;0x4000",
     "bincrc_add_trailer: PAD_TO does not go with LAYOUT"},
    {"SetWithoutLayout", "ELF;SET;version=1", "bincrc_add_trailer: SET needs LAYOUT"},
};

// CMake's messages wrap lines: the text with each run of white space as one space.
std::string single_spaced(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (!space || (!out.empty() && out.back() != ' ')) {
            out += space ? ' ' : c;
        }
    }
    return out;
}

// Keywords that cannot work are refused when the project is configured, before any build.
TEST_F(ConsumerTest, ElfFormRefusesWhatCannotWorkAtConfigure) {
    const fs::path prefix = install_tree();
    ASSERT_FALSE(prefix.empty());
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        const ShellResult configured = configure(prefix, "-DBROKEN=" + quoted(c.keywords));
        EXPECT_NE(configured.status, 0);
        EXPECT_NE(single_spaced(configured.err).find(c.message), std::string::npos)
            << configured.err;
    }
}

// ---- The version file ----

struct VersionCase {
    std::string name;
    std::string arguments;  // of find_package, after the package name
    std::string cmake_options;
    bool found;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

// With this version's major number: 1.0 is found and 2.0 is not.
const std::string kSameMajor = std::to_string(PROJECT_VERSION_MAJOR_NUMBER) + ".0";
const std::string kNextMajor = std::to_string(PROJECT_VERSION_MAJOR_NUMBER + 1) + ".0";

const std::vector<VersionCase> kVersions = {
    {"SameMajor", kSameMajor, "", true},
    {"Exact", PROJECT_VERSION_TEXT " EXACT", "", true},
    // A 32-bit target built on a 64-bit host: the package finds a host tool, for any target.
    {"SameMajorFor32BitTarget", kSameMajor, "-DCMAKE_SIZEOF_VOID_P=4", true},
    {"NextMajor", kNextMajor, "", false},
};

class VersionFile : public TempDirTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionFile, AcceptsTheSameMajorVersionOnly) {
    const VersionCase& c = GetParam();
    const ShellResult installed = run_shell(cmake() + " --install " + quoted(BUILD_DIR) +
                                            " --prefix " + quoted(path("installed")));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    fs::create_directories(dir_ / "project");
    write_file(dir_ / "project/CMakeLists.txt",
               bytes_of("cmake_minimum_required(VERSION 3.17)\n"
                        "project(version_check LANGUAGES NONE)\n"
                        "find_package(bincrc " +
                        c.arguments +
                        " REQUIRED)\n"
                        "message(STATUS \"found bincrc ${bincrc_VERSION}\")\n"));
    const ShellResult configured =
        run_shell(cmake() + " -S " + quoted(path("project")) + " -B " + quoted(path("build")) +
                  " -DCMAKE_PREFIX_PATH=" + quoted(path("installed")) + " " + c.cmake_options);
    if (c.found) {
        EXPECT_EQ(configured.status, 0) << configured.out << configured.err;
        EXPECT_NE(configured.out.find("found bincrc " PROJECT_VERSION_TEXT "\n"), std::string::npos)
            << configured.out;
    } else {
        // CMake's own refusal, naming the installed version: the package itself never loads.
        EXPECT_NE(configured.status, 0);
        EXPECT_NE(configured.err.find("requested version \"" + c.arguments + "\""),
                  std::string::npos)
            << configured.err;
        EXPECT_NE(configured.err.find("bincrcConfig.cmake, version: " PROJECT_VERSION_TEXT),
                  std::string::npos)
            << configured.err;
        EXPECT_EQ(configured.out.find("found bincrc"), std::string::npos) << configured.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VersionFile, ::testing::ValuesIn(kVersions),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             return info.param.name;
                         });

}  // namespace
