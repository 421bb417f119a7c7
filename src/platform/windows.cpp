// Windows implementation of the platform layer. Narrow paths go to the
// ANSI ("A") functions, which use the process's ANSI code page.
#include "platform/platform.h"

#include <cstdio>
#include <cwchar>

#include <windows.h>

namespace kelmora::platform {

const char kLogFolder[] = "C:\\kelmora_metalog";
const char kLogFile[] = "C:\\kelmora_metalog\\log.txt";
const char kLineEnding[] = "\r\n";

static HANDLE as_handle(File file) { return reinterpret_cast<HANDLE>(file); }

static File as_file(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<File>(handle);
}

bool path_exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

void create_directory(const char *path) { (void)CreateDirectoryA(path, nullptr); }

File open_for_reading(const char *path) {
    return as_file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

File create_for_writing(const char *path) {
    return as_file(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

size_t read_up_to(File file, void *data, size_t size) {
    auto *bytes = static_cast<unsigned char *>(data);
    size_t total = 0;
    while (total < size) {
        DWORD got = 0;
        if (!ReadFile(as_handle(file), bytes + total, static_cast<DWORD>(size - total), &got,
                      nullptr) ||
            got == 0)
            break;
        total += got;
    }
    return total;
}

size_t write_once(File file, const void *data, size_t size) {
    DWORD put = 0;
    (void)WriteFile(as_handle(file), data, static_cast<DWORD>(size), &put, nullptr);
    return put;
}

bool close_file(File file) { return CloseHandle(as_handle(file)) != 0; }

bool append_to_file(const char *path, const char *text, size_t size) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
    HANDLE log = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return false;
    (void)write_once(as_file(log), text, size);
    (void)CloseHandle(log);
    return true;
}

LocalTime local_time() {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void print_utf16(const char *before, const char16_t *text, const char *after) {
    std::printf("%s%ls%s", before, reinterpret_cast<const wchar_t *>(text), after);
    std::fflush(stdout);
}

void widen(const char *narrow, size_t count, char16_t *wide, size_t room) {
    // Without flags, bytes that do not convert become the default character.
    (void)MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(count),
                              reinterpret_cast<wchar_t *>(wide), static_cast<int>(room));
}

Module load_module(const char16_t *name) {
    // Never the current directory: only the application's and system folders.
    return LoadLibraryExW(reinterpret_cast<const wchar_t *>(name), nullptr,
                          LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void *find_symbol(Module module, const char *symbol) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), symbol));
}

void unload_module(Module module) { (void)FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace kelmora::platform
