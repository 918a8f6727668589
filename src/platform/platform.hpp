// SPDX-License-Identifier: MIT
// What differs between operating systems: the standard streams at start-up, file names and
// positions, holes in sparse files, file identity, the kernel copy, and removing a split's
// outputs when the run is interrupted. One implementation per system (platform_posix.cpp,
// platform_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// --- The process -------------------------------------------------------------------------

// The whole program, defined in main.cpp: UTF-8 arguments in, exit status out. On Windows the
// wide entry point calls it with its arguments converted to UTF-8.
int program_main(int argc, char* argv[]);

// Makes sure descriptors 0, 1 and 2 are open, so that no file the tool opens takes one of
// those numbers and receives text meant for a standard stream. A stream that was closed stays
// unusable: reading or writing it still fails. On Windows also: binary standard output and
// error (LF line ends, as on Linux) and the UTF-8 console code page until exit. Reports a
// failure on standard error and returns false.
bool prepare_standard_streams();

// --- Files -------------------------------------------------------------------------------

// fopen and remove for a UTF-8 name.
FILE* open_stream(const char* name, const char* mode);
int remove_file(const char* name);

// Sets the size of the file `name`, cutting it or extending it with zero bytes (errno set on
// failure).
int truncate_file(const char* name, int64_t size);

// Lets writes beyond the process's file size limit fail with an error (EFBIG) instead of ending
// the process, so that every write path can report it and put the file back. Called once at
// start-up.
void report_file_size_limit_as_error();

// Creates or truncates `name` for writing in binary mode, opened so that the interrupt
// cleanup can remove it while it is still open (errno set on failure).
FILE* create_output_stream(const char* name);

// 64-bit fseek/ftell.
int seek_stream(FILE* file, int64_t offset, int whence);
int64_t tell_stream(FILE* file);

// Read-ahead hint for a stream read from start to end; a failure changes nothing.
void advise_sequential(FILE* file);

// Lets the kernel copy up to `count` bytes from `in` to `out`, both at their current
// positions, without passing them through user space. Returns how many it copied before it
// stopped, refused or met an error; 0 where the system has no such copy.
size_t kernel_copy(FILE* in, FILE* out, size_t count);

// --- Holes in sparse files ---------------------------------------------------------------

// The run of `file` from `position` on, at most `limit` bytes, that is all data or all hole (a
// range the file system keeps no blocks for, read as zeros); `hole` tells which. Where the
// system reports no holes, or `file` is not a regular file, everything is data. The stream's
// position is left as it was. Returns 1 to `limit`.
int64_t next_extent(FILE* file, int64_t position, int64_t limit, bool& hole);

// Writes out what the stream holds, then makes the file `size` bytes long; where it grows,
// the new bytes are a hole. False with errno set on failure.
bool set_stream_size(FILE* file, int64_t size);

// --- File identity -----------------------------------------------------------------------

struct FileIdentity {
    bool exists = false;
    bool regular = false;
    bool block_device = false;
    bool pipe = false;     // a FIFO or socket: what is read from it is gone, it cannot be reread
    uint64_t device = 0;   // device, or volume serial number
    uint64_t index = 0;    // inode, or file index
    uint64_t block = 0;    // a block device's number: two nodes of one device are one device
    std::string resolved;  // for a file that does not exist yet: where it would be created
};

FileIdentity identify_path(const char* path);
FileIdentity identify_stream(FILE* file);

// Whether writing one would overwrite the other: the same regular file, the same block
// device, or two names of one file yet to be created.
bool same_file(const FileIdentity& a, const FileIdentity& b);

// Where data written to `path` goes: through symbolic links, the file they lead to.
std::string resolved_path(const char* path);

bool is_regular_stream(FILE* file);

// --- Removal on interruption -------------------------------------------------------------

// While armed, an interrupt, termination, hang-up or broken-pipe signal (on Windows: Ctrl-C,
// Ctrl-Break or closing the console) removes the registered outputs that are regular files,
// then ends the process as that event would have. Signals the process was started with set to
// be ignored stay ignored (a split under nohup keeps running).
void arm_removal_on_signal();
// `path` (resolved already; it must stay valid while registered) in slot 0 or 1; null forgets it.
void register_removal_on_signal(int slot, const char* path);
// Restores the previous actions and forgets the registered paths.
void disarm_removal_on_signal();
