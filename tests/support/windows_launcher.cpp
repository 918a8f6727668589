// SPDX-License-Identifier: MIT
// Runs a Windows program with the argv[0] the test chose, as a Windows shell would pass it
// (the argument order of qemu-user, which the harness gives every emulator):
//   windows_launcher.exe -0 <argv0> <program> [arguments...]
// Wine alone always passes the program's full DOS path as argv[0]. The standard handles are
// inherited, and the program's exit status is this one's.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// One argument quoted so that the C runtime's parser gives it back unchanged.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double only before a quote; the quote itself is escaped.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, L'\\');  // before the closing quote
    out.push_back(L'"');
    return out;
}

// The launcher's own failures say so on standard error, with statuses the tool never gives
// (125 to 127), so that no failure of the harness passes for an outcome of the tool.
int fail(int status, const wchar_t* what, const wchar_t* program) {
    const DWORD error = GetLastError();
    std::fwprintf(stderr, L"windows_launcher: %ls %ls (Windows error %lu)\n", what, program, error);
    return status;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t* argv[]) {
    if (argc < 4 || std::wstring(argv[1]) != L"-0") {
        std::fwprintf(stderr, L"usage: windows_launcher.exe -0 <argv0> <program> [arguments...]\n");
        return 126;
    }
    std::wstring command_line = quoted(argv[2]);
    for (int i = 4; i < argc; ++i) {
        command_line += L' ';
        command_line += quoted(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(argv[3], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
        return fail(127, L"cannot start", argv[3]);
    }
    CloseHandle(process.hThread);
    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
        return fail(125, L"cannot wait for", argv[3]);
    }
    if (GetExitCodeProcess(process.hProcess, &status) == 0) {
        return fail(125, L"cannot read the exit status of", argv[3]);
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
