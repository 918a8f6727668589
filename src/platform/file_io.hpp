// SPDX-License-Identifier: MIT
// Small RAII and reporting helpers shared by the file operations.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.hpp"

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// A stream that is closed on every path out of the scope that owns it.
using FilePtr = std::unique_ptr<FILE, FileCloser>;

inline FilePtr open_file(const char* name, const char* mode) {
    return FilePtr(open_stream(name, mode));
}

// Closes the stream now and tells whether everything written to it reached the file.
inline bool close_file_checked(FilePtr& file) {
    return std::fclose(file.release()) == 0;
}

// "<what>: <description of errno>" on standard error.
inline void report_system_error(const char* what) {
    const int saved = errno;
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(saved));
}

// Position of the end of the stream, or -1 if the stream cannot seek there (errno set).
inline int64_t seek_to_end(FILE* file) {
    if (seek_stream(file, 0, SEEK_END) != 0) {
        return -1;
    }
    return tell_stream(file);
}

// A stream opened and positioned at its end, with the end position as its size.
struct MeasuredFile {
    FilePtr file;
    int64_t size = -1;
};

// Opens `name` and seeks to its end. On failure reports `open_error` or the failed seek and
// returns no stream. `unbuffered` turns stdio buffering off before the stream is first used.
inline MeasuredFile open_measured(const char* name, const char* mode, const char* open_error,
                                  bool unbuffered = false) {
    MeasuredFile measured{open_file(name, mode)};
    if (!measured.file) {
        report_system_error(open_error);
        return measured;
    }
    if (unbuffered) {
        std::setvbuf(measured.file.get(), nullptr, _IONBF, 0);
    }
    measured.size = seek_to_end(measured.file.get());
    if (measured.size < 0) {
        report_system_error("Failed to seek to end");
        measured.file.reset();
    }
    return measured;
}

// A heap buffer, or null with errno set to ENOMEM.
inline std::unique_ptr<uint8_t[]> allocate_buffer(size_t size) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) {
        errno = ENOMEM;
    }
    return buffer;
}
