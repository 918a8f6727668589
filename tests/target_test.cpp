// SPDX-License-Identifier: MIT
// Proof on a real target: the Cortex-M3 firmware of tests/target checks its own flash image
// with examples/target/image_crc.c and prints CRC OK or CRC BAD. qemu-system-arm boots it on
// the mps2-an385 board from the ELF file, from Intel HEX files through its generic loader, and
// after gdb-multiarch loaded it through qemu's gdb stub, each time after bincrc stamped it. Then
// other programs' readings of the stamped files as oracles: objcopy's flat binary and its HEX
// and S-record files, srec_cat, and pyelftools for where the ELF file holds the trailer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run_binary.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"

namespace {

// Debian's python3 with its packages, whatever python3 comes first on PATH.
constexpr const char* kPython = "/usr/bin/python3";

// Every outside program runs under `timeout`: a hung emulator or debugger is ended, and killed
// outright if it ignores that.
std::string bounded(const std::string& command) {
    return "timeout -k 5 60 " + command;
}

const std::string kQemu = "qemu-system-arm -M mps2-an385 -nographic -semihosting";
const std::string kObjcopy = "arm-none-eabi-objcopy";

// What the firmware printed, one entry per line: qemu writes semihosting output to standard
// error, where its own warnings go too, so only the firmware's lines are taken.
std::vector<std::string> firmware_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("CRC ") || line == "FAULT") {
            lines.push_back(line);
        }
    }
    return lines;
}

using Lines = std::vector<std::string>;
const Lines kOk = {"CRC OK"};
const Lines kBad = {"CRC BAD"};

// The first of `programs` that is not on PATH, as the reason to skip; empty when all are.
std::string missing_program(std::initializer_list<std::string> programs) {
    for (const std::string& program : programs) {
        if (!have_program(program)) {
            return program + " not installed";
        }
    }
    return {};
}

#define SKIP_WITHOUT(...)                                                                 \
    do {                                                                                  \
        if (const std::string reason = missing_program({__VA_ARGS__}); !reason.empty()) { \
            GTEST_SKIP() << reason;                                                       \
        }                                                                                 \
    } while (false)

std::string text_file(const std::string& file) {
    const Bytes data = read_file(file);
    return {data.begin(), data.end()};
}

// An S-record file's S0 header line, which names the file written, and the records after it.
std::pair<std::string, std::string> srec_header_and_records(const std::string& file) {
    const std::string text = text_file(file);
    const size_t cut = std::min(text.find('\n') + 1, text.size());
    return {text.substr(0, cut), text.substr(cut)};
}

// qemu takes commas in an option's value doubled.
std::string qemu_value(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c == ',' ? std::string(",,") : std::string(1, c);
    }
    return escaped;
}

class TargetTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (std::string(FIRMWARE_DIR).empty()) {
            GTEST_SKIP() << "arm-none-eabi-gcc not installed";
        }
    }

    // The ELF file of the firmware built as `variant`, to read only.
    static std::string firmware(const std::string& variant) {
        return std::string(FIRMWARE_DIR) + "/" + variant + ".elf";
    }

    // A copy of `file`, named `name` in the test directory.
    std::string copy_of(const std::string& file, const std::string& name) {
        const std::string copy = path(name);
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        return copy;
    }

    // A copy of `file` named `name`, stamped in place by bincrc -w with `options`, and with
    // --format `format` unless that is empty.
    std::string stamped_copy(const std::string& file, const std::string& name,
                             const std::string& format, std::vector<std::string> options) {
        const std::string copy = copy_of(file, name);
        if (!format.empty()) {
            options.insert(options.begin(), {"--format", format});
        }
        options.insert(options.begin(), "-w");
        options.push_back(copy);
        const RunResult write = run_bincrc(options);
        EXPECT_EQ(write.status, 0) << copy << "\n" << write.out << write.err;
        return copy;
    }

    // objcopy's output of `input`, with `how` (the output format, and more), named `name`.
    std::string objcopy(const std::string& input, const std::string& how, const std::string& name) {
        const std::string out = path(name);
        const ShellResult copy =
            run_shell(bounded(kObjcopy + " " + how + " " + quoted(input) + " " + quoted(out)));
        EXPECT_EQ(copy.status, 0) << copy.err;
        return out;
    }

    // The firmware's lines from a qemu run that loads it with `load` (qemu options).
    static Lines boot(const std::string& load) {
        const ShellResult run = run_shell(bounded(kQemu + " " + load));
        EXPECT_EQ(run.status, 0) << load << "\n" << run.out << run.err;
        return firmware_lines(run.out + run.err);
    }

    // The flat image objcopy makes of `elf`, its gaps read as 0xFF.
    std::string flat_image(const std::string& elf, const std::string& name) {
        return objcopy(elf, "-O binary --gap-fill 0xFF", name);
    }

    static Lines boot_elf(const std::string& elf) { return boot("-kernel " + quoted(elf)); }

    // The report of a firmware that checks its layout's fields, when qemu boots `elf`: its
    // verdict on each field or block, where it found a field it does not check, and its last
    // word ("LAYOUT OK", "BLOCKS FAIL"...); qemu's exit status in `status`.
    static Lines boot_report(const std::string& elf, int& status) {
        const ShellResult run = run_shell(bounded(kQemu + " -kernel " + quoted(elf)));
        status = run.status;
        Lines lines;
        std::istringstream in(run.out + run.err);
        for (std::string line; std::getline(in, line);) {
            if (line.ends_with(": OK") || line.ends_with(": FAIL") || line.starts_with("LAYOUT ") ||
                line.starts_with("BLOCKS ") || line.find(" bytes at 0x") != std::string::npos ||
                line == "FAULT") {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Loads the HEX file alone, without -kernel: the board's core then starts from the vector
    // table the file puts at address 0.
    static Lines boot_hex(const std::string& hex) {
        return boot(quoted("-device") + " " + quoted("loader,file=" + qemu_value(hex)));
    }
};

// Flips a bit in the one place where `marker` occurs in `file`.
void damage(const std::string& file, const std::string& marker) {
    Bytes data = read_file(file);
    const auto at = std::search(data.begin(), data.end(), marker.begin(), marker.end());
    ASSERT_NE(at, data.end()) << marker;
    ASSERT_EQ(std::search(at + 1, data.end(), marker.begin(), marker.end()), data.end()) << marker;
    *at ^= 0x20;
    write_file(file, data);
}

// A firmware build and the bincrc options that stamp what it checks for.
struct CheckedModel {
    const char* firmware;
    std::vector<std::string> options;
};

void PrintTo(const CheckedModel& model, std::ostream* out) {
    *out << model.firmware;
}

const CheckedModel kCheckedModels[] = {
    {"default", {}},
    {"iso-hdlc-be", {"--big-endian"}},
    {"stm32", {"--crc", "stm32"}},
    {"stm32-be", {"--crc", "stm32", "--big-endian"}},
    {"mpeg-2-be", {"--crc", "mpeg-2", "--big-endian"}},
    {"crc32c", {"--crc", "crc32c"}},
};

class FirmwareOnTarget : public TargetTest, public ::testing::WithParamInterface<CheckedModel> {};

TEST_P(FirmwareOnTarget, ElfBootsCrcOkOnlyWhenStampedAndIntact) {
    SKIP_WITHOUT("qemu-system-arm");
    const std::string plain = firmware(GetParam().firmware);
    EXPECT_EQ(boot_elf(plain), kBad) << "the trailer the linker reserved";

    const std::string stamped = stamped_copy(plain, "stamped.elf", "elf", GetParam().options);
    EXPECT_EQ(boot_elf(stamped), kOk);

    // Bytes the firmware reads only in the check: in .rodata, and in the copy of .data that the
    // image stores after .rodata for the reset handler.
    for (const char* marker : {"read-only marker", "initialised marker"}) {
        const std::string damaged = copy_of(stamped, "damaged.elf");
        damage(damaged, marker);
        EXPECT_EQ(boot_elf(damaged), kBad) << marker;
    }
}

TEST_P(FirmwareOnTarget, HexFilesBootCrcOk) {
    SKIP_WITHOUT("qemu-system-arm", kObjcopy);
    const std::string plain = firmware(GetParam().firmware);
    const std::string plain_hex = objcopy(plain, "-O ihex", "plain.hex");
    EXPECT_EQ(boot_hex(plain_hex), kBad);

    const std::string elf = stamped_copy(plain, "stamped.elf", "elf", GetParam().options);
    EXPECT_EQ(boot_hex(objcopy(elf, "-O ihex", "from-stamped-elf.hex")), kOk);

    const std::string hex = stamped_copy(plain_hex, "stamped.hex", "ihex", GetParam().options);
    EXPECT_EQ(boot_hex(hex), kOk) << "HEX stamped by bincrc";
}

INSTANTIATE_TEST_SUITE_P(Models, FirmwareOnTarget, ::testing::ValuesIn(kCheckedModels),
                         [](const ::testing::TestParamInfo<CheckedModel>& info) {
                             std::string name = info.param.firmware;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// qemu's memory reads 0 where the image has a gap, so only a stamp with --fill 0 matches it.
TEST_F(TargetTest, ImageWithAGapBootsCrcOkWhenStampedWithTheFillQemuReads) {
    SKIP_WITHOUT("qemu-system-arm", kObjcopy);
    const std::string plain = firmware("gap");
    const std::string plain_hex = objcopy(plain, "-O ihex", "gap.hex");
    const struct {
        std::vector<std::string> fill;
        const Lines& lines;
    } cases[] = {{{"--fill", "0"}, kOk}, {{}, kBad}, {{"--fill", "0xFF"}, kBad}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fill.empty() ? "default fill" : c.fill.back());
        EXPECT_EQ(boot_elf(stamped_copy(plain, "stamped.elf", "elf", c.fill)), c.lines);
        EXPECT_EQ(boot_hex(stamped_copy(plain_hex, "stamped.hex", "ihex", c.fill)), c.lines);
    }
}

// --append and --pad-to on HEX and S-record files: the records they add carry the trailer (and
// the padding) to the target. qemu's loader takes no S-record file, so objcopy turns the
// stamped one into HEX unchanged.
TEST_F(TargetTest, HexAndSrecStampedWithAppendOrPadToBootCrcOk) {
    SKIP_WITHOUT("qemu-system-arm", kObjcopy);
    const struct {
        const char* firmware;
        std::vector<std::string> options;
    } cases[] = {
        {"appended", {"--append"}},
        {"slot-stm32-be", {"--pad-to", "0x1000", "--crc", "stm32", "--big-endian"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        for (const std::string format : {"ihex", "srec"}) {
            const std::string plain = objcopy(firmware(c.firmware), "-O " + format, "plain");
            const std::string stamped = stamped_copy(plain, "stamped", format, c.options);
            EXPECT_EQ(boot_hex(objcopy(stamped, "-I " + format + " -O ihex", "stamped.hex")), kOk)
                << format;
        }
    }
}

// A port on 127.0.0.1 that nothing listens on now (the kernel's choice of a free one).
int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// A shell command running beside the test in a process group of its own, its output to
// `log`; killed with its group when the object goes, whatever path the test took.
class Background {
  public:
    Background(const std::string& command, const std::string& log) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            if (std::freopen("/dev/null", "r", stdin) == nullptr ||
                std::freopen(log.c_str(), "w", stdout) == nullptr || dup2(1, 2) < 0) {
                _exit(127);
            }
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ > 0) {
            setpgid(pid_, pid_);  // also here: the child may not have run yet
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() { kill_group(); }

    bool started() const { return pid_ > 0; }

    // The exit status once the command ends, waiting at most `seconds`; -1 if it was still
    // running then, and has been killed.
    int finish(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill_group();
        return -1;
    }

  private:
    void kill_group() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
};

// As a debugger loads firmware: qemu starts halted with its gdb stub on a loopback port, gdb
// writes the ELF file's sections to the target's memory, resets the board so that the core
// takes its stack pointer and reset vector from the table just written, and lets it run.
TEST_F(TargetTest, GdbLoadsTheStampedElfAndItBootsCrcOk) {
    SKIP_WITHOUT("qemu-system-arm", "gdb-multiarch");
    const std::string elf = stamped_copy(firmware("stm32-be"), "stamped.elf", "elf",
                                         {"--crc", "stm32", "--big-endian"});

    const std::string qemu_log = path("qemu.log");
    ShellResult gdb;
    int qemu_status = -1;
    std::string log;
    // Another program may take the free port before qemu does: then qemu fails at once, and a
    // few tries with other ports are enough.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = free_loopback_port();
        ASSERT_GT(port, 0);
        const std::string address = "127.0.0.1:" + std::to_string(port);
        Background qemu(bounded(kQemu + " -S -gdb tcp:" + address), qemu_log);
        ASSERT_TRUE(qemu.started());
        // gdb retries a refused connection until qemu listens, for tcp connect-timeout seconds.
        gdb =
            run_shell(bounded("gdb-multiarch -batch -nx -ex 'set tcp connect-timeout 20' -ex " +
                              quoted("target remote " + address) +
                              " -ex load -ex 'monitor system_reset' -ex continue " + quoted(elf)));
        qemu_status = qemu.finish(30);
        log = text_file(qemu_log);
        if (qemu_status == 0 || log.find("tcp:" + address) == std::string::npos) {
            break;
        }
    }
    EXPECT_EQ(gdb.status, 0) << gdb.out << gdb.err;
    EXPECT_NE(gdb.out.find("Loading section .crc"), std::string::npos) << gdb.out;
    EXPECT_EQ(qemu_status, 0) << log;
    EXPECT_EQ(firmware_lines(log), kOk) << log;
}

// ---- A CRC field of the application's own, over a range between linker symbols ----

// The app-range firmware (tests/target/app_range.c and .ld) keeps its CRC in the variable
// __app_crc, placed after the range it covers, __app_start to __app_end; bytes before the range
// and after the field are not covered. Each build with the options that stamp it.
struct RangeFirmware {
    const char* firmware;
    const char* model;  // as python3-crccheck names it
    std::vector<std::string> options;
};

const RangeFirmware kRangeFirmware[] = {
    {"app-range", "Crc32", {"--at", "__app_crc", "--range", "__app_start:__app_end"}},
    {"app-range-xmodem",
     "Crc16Xmodem",
     {"--crc", "xmodem", "--at", "__app_crc", "--range", "__app_start:__app_end"}},
};

// A byte flipped in each marker: inside the range the check fails, outside it nothing changes.
const struct {
    const char* marker;
    const Lines& lines;
} kRangeMarkers[] = {
    {"read-only marker", kBad},
    {"initialised marker", kBad},
    {"head marker", kOk},
    {"tail marker", kOk},
};

constexpr const char* kVerified = "\u2713 VERIFIED: CRC matches! File integrity check passed.\n";

// Reads __app_start, __app_end and __app_crc with pyelftools, computes crccheck's model
// (argument 3) of the range's bytes in objcopy's flat image (argument 2), and writes it
// little-endian where the ELF file (argument 1) holds the variable, into a copy (argument 4).
constexpr const char* kPythonStamp = R"(
import sys
import crccheck.crc as c
from elftools.elf.elffile import ELFFile
elf, flat, model, out = sys.argv[1:5]
with open(elf, 'rb') as f:
    image = ELFFile(f)
    symbols = {s.name: s for s in image.get_section_by_name('.symtab').iter_symbols()}
    field = symbols['__app_crc']
    section = image.get_section(field['st_shndx'])
    at = section['sh_offset'] + field['st_value'] - section['sh_addr']
    start, end = symbols['__app_start']['st_value'], symbols['__app_end']['st_value']
crc = getattr(c, model).calc(open(flat, 'rb').read()[start:end])
data = bytearray(open(elf, 'rb').read())
data[at:at + field['st_size']] = crc.to_bytes(field['st_size'], 'little')
open(out, 'wb').write(data)
)";

class RangeFirmwareTest : public TargetTest {
  protected:
    // The app-range firmware `c` with its field written by the Python of kPythonStamp.
    std::string stamped_by_python(const RangeFirmware& c) {
        const std::string flat = objcopy(firmware(c.firmware), "-O binary", "flat.bin");
        const std::string out = path("python-stamped.elf");
        const ShellResult run = run_shell(bounded(
            std::string(kPython) + " " + quoted(make_file("stamp.py", bytes_of(kPythonStamp))) +
            " " + quoted(firmware(c.firmware)) + " " + quoted(flat) + " " + c.model + " " +
            quoted(out)));
        EXPECT_EQ(run.status, 0) << run.err;
        return out;
    }

    // Copies of the stamped firmware with a byte flipped in each marker boot as the marker
    // says, and `bincrc -c` with `check` (its arguments, the file last; none to leave it out)
    // agrees.
    void expect_only_the_range_counts(const std::string& stamped, std::vector<std::string> check) {
        for (const auto& [marker, lines] : kRangeMarkers) {
            const std::string damaged = copy_of(stamped, "damaged.elf");
            damage(damaged, marker);
            EXPECT_EQ(boot_elf(damaged), lines) << marker;
            if (!check.empty()) {
                check.back() = damaged;
                EXPECT_EQ(run_bincrc(check).status == 0, &lines == &kOk) << "bincrc -c, " << marker;
            }
        }
    }
};

TEST_F(RangeFirmwareTest, CrcAtASymbolOverASymbolRangeBootsCrcOkUntilACoveredByteChanges) {
    SKIP_WITHOUT("qemu-system-arm", kObjcopy);
    for (const RangeFirmware& c : kRangeFirmware) {
        SCOPED_TRACE(c.firmware);
        const std::string plain = firmware(c.firmware);
        EXPECT_EQ(boot_elf(plain), kBad) << "the placeholder the variable starts with";

        const std::string stamped = stamped_copy(plain, "stamped.elf", "elf", c.options);
        EXPECT_EQ(boot_elf(stamped), kOk);
        EXPECT_EQ(boot_hex(objcopy(stamped, "-O ihex", "stamped.hex")), kOk);
        std::vector<std::string> check = {"-c", "--format", "elf"};
        check.insert(check.end(), c.options.begin(), c.options.end());
        check.push_back(stamped);
        const RunResult verified = run_bincrc(check);
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        EXPECT_TRUE(verified.out.ends_with(kVerified)) << verified.out;

        expect_only_the_range_counts(stamped, check);
    }
}

bool have_python_modules(const std::string& modules) {
    return run_shell(std::string(kPython) + " -c 'import " + modules + "'").status == 0;
}

// The firmware and the check on the CPU, without the tool: the field written by Python from
// the symbols, the flat image and crccheck.
TEST_F(RangeFirmwareTest, FieldWrittenByPythonBootsCrcOkUntilACoveredByteChanges) {
    SKIP_WITHOUT("qemu-system-arm", kObjcopy);
    if (!have_python_modules("crccheck, elftools")) {
        GTEST_SKIP() << "python3-crccheck or python3-pyelftools not installed";
    }
    for (const RangeFirmware& c : kRangeFirmware) {
        SCOPED_TRACE(c.firmware);
        const std::string stamped = stamped_by_python(c);
        EXPECT_EQ(boot_elf(stamped), kOk);
        expect_only_the_range_counts(stamped, {});
    }
}

// The symbol's value as arm-none-eabi-nm prints it (hex digits), empty if it is not there.
std::string nm_value(const std::string& elf, const std::string& symbol) {
    const ShellResult nm = run_shell(bounded("arm-none-eabi-nm " + quoted(elf)));
    std::istringstream lines(nm.out);
    std::string value, type, name;
    while (lines >> value >> type >> name) {
        if (name == symbol) {
            return value;
        }
    }
    return {};
}

// The CRC-32 build stamped by the load addresses that nm shows for the symbols, not by their
// names: the same file as the Python stamp, and the same boots.
TEST_F(RangeFirmwareTest, CrcAtTheSymbolsAddressesBootsCrcOkUntilACoveredByteChanges) {
    SKIP_WITHOUT("qemu-system-arm", "arm-none-eabi-nm", kObjcopy);
    if (!have_python_modules("crccheck, elftools")) {
        GTEST_SKIP() << "python3-crccheck or python3-pyelftools not installed";
    }
    const RangeFirmware& crc32 = kRangeFirmware[0];
    const std::string plain = firmware(crc32.firmware);
    const std::vector<std::string> options = {
        "--at", "0x" + nm_value(plain, "__app_crc"), "--range",
        "0x" + nm_value(plain, "__app_start") + ":0x" + nm_value(plain, "__app_end")};
    const std::string stamped = stamped_copy(plain, "stamped.elf", "elf", options);
    EXPECT_EQ(read_file(stamped), read_file(stamped_by_python(crc32)));
    EXPECT_EQ(boot_elf(stamped), kOk);
    std::vector<std::string> check = {"-c", "--format", "elf"};
    check.insert(check.end(), options.begin(), options.end());
    check.push_back(stamped);
    expect_only_the_range_counts(stamped, check);
}

// bincrc writes the same bytes as that Python, and only into the variable.
// Symbols that do not fit the field or the range: one error line, the ELF file as it was.
TEST_F(RangeFirmwareTest, SymbolsThatDoNotFitAreRefused) {
    const std::string elf = copy_of(firmware("app-range"), "fw.elf");
    const Bytes before = read_file(elf);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--at", "__app_start", "--range", "__app_start:__app_end"}, "Error: The range 0x"},
        {{"--crc", "xmodem", "--at", "__app_crc"},
         "Error: Symbol __app_crc is 4 bytes, but the CRC field takes 2\n"},
        {{"--at", "__app_crc", "--range", "__app_start:no_such_symbol"},
         "Error: no symbol no_such_symbol in " + elf + "\n"},
    };
    for (const auto& [options, err] : cases) {
        std::vector<std::string> args = {"-w", "--format", "elf"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(elf);
        const RunResult r = run_bincrc(args);
        EXPECT_EQ(r.status, 1) << options.back();
        EXPECT_TRUE(r.err.starts_with(err)) << r.err;
        EXPECT_EQ(read_file(elf), before) << options.back();
    }
}

TEST_F(RangeFirmwareTest, StampAtASymbolEqualsTheOneFromPyelftoolsAndCrccheck) {
    SKIP_WITHOUT(kObjcopy);
    if (!have_python_modules("crccheck, elftools")) {
        GTEST_SKIP() << "python3-crccheck or python3-pyelftools not installed";
    }
    for (const RangeFirmware& c : kRangeFirmware) {
        SCOPED_TRACE(c.firmware);
        EXPECT_EQ(read_file(stamped_copy(firmware(c.firmware), "stamped.elf", "elf", c.options)),
                  read_file(stamped_by_python(c)));
    }
}

// ---- Oracles: what other programs read from the files bincrc stamped ----

// The models of `bincrc --crc list`, by name: its lines from the column heads to the first
// empty one.
std::vector<std::string> catalogue_models() {
    const RunResult list = run_bincrc({"--crc", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    std::vector<std::string> names;
    std::istringstream in(list.out);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.starts_with("NAME ")) {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside) {
            names.push_back(line.substr(0, line.find(' ')));
        }
    }
    return names;
}

class TargetOracles : public TargetTest {
  protected:
    // srec_cat's flat reading of a HEX (`-intel`) or S-record (`-motorola`) file from address
    // 0 up to `end`, the bytes no record holds read as `fill`.
    Bytes srec_cat_image(const std::string& file, const char* format, size_t end,
                         const std::string& fill) {
        const std::string out = path("srec_cat.bin");
        const ShellResult run =
            run_shell(bounded("srec_cat " + quoted(file) + " " + format + " -fill " + fill + " 0 " +
                              std::to_string(end) + " -o " + quoted(out) + " -binary"));
        EXPECT_EQ(run.status, 0) << run.err;
        return read_file(out);
    }

    // Where pyelftools finds the image's last 4 bytes in the ELF file: the end of the
    // contents of the segment loaded highest.
    size_t trailer_offset_in_file(const std::string& elf) {
        const std::string script =
            "import sys\n"
            "from elftools.elf.elffile import ELFFile\n"
            "with open(sys.argv[1], 'rb') as f:\n"
            "    loads = [s for s in ELFFile(f).iter_segments()\n"
            "             if s['p_type'] == 'PT_LOAD' and s['p_filesz'] > 0]\n"
            "    last = max(loads, key=lambda s: s['p_paddr'] + s['p_filesz'])\n"
            "    print(last['p_offset'] + last['p_filesz'] - 4)\n";
        const std::string script_file = make_file("trailer_offset.py", bytes_of(script));
        const ShellResult run = run_shell(
            bounded(std::string(kPython) + " " + quoted(script_file) + " " + quoted(elf)));
        EXPECT_EQ(run.status, 0) << run.err;
        return std::stoul(run.out.empty() ? "0" : run.out);
    }
};

// For every model and byte order, the ELF file stamped in place gives the same flat image as
// the flat binary stamped; and objcopy's HEX and S-record files of that ELF file are, to the
// character, the ones bincrc makes by stamping objcopy's files of the unstamped ELF file.
TEST_F(TargetOracles, StampedElfHexAndSrecAgreeWithTheStampedBinaryForEveryModel) {
    SKIP_WITHOUT(kObjcopy, "srec_cat");
    if (run_shell(std::string(kPython) + " -c 'import elftools'").status != 0) {
        GTEST_SKIP() << "python3-pyelftools not installed";
    }
    const std::string plain = firmware("default");
    const std::string plain_bin = objcopy(plain, "-O binary --gap-fill 0xFF", "plain.bin");
    const std::string plain_hex = objcopy(plain, "-O ihex", "plain.hex");
    const std::string plain_srec = objcopy(plain, "-O srec", "plain.srec");
    const std::string srec_header = srec_header_and_records(plain_srec).first;
    const Bytes plain_elf_bytes = read_file(plain);
    const size_t trailer_at = trailer_offset_in_file(plain);

    const std::vector<std::string> models = catalogue_models();
    ASSERT_GE(models.size(), 13u);
    for (const std::string& model : models) {
        for (const bool big_endian : {false, true}) {
            std::vector<std::string> options = {"--crc", model};
            if (big_endian) {
                options.push_back("--big-endian");
            }
            SCOPED_TRACE(model + (big_endian ? " big-endian" : " little-endian"));
            const Bytes expected = read_file(stamped_copy(plain_bin, "stamped.bin", "", options));
            ASSERT_EQ(expected.size(), read_file(plain_bin).size());

            const std::string elf = stamped_copy(plain, "stamped.elf", "elf", options);
            EXPECT_EQ(read_file(objcopy(elf, "-O binary --gap-fill 0xFF", "from-elf.bin")),
                      expected);
            Bytes expected_elf = plain_elf_bytes;
            std::copy(expected.end() - 4, expected.end(), expected_elf.begin() + trailer_at);
            EXPECT_EQ(read_file(elf), expected_elf) << "only the trailer's 4 bytes change";

            const std::string hex = stamped_copy(plain_hex, "stamped.hex", "ihex", options);
            EXPECT_EQ(text_file(hex), text_file(objcopy(elf, "-O ihex", "from-elf.hex")));
            EXPECT_EQ(srec_cat_image(hex, "-intel", expected.size(), "0xFF"), expected);

            const std::string srec = stamped_copy(plain_srec, "stamped.srec", "srec", options);
            const std::string from_elf = objcopy(elf, "-O srec", "from-elf.srec");
            EXPECT_EQ(text_file(srec), srec_header + srec_header_and_records(from_elf).second);
            EXPECT_EQ(srec_cat_image(srec, "-motorola", expected.size(), "0xFF"), expected);
        }
    }
}

// Lines of `a` that differ from the same line of `b`, for files of as many lines.
size_t lines_changed(const std::string& a, const std::string& b) {
    std::istringstream in_a(a);
    std::istringstream in_b(b);
    std::string line_a;
    std::string line_b;
    size_t changed = 0;
    while (std::getline(in_a, line_a) && std::getline(in_b, line_b)) {
        changed += line_a != line_b ? 1 : 0;
    }
    return changed;
}

// srec_cat cuts the records of objcopy's files so that the trailer straddles two of them:
// bincrc stamps its bytes in both, srec_cat reads them back as the stamped binary, and the
// HEX file boots CRC OK.
TEST_F(TargetOracles, TrailerSplitAcrossTwoRecordsIsStampedInBoth) {
    SKIP_WITHOUT(kObjcopy, "srec_cat", "qemu-system-arm");
    const std::string plain = firmware("default");
    const Bytes expected = read_file(stamped_copy(
        objcopy(plain, "-O binary --gap-fill 0xFF", "plain.bin"), "stamped.bin", "", {}));
    // Records of `block` bytes, the first at address 0: one ends inside the trailer.
    const size_t trailer = expected.size() - 4;
    size_t block = 5;
    while (trailer / block == (trailer + 3) / block) {
        ++block;
    }
    const struct {
        const char* format;
        const char* srec_cat_format;
    } formats[] = {{"ihex", "-intel"}, {"srec", "-motorola"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        const std::string whole = objcopy(plain, std::string("-O ") + f.format, "whole");
        const std::string cut = path("cut");
        const ShellResult recut =
            run_shell(bounded("srec_cat " + quoted(whole) + " " + f.srec_cat_format + " -o " +
                              quoted(cut) + " " + f.srec_cat_format + " -Output_Block_Size " +
                              std::to_string(block) + " -Output_Block_Packing"));
        ASSERT_EQ(recut.status, 0) << recut.err;
        const std::string stamped = stamped_copy(cut, "stamped", f.format, {});
        EXPECT_EQ(lines_changed(text_file(cut), text_file(stamped)), 2u) << text_file(stamped);
        EXPECT_EQ(srec_cat_image(stamped, f.srec_cat_format, expected.size(), "0xFF"), expected);
        EXPECT_EQ(
            boot_hex(objcopy(stamped, std::string("-I ") + f.format + " -O ihex", "stamped.hex")),
            kOk);
    }
}

// The gap before the trailer of the gap firmware reads as --fill in the CRC, as objcopy's
// --gap-fill and srec_cat's -fill make it in a flat image.
TEST_F(TargetOracles, GapsReadAsTheFillByte) {
    SKIP_WITHOUT(kObjcopy, "srec_cat");
    const std::string plain = firmware("gap");
    const std::string plain_hex = objcopy(plain, "-O ihex", "gap.hex");
    for (const std::string fill : {"0x00", "0xFF", "0x5A"}) {
        SCOPED_TRACE(fill);
        const std::string flat = "-O binary --gap-fill " + fill;
        const Bytes expected =
            read_file(stamped_copy(objcopy(plain, flat, "gap.bin"), "stamped.bin", "", {}));

        const std::string elf = stamped_copy(plain, "stamped.elf", "elf", {"--fill", fill});
        EXPECT_EQ(read_file(objcopy(elf, flat, "from-elf.bin")), expected);

        const std::string hex = stamped_copy(plain_hex, "stamped.hex", "ihex", {"--fill", fill});
        EXPECT_EQ(srec_cat_image(hex, "-intel", expected.size(), fill), expected);
    }
}

// ---- Every field of a layout file, checked on the target through the header the tool wrote ----

// The layout-app firmware (tests/target/layout_app.c, .ld and .toml) checks each field of its
// layout with image_field_check() through the C header that the build made of the layout with
// --set version=LAYOUT_APP_VERSION, and prints "name: OK" or "name: FAIL" for each, then
// "LAYOUT OK" or "LAYOUT FAIL"; a failed field ends the run with status 1.
const std::string kLayoutApp = LAYOUT_APP_TOML;
const std::string kLayoutVersion = LAYOUT_APP_VERSION;

// A field of layout_app.toml in the firmware's flash: `offset` bytes from the symbol `symbol`,
// `size` bytes; in the layout's order, which is the firmware's.
struct LayoutAppField {
    const char* name;
    const char* symbol;
    uint32_t offset;
    uint32_t size;
};

const LayoutAppField kLayoutAppFields[] = {
    {"vectors", "image_start", 0x1C, 4}, {"magic", "hdr_magic", 0, 4},
    {"version", "hdr_version", 0, 2},    {"app_length", "hdr_length", 0, 4},
    {"app_crc", "hdr_app_crc", 0, 4},    {"hdr_crc", "hdr_crc", 0, 2},
    {"app_sum", "app_sum", 0, 4},
};

// What the firmware prints when exactly the fields named in `failing` (space-separated) fail.
Lines layout_verdicts(const std::string& failing) {
    Lines lines;
    for (const LayoutAppField& field : kLayoutAppFields) {
        const bool fails =
            (" " + failing + " ").find(" " + std::string(field.name) + " ") != std::string::npos;
        lines.push_back(std::string(field.name) + (fails ? ": FAIL" : ": OK"));
    }
    lines.push_back(failing.empty() ? "LAYOUT OK" : "LAYOUT FAIL");
    return lines;
}

// The last line of `bincrc -c --layout` when exactly the fields of `failing` do not match.
std::string layout_check_verdict(const std::string& failing) {
    if (failing.empty()) {
        return "\u2713 VERIFIED: every field matches! File integrity check passed.\n";
    }
    std::string names;
    size_t count = 0;
    std::istringstream in(failing);
    for (std::string name; in >> name; ++count) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return "\u2717 MISMATCH: " + std::to_string(count) + " of 7 fields do not match (" + names +
           ")\n";
}

// The symbol's address in the ELF file `elf`, as arm-none-eabi-nm prints it; fails the test if
// it has none.
uint32_t symbol_address(const std::string& elf, const std::string& symbol) {
    const std::string value = nm_value(elf, symbol);
    EXPECT_FALSE(value.empty()) << symbol;
    return value.empty() ? 0 : static_cast<uint32_t>(std::stoul(value, nullptr, 16));
}

uint32_t little_endian(const Bytes& data, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;) {
        value = value << 8 | data.at(at + i);
    }
    return value;
}

// Where the 32-bit little-endian ELF file `elf` holds the byte loaded at `address`: the
// contents of the PT_LOAD segment whose load (physical) addresses hold it. Fails the test if
// none does.
size_t file_offset_of(const Bytes& elf, uint32_t address) {
    const uint32_t headers = little_endian(elf, 28, 4);
    const uint32_t entry_size = little_endian(elf, 42, 2);
    const uint32_t count = little_endian(elf, 44, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t header = headers + i * entry_size;
        const uint32_t type = little_endian(elf, header, 4);
        const uint32_t offset = little_endian(elf, header + 4, 4);
        const uint32_t load = little_endian(elf, header + 12, 4);
        const uint32_t size = little_endian(elf, header + 16, 4);
        if (type == 1 && address >= load && address - load < size) {
            return offset + (address - load);
        }
    }
    ADD_FAILURE() << "no segment loads address " << address;
    return 0;
}

class LayoutFirmwareTest : public TargetTest {
  protected:
    static std::string plain() { return firmware("layout-app"); }

    // A copy of the firmware named `name`, every field written by one bincrc -w run with the
    // layout and --set version=`version`.
    std::string stamped(const std::string& name, const std::string& version = kLayoutVersion) {
        const std::string copy = copy_of(plain(), name);
        const RunResult write = run_bincrc(
            {"-w", "--format", "elf", "--layout", kLayoutApp, "--set", "version=" + version, copy});
        EXPECT_EQ(write.status, 0) << write.out << write.err;
        EXPECT_TRUE(write.out.starts_with("\n--- Writing fields to " + copy + " ---\n\n"))
            << write.out;
        EXPECT_TRUE(write.out.ends_with("\n\u2713 7 fields successfully written to file\n"))
            << write.out;
        EXPECT_EQ(write.err, "");
        return copy;
    }

    // `bincrc -c` on `elf` with the layout and the version the firmware expects.
    static RunResult check(const std::string& elf) {
        return run_bincrc({"-c", "--format", "elf", "--layout", kLayoutApp, "--set",
                           "version=" + kLayoutVersion, elf});
    }

    // The layout's symbols and their addresses, as name=hex arguments for a script.
    static std::string symbol_arguments() {
        std::string arguments;
        for (const char* symbol : {"hdr_start", "hdr_end", "hdr_magic", "hdr_version", "hdr_length",
                                   "hdr_app_crc", "hdr_crc", "app_start", "app_end", "app_sum"}) {
            arguments += std::string(" ") + symbol + "=" + nm_value(plain(), symbol);
        }
        return arguments;
    }
};

TEST_F(LayoutFirmwareTest, OneStampMakesEveryFieldCheckOkOnTheTarget) {
    SKIP_WITHOUT("qemu-system-arm");
    int status = -1;
    EXPECT_EQ(boot_report(plain(), status),
              layout_verdicts("vectors magic version app_length app_crc hdr_crc app_sum"))
        << "the erased flash the linker reserved";
    EXPECT_EQ(status, 1);

    const std::string elf = stamped("stamped.elf");
    EXPECT_EQ(boot_report(elf, status), layout_verdicts(""));
    EXPECT_EQ(status, 0);
    const RunResult verified = check(elf);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_TRUE(verified.out.ends_with("\n" + layout_check_verdict(""))) << verified.out;
}

// The tool stamps one version, the boot loader's header expects another: only the version
// fails, on the target and in bincrc -c, the header's CRC holding over what was stamped.
TEST_F(LayoutFirmwareTest, AnotherVersionThanTheHeaderExpectsFailsOnlyTheVersion) {
    SKIP_WITHOUT("qemu-system-arm");
    const std::string elf = stamped("other-version.elf", "0x0204");
    int status = -1;
    EXPECT_EQ(boot_report(elf, status), layout_verdicts("version"));
    EXPECT_EQ(status, 1);
    const RunResult verdict = check(elf);
    EXPECT_EQ(verdict.status, 1);
    EXPECT_TRUE(verdict.out.ends_with("\n" + layout_check_verdict("version"))) << verdict.out;
}

// Comparing the ELF file before and after the stamp: every byte that changed lies in a field,
// and every field changed (none of the values is the placeholder the linker put there).
TEST_F(LayoutFirmwareTest, StampChangesOnlyTheFieldsBytes) {
    SKIP_WITHOUT("arm-none-eabi-nm");
    const Bytes before = read_file(plain());
    const Bytes after = read_file(stamped("stamped.elf"));
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::pair<size_t, size_t>> fields;  // file offsets [begin, end)
    for (const LayoutAppField& field : kLayoutAppFields) {
        const size_t at =
            file_offset_of(before, symbol_address(plain(), field.symbol) + field.offset);
        fields.emplace_back(at, at + field.size);
        EXPECT_FALSE(
            std::equal(before.begin() + at, before.begin() + at + field.size, after.begin() + at))
            << field.name << " unchanged";
    }
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            EXPECT_TRUE(std::any_of(fields.begin(), fields.end(),
                                    [&](const auto& f) { return i >= f.first && i < f.second; }))
                << "byte " << i << " of the file changed outside every field";
        }
    }
}

// A byte flipped in each region of the stamped image, nothing restamped: exactly the fields
// that cover the byte or hold it fail, on the target and in bincrc -c alike.
TEST_F(LayoutFirmwareTest, EachFlipFailsExactlyTheFieldsThatCoverIt) {
    SKIP_WITHOUT("qemu-system-arm", "arm-none-eabi-nm");
    const struct {
        const char* symbol;
        uint32_t offset;
        const char* failing;
        const char* what;
    } flips[] = {
        {"image_start", 0x0B, "vectors", "a vector word (the NMI handler's address)"},
        {"image_start", 0x1C, "vectors", "the vector checksum"},
        {"hdr_magic", 0, "magic hdr_crc", "the magic number"},
        {"hdr_version", 1, "version hdr_crc", "the version"},
        {"hdr_flags", 0, "hdr_crc", "the header's reserved half-word, in no field"},
        {"hdr_length", 0, "app_length hdr_crc", "the application's length"},
        {"hdr_app_crc", 3, "app_crc hdr_crc", "the application's CRC"},
        {"hdr_crc", 0, "hdr_crc", "the header's CRC"},
        {"hdr_crc", 2, "", "erased flash after the header's CRC, in no range"},
        {"rodata_marker", 0, "app_crc app_sum", "the application's .rodata"},
        {"data_load", 0, "app_crc app_sum", "the application's stored copy of .data"},
        {"app_sum", 0, "app_sum", "the sum over the application"},
        {"tail_marker", 0, "", "bytes after the sum, in no range"},
    };
    const std::string elf = stamped("stamped.elf");
    const Bytes intact = read_file(elf);
    for (const auto& flip : flips) {
        SCOPED_TRACE(flip.what);
        Bytes damaged = intact;
        damaged.at(file_offset_of(intact, symbol_address(elf, flip.symbol) + flip.offset)) ^= 0x20;
        const std::string file = make_file("damaged.elf", damaged);
        int status = -1;
        EXPECT_EQ(boot_report(file, status), layout_verdicts(flip.failing));
        EXPECT_EQ(status, *flip.failing == '\0' ? 0 : 1);
        const RunResult verdict = check(file);
        EXPECT_EQ(verdict.status, *flip.failing == '\0' ? 0 : 1) << verdict.err;
        EXPECT_TRUE(verdict.out.ends_with("\n" + layout_check_verdict(flip.failing)))
            << verdict.out;
    }
}

// srec_cat stamps the plain flat image field by field, in the layout's order, with its own
// filters: -Checksum_Negative over 4-byte words (the vector checksum and the sum), -generate
// -constant (the magic number and the version), -Exclusive_Length, -STM32 and -CRC16 -XMODEM.
// Its image is the one objcopy makes of the ELF file bincrc stamped.
TEST_F(LayoutFirmwareTest, SrecCatStampsTheSameImage) {
    SKIP_WITHOUT(kObjcopy, "srec_cat", "arm-none-eabi-nm");
    const auto at = [&](const char* symbol) { return "0x" + nm_value(plain(), symbol); };
    const auto after = [&](const char* symbol, uint32_t bytes) {
        return std::to_string(symbol_address(plain(), symbol) + bytes);
    };
    const std::string app = at("app_start") + " " + at("app_end");
    const std::string image = path("image.bin");
    std::filesystem::copy_file(flat_image(plain(), "plain.bin"), image);
    // Each field: where it lies, and the srec_cat input that makes its bytes there. (The input
    // comes before the image the field is cut out of: "(" after -exclude's range would continue
    // the range.)
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"0x1C 0x20", "image.bin -binary -crop 0 0x1C -Checksum_Negative_Little_Endian 0x1C 4 4"},
        {at("hdr_magic") + " " + after("hdr_magic", 4), "-generate " + at("hdr_magic") + " " +
                                                            after("hdr_magic", 4) +
                                                            " -constant-b-e 0x4C415954 4"},
        {at("hdr_version") + " " + after("hdr_version", 2),
         "-generate " + at("hdr_version") + " " + after("hdr_version", 2) + " -constant-l-e " +
             kLayoutVersion + " 2"},
        {at("hdr_length") + " " + after("hdr_length", 4), "image.bin -binary -crop " + app +
                                                              " -Exclusive_Length_Little_Endian " +
                                                              at("hdr_length") + " 4"},
        {at("hdr_app_crc") + " " + after("hdr_app_crc", 4),
         "image.bin -binary -crop " + app + " -STM32_Little_Endian " + at("hdr_app_crc")},
        {at("hdr_crc") + " " + after("hdr_crc", 2),
         "image.bin -binary -crop " + at("hdr_start") + " " + at("hdr_end") +
             " -CRC16_Little_Endian " + at("hdr_crc") + " -XMODEM"},
        {at("app_sum") + " " + after("app_sum", 4), "image.bin -binary -crop " + app +
                                                        " -Checksum_Negative_Little_Endian " +
                                                        at("app_sum") + " 4 4"},
    };
    for (const auto& [place, input] : fields) {
        const ShellResult run = run_shell(
            bounded("srec_cat '(' " + input + " -crop " + place + " ')' image.bin -binary " +
                    "-exclude " + place + " -o next.bin -binary && mv next.bin image.bin"),
            dir_);
        ASSERT_EQ(run.status, 0) << input << "\n" << run.err;
    }
    EXPECT_EQ(read_file(image), read_file(flat_image(stamped("stamped.elf"), "stamped.bin")));
}

// The same with a few lines of Python: crccheck for the CRCs, sums of words and the length by
// hand. Its fields, written into the plain ELF file where it holds them, give bincrc's file
// byte for byte.
constexpr const char* kPythonLayoutStamp = R"(
import sys
from crccheck.crc import Crc16Xmodem, Crc32Mpeg2
flat, out, version = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
a = {k: int(v, 16) for k, v in (arg.split('=') for arg in sys.argv[4:])}
image = bytearray(open(flat, 'rb').read())
def words(start, end):
    return [int.from_bytes(image[i:i + 4], 'little') for i in range(start, end, 4)]
def put(at, value, size, order='little'):
    image[at:at + size] = value.to_bytes(size, order)
app = (a['app_start'], a['app_end'])
put(0x1C, -sum(words(0, 0x1C)) & 0xFFFFFFFF, 4)
put(a['hdr_magic'], 0x4C415954, 4, 'big')
put(a['hdr_version'], version, 2)
put(a['hdr_length'], app[1] - app[0], 4)
# The STM32 CRC unit reads little-endian words most significant bit first: MPEG-2's CRC of
# each word's bytes in reverse.
put(a['hdr_app_crc'], Crc32Mpeg2.calc(b''.join(w.to_bytes(4, 'big') for w in words(*app))), 4)
put(a['hdr_crc'], Crc16Xmodem.calc(image[a['hdr_start']:a['hdr_end']]), 2)
put(a['app_sum'], -sum(words(*app)) & 0xFFFFFFFF, 4)
open(out, 'wb').write(image)
)";

TEST_F(LayoutFirmwareTest, PythonAndCrccheckStampTheSameFields) {
    SKIP_WITHOUT(kObjcopy, "arm-none-eabi-nm");
    if (!have_python_modules("crccheck")) {
        GTEST_SKIP() << "python3-crccheck not installed";
    }
    const std::string by_python = path("python.bin");
    const ShellResult run = run_shell(bounded(
        std::string(kPython) + " " + quoted(make_file("stamp.py", bytes_of(kPythonLayoutStamp))) +
        " " + quoted(flat_image(plain(), "plain.bin")) + " " + quoted(by_python) + " " +
        kLayoutVersion + symbol_arguments()));
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes python_image = read_file(by_python);
    const std::string elf = stamped("stamped.elf");
    EXPECT_EQ(read_file(flat_image(elf, "stamped.bin")), python_image);

    Bytes expected = read_file(plain());
    for (const LayoutAppField& field : kLayoutAppFields) {
        const uint32_t address = symbol_address(plain(), field.symbol) + field.offset;
        std::copy_n(python_image.begin() + address, field.size,
                    expected.begin() + static_cast<ptrdiff_t>(file_offset_of(expected, address)));
    }
    EXPECT_EQ(read_file(elf), expected);
}

// ---- A table of one CRC per block, checked block by block on the target ----

// The blocks-app firmware (tests/target/blocks_app.c, .ld and .toml) checks the vector
// checksum and the application's CRC with image_field_check(), prints where the application's
// SHA-256 lies, then checks the table of one STM32 CRC per KiB of the application entry by
// entry: "block N: FAIL" for each failing block, then "BLOCKS OK" or "BLOCKS FAIL"; a failure
// ends the run with status 1. The application holds blocks that the ELF file does not load.
const std::string kBlocksApp = BLOCKS_APP_TOML;

class BlocksFirmwareTest : public TargetTest {
  protected:
    static std::string plain() { return firmware("blocks-app"); }

    static uint32_t symbol(const char* name) { return symbol_address(plain(), name); }

    // The block of the application that holds the byte at `address`.
    static size_t block_of(uint32_t address) {
        return (address - symbol("app_start")) / symbol("app_block_size");
    }

    // A copy of the firmware named `name`, every field written by one bincrc -w run with the
    // layout `layout` and the further options `options`.
    std::string stamped(const std::string& name, const std::vector<std::string>& options = {},
                        const std::string& layout = kBlocksApp) {
        const std::string copy = copy_of(plain(), name);
        std::vector<std::string> args = {"-w", "--format", "elf", "--layout", layout};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(copy);
        const RunResult write = run_bincrc(args);
        EXPECT_EQ(write.status, 0) << write.out << write.err;
        EXPECT_EQ(write.err, "");
        return copy;
    }

    // What the firmware prints when the fields named in `failing` (space-separated: vectors,
    // app_crc) and the blocks `blocks` fail.
    static Lines verdicts(const std::string& failing, const std::vector<size_t>& blocks) {
        const auto verdict = [&](const std::string& name) {
            const bool fails = (" " + failing + " ").find(" " + name + " ") != std::string::npos;
            return name + (fails ? ": FAIL" : ": OK");
        };
        char digest[96];
        std::snprintf(digest, sizeof digest, "app_sha: 32 bytes at 0x%08X over 0x%08X:0x%08X",
                      symbol("hdr_app_sha"), symbol("app_start"), symbol("app_end"));
        Lines lines = {verdict("vectors"), verdict("app_crc"), digest};
        for (const size_t block : blocks) {
            lines.push_back("block " + std::to_string(block) + ": FAIL");
        }
        lines.push_back(blocks.empty() ? "BLOCKS OK" : "BLOCKS FAIL");
        return lines;
    }

    // The blocks that hold bytes the ELF file does not load: from the one where the loaded
    // code and data end to the one before the tail's.
    static std::vector<size_t> unloaded_blocks() {
        std::vector<size_t> blocks;
        for (size_t block = block_of(symbol("app_loaded_end"));
             block < block_of(symbol("app_end")) - 1; ++block) {
            blocks.push_back(block);
        }
        return blocks;
    }
};

// The linker reserved erased flash for every field: nothing holds. Stamped, every block holds,
// those that the ELF file leaves unloaded included, read as the layout's fill 0x00 as qemu
// reads them; with --fill 0xFF instead, exactly those blocks fail, and the application's CRC.
TEST_F(BlocksFirmwareTest, StampedEveryBlockHoldsTheUnloadedOnesReadAsTheFill) {
    SKIP_WITHOUT("qemu-system-arm", "arm-none-eabi-nm");
    std::vector<size_t> every_block(symbol("app_block_count"));
    for (size_t i = 0; i < every_block.size(); ++i) {
        every_block[i] = i;
    }
    const std::vector<size_t> unloaded = unloaded_blocks();
    ASSERT_GE(unloaded.size(), 2u) << "the rest of the code's block, and a whole block";
    int status = -1;
    EXPECT_EQ(boot_report(plain(), status), verdicts("vectors app_crc", every_block));
    EXPECT_EQ(status, 1);

    const std::string elf = stamped("stamped.elf");
    EXPECT_EQ(boot_report(elf, status), verdicts("", {}));
    EXPECT_EQ(status, 0);
    const RunResult check = run_bincrc({"-c", "--format", "elf", "--layout", kBlocksApp, elf});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    EXPECT_EQ(boot_report(stamped("erased.elf", {"--fill", "0xFF"}), status),
              verdicts("app_crc", unloaded));
    EXPECT_EQ(status, 1);
}

// A byte flipped in the stamped image, nothing restamped: exactly the block that holds it
// fails (the first, one in the middle, the last), or the block whose entry holds it; the
// application's CRC fails with any of its blocks, and a flip in the digest fails nothing that
// the target checks. bincrc -c agrees that the image no longer holds.
TEST_F(BlocksFirmwareTest, AFlippedByteFailsExactlyItsBlock) {
    SKIP_WITHOUT("qemu-system-arm", "arm-none-eabi-nm");
    const uint32_t last = symbol("app_block_count") - 1;
    const struct {
        const char* symbol;
        uint32_t offset;
        const char* failing;
        std::vector<size_t> blocks;
        const char* what;
    } flips[] = {
        {"head_marker", 0, "app_crc", {0}, "the application's first byte"},
        {"rodata_marker", 3, "app_crc", {block_of(symbol("rodata_marker") + 3)}, ".rodata"},
        {"data_load", 1, "app_crc", {block_of(symbol("data_load") + 1)}, "the copy of .data"},
        {"tail_marker", 2, "app_crc", {last}, "the application's last block"},
        {"app_blocks", 4 * 2 + 1, "", {2}, "the third entry of the table"},
        {"app_blocks", 4 * last, "", {last}, "the last entry of the table"},
        {"hdr_app_crc", 0, "app_crc", {}, "the application's CRC"},
        {"hdr_app_sha", 31, "", {}, "the application's SHA-256"},
    };
    const std::string elf = stamped("stamped.elf");
    const Bytes intact = read_file(elf);
    for (const auto& flip : flips) {
        SCOPED_TRACE(flip.what);
        Bytes damaged = intact;
        damaged.at(file_offset_of(intact, symbol(flip.symbol) + flip.offset)) ^= 0x20;
        const std::string file = make_file("damaged.elf", damaged);
        int status = -1;
        EXPECT_EQ(boot_report(file, status), verdicts(flip.failing, flip.blocks));
        EXPECT_EQ(status, *flip.failing == '\0' && flip.blocks.empty() ? 0 : 1);
        EXPECT_EQ(run_bincrc({"-c", "--format", "elf", "--layout", kBlocksApp, file}).status, 1);
    }
}

// The SHA-256 the tool stamps where the firmware says the digest lies, over the range it names,
// is hashlib's over objcopy's flat image with the gaps read as the layout's fill, 0x00.
TEST_F(BlocksFirmwareTest, DigestWhereTheFirmwareFindsItIsHashlibsSha256) {
    SKIP_WITHOUT("qemu-system-arm", kObjcopy, "arm-none-eabi-nm");
    const std::string elf = stamped("stamped.elf");
    int status = -1;
    ASSERT_EQ(boot_report(elf, status), verdicts("", {}));
    const ShellResult run = run_shell(bounded(
        std::string(kPython) +
        " -c 'import hashlib, sys; image = open(sys.argv[1], \"rb\").read(); " +
        "print(hashlib.sha256(image[int(sys.argv[2], 16):int(sys.argv[3], 16)]).hexdigest())' " +
        quoted(objcopy(elf, "-O binary --gap-fill 0x00", "flat.bin")) + " " +
        nm_value(plain(), "app_start") + " " + nm_value(plain(), "app_end")));
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes file = read_file(elf);
    const size_t at = file_offset_of(file, symbol("hdr_app_sha"));
    std::string stored;
    for (size_t i = at; i < at + 32; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", file[i]);
        stored += digits;
    }
    EXPECT_EQ(stored + "\n", run.out);
}

// The table as a few lines of Python compute it over objcopy's flat image, the gaps read as
// 0xFF: zlib's CRC-32, and crccheck's XMODEM and MPEG-2 (the STM32 CRC unit reads little-endian
// words most significant bit first: MPEG-2 of each word's bytes in reverse).
constexpr const char* kPythonBlockTable = R"(
import sys, zlib
from crccheck.crc import Crc16Xmodem, Crc32Mpeg2
flat, model, order, size = sys.argv[1:5]
start, end, size = int(sys.argv[5], 16), int(sys.argv[6], 16), int(size)
image = open(flat, 'rb').read()
def stm32(data):
    return Crc32Mpeg2.calc(b''.join(data[i:i + 4][::-1] for i in range(0, len(data), 4)))
crc, width = {'crc32': (zlib.crc32, 4), 'stm32': (stm32, 4), 'xmodem': (Crc16Xmodem.calc, 2)}[model]
print(b''.join(crc(image[at:at + size]).to_bytes(width, order)
               for at in range(start, end, size)).hex())
)";

// The table bincrc writes into the ELF file, for the default model, STM32 and XMODEM in
// either byte order, is the Python one; and it is the only change to the file.
TEST_F(BlocksFirmwareTest, TableEqualsPythonOverTheFlatImage) {
    SKIP_WITHOUT(kObjcopy, "arm-none-eabi-nm");
    if (!have_python_modules("crccheck")) {
        GTEST_SKIP() << "python3-crccheck not installed";
    }
    const struct {
        const char* crc;
        const char* python;
        const char* order;
    } models[] = {
        {"CRC-32/ISO-HDLC", "crc32", "little"}, {"CRC-32/ISO-HDLC", "crc32", "big"},
        {"stm32", "stm32", "little"},           {"stm32", "stm32", "big"},
        {"xmodem", "xmodem", "little"},         {"xmodem", "xmodem", "big"},
    };
    const std::string script = make_file("table.py", bytes_of(kPythonBlockTable));
    const Bytes before = read_file(plain());
    const size_t table_at = file_offset_of(before, symbol("app_blocks"));
    for (const auto& m : models) {
        SCOPED_TRACE(std::string(m.crc) + " " + m.order);
        const std::string layout = make_file(
            "table.toml", bytes_of(std::string("format = \"elf\"\nfill = 0xFF\n[[field]]\n"
                                               "name = \"app_blocks\"\nat = \"app_blocks\"\n"
                                               "range = \"app_start:app_end\"\ncrc = \"") +
                                   m.crc + "\"\norder = \"" + m.order + "\"\nblocks = 1024\n"));
        const std::string elf = stamped("stamped.elf", {}, layout);
        const ShellResult run = run_shell(bounded(
            std::string(kPython) + " " + quoted(script) + " " +
            quoted(flat_image(elf, "flat.bin")) + " " + m.python + " " + m.order + " 1024 " +
            nm_value(plain(), "app_start") + " " + nm_value(plain(), "app_end")));
        ASSERT_EQ(run.status, 0) << run.err;
        std::string expected = run.out.substr(0, run.out.find('\n'));
        Bytes table;
        for (size_t i = 0; i + 1 < expected.size(); i += 2) {
            table.push_back(static_cast<uint8_t>(std::stoul(expected.substr(i, 2), nullptr, 16)));
        }
        const size_t width = std::string(m.python) == "xmodem" ? 2 : 4;
        ASSERT_EQ(table.size(), symbol("app_block_count") * width);
        Bytes expected_elf = before;
        std::copy(table.begin(), table.end(), expected_elf.begin() + static_cast<long>(table_at));
        EXPECT_EQ(read_file(elf), expected_elf);
    }
}

}  // namespace
