#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "child.h"
#include "machine.h"

namespace kelmora::send::machine {
namespace {

// `arg` as the C runtime splits a command line: in quotes, a backslash
// doubled where a quote follows it (or the closing quote does).
std::wstring quoted(const std::wstring &arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

std::wstring wide(const std::string &text) {
    const std::u16string units = widen(text);
    return std::wstring(units.begin(), units.end());
}

// The exception codes a crash ends a process with, in words.
const char *exception_words(uint32_t code) {
    switch (code) {
    case 0xC0000005u:
        return "an access violation";
    case 0xC000001Du:
        return "an illegal instruction";
    case 0xC0000094u:
        return "an integer division by zero";
    case 0xC00000FDu:
        return "a stack overflow";
    case 0xC0000409u:
        return "a stack buffer overrun";
    case 0xC0000374u:
        return "a corrupted heap";
    case 0x80000003u:
        return "a breakpoint";
    default:
        return nullptr;
    }
}

// Reads the child's output until it closes it or the time is up.
void read_output(HANDLE from, HANDLE process, ChildRun &run, unsigned seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char block[4096];
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(from, nullptr, 0, nullptr, &waiting, nullptr)) return;  // closed
        if (waiting > 0) {
            DWORD got = 0;
            if (!ReadFile(from, block, sizeof block, &got, nullptr) || got == 0) return;
            run.output.append(block, got);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            run.timed_out = true;
            return;
        }
        // The child ended and nothing is left: the pipe breaks soon after.
        (void)WaitForSingleObject(process, 10);
    }
}

}  // namespace

ChildRun run_this_program(const std::vector<std::string> &args, unsigned seconds) {
    ChildRun run;
    wchar_t self[32768] = {};
    const DWORD size = GetModuleFileNameW(nullptr, self, 32768);
    if (size == 0 || size >= 32768) {
        run.error = error_text(GetLastError());
        return run;
    }
    std::wstring command_line = quoted(self);
    for (const std::string &arg : args) command_line += L" " + quoted(wide(arg));
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0) ||
        !SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
        run.error = error_text(GetLastError());
        return run;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    const BOOL created = CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    (void)CloseHandle(write_end);
    if (!created) {
        run.error = error_text(GetLastError());
        (void)CloseHandle(read_end);
        return run;
    }
    run.started = true;
    (void)CloseHandle(process.hThread);
    read_output(read_end, process.hProcess, run, seconds);
    (void)CloseHandle(read_end);
    if (run.timed_out) (void)TerminateProcess(process.hProcess, 1);
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    (void)GetExitCodeProcess(process.hProcess, &code);
    (void)CloseHandle(process.hProcess);
    run.exit_code = code;
    // An exception's code (0xC...) or a breakpoint's is a crash, not an exit.
    run.exited = !run.timed_out && code < 0x80000000u;
    return run;
}

namespace {

// A crash that no handler of the module takes ends the process at once,
// with the exception's code: no debugger starts, no dialog waits.
LONG WINAPI end_with_the_code(EXCEPTION_POINTERS *exception) {
    (void)TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void prepare_child() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    (void)SetUnhandledExceptionFilter(end_with_the_code);
}

std::string crash_text(const ChildRun &run) {
    if (run.timed_out) return "no end after its time, so it was ended";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(run.exit_code));
    if (run.exited) return "exit code " + std::to_string(run.exit_code) + " (" + hex + ")";
    std::string text = std::string("exception ") + hex + " (" + std::to_string(run.exit_code);
    if (const char *words = exception_words(run.exit_code)) text += std::string(", ") + words;
    return text + ")";
}

}  // namespace kelmora::send::machine
