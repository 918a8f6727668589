// SPDX-License-Identifier: MIT
// The Windows side of platform.hpp: UTF-8 names over the wide API, binary standard streams and
// the UTF-8 console, file identity by volume serial number and file index, and removing a
// split's outputs on Ctrl-C.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

std::wstring widen(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 1) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.pop_back();  // the terminator counted in `length`
    return wide;
}

std::string narrow(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

// The errno the C runtime gives for the same failure of its own opens.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EINVAL;
    }
}

bool occupy_closed_standard_descriptors() {
    // As on POSIX: opened against the stream's direction, so that any use of it fails.
    constexpr std::array<int, 3> kFlags = {_O_WRONLY, _O_RDONLY, _O_RDONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (_get_osfhandle(fd) != -1 || errno != EBADF) {
            continue;
        }
        const int opened = _open("NUL", kFlags[static_cast<size_t>(fd)]);
        if (opened < 0) {
            return false;
        }
        // The runtime may keep the number reserved for a missing standard handle: then another
        // number is taken and `fd` is not free for files anyway.
        if (opened != fd) {
            _close(opened);
        }
    }
    return true;
}

// The console's output code page before the tool set UTF-8; 0 when unchanged.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<UINT> saved_console_code_page{0};

void restore_console_code_page() {
    const UINT previous = saved_console_code_page.exchange(0);
    if (previous != 0) {
        SetConsoleOutputCP(previous);
    }
}

HANDLE handle_of(FILE* file) {
    // The C runtime hands out its handles as integers.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// Volume serial number and file index name a file on Windows; a device, pipe or console exists
// but is never regular.
FileIdentity identity_of_handle(HANDLE handle) {
    FileIdentity identity;
    identity.exists = true;
    BY_HANDLE_FILE_INFORMATION info{};
    identity.pipe = GetFileType(handle) == FILE_TYPE_PIPE;
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0) {
        return identity;
    }
    identity.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    identity.device = info.dwVolumeSerialNumber;
    identity.index = (uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow;
    return identity;
}

// Opens an existing file or directory for its attributes only.
HANDLE open_for_query(const std::wstring& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Absolute path `path` names, `.` and `..` removed; empty if its directory does not exist
// (creating it will fail anyway).
std::wstring full_path(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return {};
    }
    full.resize(length);
    const size_t separator = full.find_last_of(L"\\/");
    if (separator != std::wstring::npos) {
        const std::wstring parent = full.substr(0, separator + 1);
        const DWORD attributes = GetFileAttributesW(parent.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return {};
        }
    }
    return full;
}

// The path a handle's file is reached by once links are followed.
std::wstring final_path(HANDLE handle) {
    const DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
    if (size == 0) {
        return {};
    }
    std::wstring path(size, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= size) {
        return {};
    }
    path.resize(length);
    return path;
}

// --- Ctrl-C cleanup ----------------------------------------------------------------------

// The handler runs on a thread of its own, so the paths are guarded by a lock that it keeps
// until the process has ended: a split that disarms first has completed and keeps its outputs.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::array<const char*, 2> removal_paths{};
SRWLOCK removal_lock = SRWLOCK_INIT;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

BOOL WINAPI remove_outputs_and_end(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    AcquireSRWLockExclusive(&removal_lock);
    bool removed = false;
    for (const char* path : removal_paths) {
        if (path == nullptr) {
            continue;
        }
        const std::wstring wide = widen(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0) {
            // The outputs are open with delete sharing: the name goes now, the data when the
            // process ends.
            DeleteFileW(wide.c_str());
            removed = true;
        }
    }
    if (!removed) {
        ReleaseSRWLockExclusive(&removal_lock);
        return FALSE;  // the default handler ends the process
    }
    restore_console_code_page();
    // Ended at once, with the status the default handler gives, so that the main thread cannot
    // go on to report a split whose outputs are gone.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

// With -municode the C runtime starts here instead of main.
extern "C" int wmain(int argc, wchar_t* argv[]) {
    std::vector<std::string> storage;
    storage.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        storage.push_back(narrow(argv[i]));
    }
    std::vector<char*> arguments(storage.size() + 1, nullptr);
    std::transform(storage.begin(), storage.end(), arguments.begin(),
                   [](std::string& argument) { return argument.data(); });
    return program_main(argc, arguments.data());
}

bool prepare_standard_streams() {
    if (!occupy_closed_standard_descriptors()) {
        report_system_error("Failed to open NUL");
        return false;
    }
    // LF line ends, byte for byte what the tool prints on Linux.
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
    // The tool prints UTF-8 (file names, check marks); 0 means there is no console.
    const UINT previous = GetConsoleOutputCP();
    if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
        saved_console_code_page.store(previous);
        std::atexit(restore_console_code_page);
    }
    return true;
}

FILE* open_stream(const char* name, const char* mode) {
    return _wfopen(widen(name).c_str(), widen(mode).c_str());
}

int remove_file(const char* name) {
    return _wremove(widen(name).c_str());
}

int truncate_file(const char* name, int64_t size) {
    int fd = -1;
    const errno_t opened =
        _wsopen_s(&fd, widen(name).c_str(), _O_RDWR | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (opened != 0) {
        errno = opened;
        return -1;
    }
    const errno_t resized = _chsize_s(fd, size);
    _close(fd);
    if (resized != 0) {
        errno = resized;
        return -1;
    }
    return 0;
}

// Windows has no file size limit signal.
void report_file_size_limit_as_error() {}

FILE* create_output_stream(const char* name) {
    HANDLE handle = CreateFileW(widen(name).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}

int seek_stream(FILE* file, int64_t offset, int whence) {
    return _fseeki64(file, offset, whence);
}

int64_t tell_stream(FILE* file) {
    return _ftelli64(file);
}

void advise_sequential(FILE* /*file*/) {}

// No file-to-file copy in the kernel here: the buffer path copies everything.
size_t kernel_copy(FILE* /*in*/, FILE* /*out*/, size_t /*count*/) {
    return 0;
}

// Holes are not looked for here: the split copies every byte.
int64_t next_extent(FILE* /*file*/, int64_t /*position*/, int64_t limit, bool& hole) {
    hole = false;
    return limit;
}

bool set_stream_size(FILE* file, int64_t size) {
    if (std::fflush(file) != 0) {
        return false;
    }
    const errno_t error = _chsize_s(_fileno(file), size);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

FileIdentity identify_path(const char* path) {
    const std::wstring wide = widen(path);
    HANDLE handle = open_for_query(wide);
    if (handle != INVALID_HANDLE_VALUE) {
        FileIdentity identity = identity_of_handle(handle);
        CloseHandle(handle);
        return identity;
    }
    FileIdentity identity;
    identity.resolved = narrow(full_path(wide).c_str());
    return identity;
}

FileIdentity identify_stream(FILE* file) {
    return identity_of_handle(handle_of(file));
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists && b.exists) {
        return a.regular && b.regular && a.device == b.device && a.index == b.index;
    }
    if (a.exists || b.exists || a.resolved.empty()) {
        return false;
    }
    // Windows file systems ignore case in names.
    const std::wstring wide_a = widen(a.resolved.c_str());
    const std::wstring wide_b = widen(b.resolved.c_str());
    return CompareStringOrdinal(wide_a.c_str(), -1, wide_b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::string resolved_path(const char* path) {
    const std::wstring wide = widen(path);
    HANDLE handle = open_for_query(wide);
    if (handle != INVALID_HANDLE_VALUE) {
        std::wstring final = final_path(handle);
        CloseHandle(handle);
        if (!final.empty()) {
            return narrow(final.c_str());
        }
    }
    return narrow(full_path(wide).c_str());
}

bool is_regular_stream(FILE* file) {
    return identity_of_handle(handle_of(file)).regular;
}

void arm_removal_on_signal() {
    AcquireSRWLockExclusive(&removal_lock);
    removal_paths = {};
    ReleaseSRWLockExclusive(&removal_lock);
    SetConsoleCtrlHandler(remove_outputs_and_end, TRUE);
}

void register_removal_on_signal(int slot, const char* path) {
    AcquireSRWLockExclusive(&removal_lock);
    removal_paths[static_cast<size_t>(slot)] = path;
    ReleaseSRWLockExclusive(&removal_lock);
}

void disarm_removal_on_signal() {
    SetConsoleCtrlHandler(remove_outputs_and_end, FALSE);
    AcquireSRWLockExclusive(&removal_lock);
    removal_paths = {};
    ReleaseSRWLockExclusive(&removal_lock);
}
