// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

bool occupy_closed_standard_descriptors() {
    // Opened against the stream's direction, so that it takes the number but any use of the
    // stream fails with EBADF, as on a closed descriptor.
    constexpr std::array<int, 3> kFlags = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        const int opened = open("/dev/null", kFlags[static_cast<size_t>(fd)]);
        if (opened < 0) {
            return false;
        }
        // The lowest free number is taken, which is `fd` itself.
        if (opened != fd) {
            close(opened);
            errno = EBADF;
            return false;
        }
    }
    return true;
}

// Absolute path a not-yet-existing name would be created at, following dangling links.
std::string resolve_future_path(const std::string& path, int links_left) {
    struct stat link_info {};
    if (links_left > 0 && lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
        std::string link(static_cast<size_t>(PATH_MAX), '\0');
        const ssize_t length = readlink(path.c_str(), link.data(), link.size());
        if (length > 0) {
            link.resize(static_cast<size_t>(length));
            if (link.front() != '/') {
                const size_t slash = path.rfind('/');
                link.insert(0, slash == std::string::npos ? "" : path.substr(0, slash + 1));
            }
            return resolve_future_path(link, links_left - 1);
        }
    }
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // realpath allocates its result with malloc.
    const std::unique_ptr<char, decltype(&std::free)> real_parent(realpath(parent.c_str(), nullptr),
                                                                  &std::free);
    if (!real_parent) {
        return {};  // creating it will fail anyway
    }
    return std::string(real_parent.get()) + "/" + base;
}

FileIdentity existing_file(const struct stat& info) {
    FileIdentity identity;
    identity.exists = true;
    identity.regular = S_ISREG(info.st_mode);
    identity.block_device = S_ISBLK(info.st_mode);
    identity.pipe = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
    identity.block = info.st_rdev;
    identity.device = info.st_dev;
    identity.index = info.st_ino;
    return identity;
}

}  // namespace

bool prepare_standard_streams() {
    if (!occupy_closed_standard_descriptors()) {
        report_system_error("Failed to open /dev/null");
        return false;
    }
    return true;
}

FILE* open_stream(const char* name, const char* mode) {
    return std::fopen(name, mode);
}

int remove_file(const char* name) {
    return std::remove(name);
}

int truncate_file(const char* name, int64_t size) {
    return truncate(name, static_cast<off_t>(size));
}

void report_file_size_limit_as_error() {
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

FILE* create_output_stream(const char* name) {
    return std::fopen(name, "wb");
}

int seek_stream(FILE* file, int64_t offset, int whence) {
    return fseeko(file, static_cast<off_t>(offset), whence);
}

int64_t tell_stream(FILE* file) {
    return static_cast<int64_t>(ftello(file));
}

void advise_sequential(FILE* file) {
    (void)posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

size_t kernel_copy(FILE* in, FILE* out, size_t count) {
    const int in_fd = fileno(in);
    const int out_fd = fileno(out);
    size_t copied = 0;
    while (copied < count) {
        const ssize_t n = copy_file_range(in_fd, nullptr, out_fd, nullptr, count - copied, 0);
        if (n > 0) {
            copied += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return copied;
}

int64_t next_extent(FILE* file, int64_t position, int64_t limit, bool& hole) {
    hole = false;
    const int fd = fileno(file);
    struct stat info {};
    // A device or FIFO may answer any seek with its current position: no holes there.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return limit;
    }
    const off_t saved = lseek(fd, 0, SEEK_CUR);
    if (saved < 0) {
        return limit;
    }
    int64_t length = limit;
    const off_t hole_start = lseek(fd, static_cast<off_t>(position), SEEK_HOLE);
    if (hole_start > position) {
        length = std::min<int64_t>(limit, hole_start - position);
    } else if (hole_start == position) {
        // The hole ends where data starts again, or at the end of the file.
        const off_t data_start = lseek(fd, static_cast<off_t>(position), SEEK_DATA);
        const int64_t end = data_start >= 0 ? data_start : errno == ENXIO ? info.st_size : 0;
        if (end > position) {
            hole = true;
            length = std::min<int64_t>(limit, end - position);
        }
    }
    // Otherwise (no answer, or a position past the end of a file that shrank) it is data, and
    // reading it reports whatever is wrong.
    (void)lseek(fd, saved, SEEK_SET);
    return length;
}

bool set_stream_size(FILE* file, int64_t size) {
    if (std::fflush(file) != 0) {
        return false;
    }
    int result = 0;
    do {
        result = ftruncate(fileno(file), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

FileIdentity identify_path(const char* path) {
    struct stat info {};
    if (stat(path, &info) == 0) {
        return existing_file(info);
    }
    FileIdentity identity;
    identity.resolved = resolve_future_path(path, 8);
    return identity;
}

FileIdentity identify_stream(FILE* file) {
    struct stat info {};
    return fstat(fileno(file), &info) == 0 ? existing_file(info) : FileIdentity{};
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists && b.exists) {
        if (a.block_device && b.block_device) {
            return a.block == b.block;
        }
        return a.regular && b.regular && a.device == b.device && a.index == b.index;
    }
    return !a.exists && !b.exists && !a.resolved.empty() && a.resolved == b.resolved;
}

std::string resolved_path(const char* path) {
    const std::unique_ptr<char, decltype(&std::free)> target(realpath(path, nullptr), &std::free);
    return target ? std::string(target.get()) : resolve_future_path(path, 8);
}

bool is_regular_stream(FILE* file) {
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

constexpr std::array<int, 4> kRemovalSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A handler can reach only static storage. The paths point into the caller's strings.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::array<std::atomic<const char*>, 2> removal_paths{};
std::array<struct sigaction, kRemovalSignals.size()> previous_actions{};
std::array<bool, kRemovalSignals.size()> installed{};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

sigset_t removal_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kRemovalSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

// Only async-signal-safe calls: stat, unlink, sigaction, raise. A name is registered before
// its output is opened, so it may still be a FIFO or device being opened: only a regular file
// is removed.
extern "C" void remove_outputs_and_reraise(int signal) {
    for (const std::atomic<const char*>& slot : removal_paths) {
        struct stat info {};
        const char* path = slot.load();
        if (path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode)) {
            unlink(path);
        }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal, &default_action, nullptr);
    // Delivered once the handler returns, with the default action: the process ends by it.
    raise(signal);
}

void forget_paths() {
    for (std::atomic<const char*>& slot : removal_paths) {
        slot.store(nullptr);
    }
}

}  // namespace

void arm_removal_on_signal() {
    forget_paths();
    struct sigaction action {};
    action.sa_handler = remove_outputs_and_reraise;
    action.sa_mask = removal_signal_set();  // one handler run at a time
    for (size_t i = 0; i < kRemovalSignals.size(); ++i) {
        installed[i] = false;
        if (sigaction(kRemovalSignals[i], nullptr, &previous_actions[i]) != 0 ||
            previous_actions[i].sa_handler == SIG_IGN) {
            continue;
        }
        installed[i] = sigaction(kRemovalSignals[i], &action, nullptr) == 0;
    }
}

void register_removal_on_signal(int slot, const char* path) {
    removal_paths[static_cast<size_t>(slot)].store(path);
}

void disarm_removal_on_signal() {
    for (size_t i = 0; i < kRemovalSignals.size(); ++i) {
        if (installed[i]) {
            sigaction(kRemovalSignals[i], &previous_actions[i], nullptr);
            installed[i] = false;
        }
    }
    forget_paths();
}
