#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "input_file.h"
#include "machine.h"
#include "platform/module_search.h"

namespace kelmora::send::machine {

const char kSeparator = '\\';
const char kDeviceModuleFile[] = "VEDorur.dll";
const char kLibraryFile[] = "kelmora_vedorur.dll";

std::string narrow(const char16_t *wide) {
    if (wide == nullptr || wide[0] == 0) return {};
    // wchar_t and char16_t are both 16-bit units on Windows, so the pointer is reinterpreted and
    // no text is converted.
    const auto *text = reinterpret_cast<const wchar_t *>(wide);
    // A length of -1 makes the count include the terminator: "abc" gives 4, and the resize below
    // cuts it back to 3. A failure gives 0.
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

std::u16string widen(const std::string &narrow) {
    if (narrow.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), out.data(),
                            size);
    return std::u16string(out.begin(), out.end());
}

std::string program_folder() {
    wchar_t path[32768] = {};
    const DWORD size = GetModuleFileNameW(nullptr, path, 32768);
    // A return equal to the buffer size means the path was cut short, so it is not used.
    if (size == 0 || size >= 32768) return {};
    std::wstring text(path, size);
    text = text.substr(0, text.find_last_of(L"\\/") + 1);
    return narrow(reinterpret_cast<const char16_t *>(text.c_str()));
}

std::string current_folder() {
    wchar_t path[32768] = {};
    const DWORD size = GetCurrentDirectoryW(32768, path);
    if (size == 0 || size >= 32768) return {};
    return as_folder(narrow(reinterpret_cast<const char16_t *>(path)));
}

std::string as_folder(std::string folder) {
    // Slashes are unified before the last character is tested: "C:/a" becomes "C:\a\". An empty
    // folder becomes a lone backslash.
    for (char &c : folder)
        if (c == '/') c = '\\';
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    return folder;
}

std::string full_path(const std::string &path) { return path; }

std::string absolute(const std::string &path) {
    const std::u16string wide = widen(path);
    const auto *text = reinterpret_cast<const wchar_t *>(wide.c_str());
    // Without a buffer the call returns the size with the terminator; the second call returns the
    // length without it. Success therefore means written < size, and any failure returns the path
    // as given.
    const DWORD size = GetFullPathNameW(text, 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring out(size, L'\0');
    const DWORD written = GetFullPathNameW(text, size, out.data(), nullptr);
    if (written == 0 || written >= size) return path;
    out.resize(written);
    return narrow(reinterpret_cast<const char16_t *>(out.c_str()));
}

PathKind path_kind(const std::string &path) {
    const std::u16string wide = widen(path);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(wide.c_str()));
    // Any failed query counts as missing. Other is not returned on this platform.
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
    return PathKind::File;
}

std::vector<std::string> folder_entries(const std::string &folder) {
    std::vector<std::string> names;
    const std::u16string pattern = widen(as_folder(folder) + "*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(reinterpret_cast<const wchar_t *>(pattern.c_str()), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = narrow(reinterpret_cast<const char16_t *>(found.cFileName));
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::string try_append(const std::string &path) {
    const std::u16string wide = widen(path);
    // OPEN_EXISTING keeps a missing file from being created. All three sharing modes are granted,
    // so a file that another process has open can be tested too, provided that process shares it.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(wide.c_str()), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return error_text(GetLastError());
    CloseHandle(file);
    return {};
}

std::string may_create_in(const std::string &folder) {
    // Opening the folder for adding a file asks its rights and adds nothing.
    const std::u16string wide = widen(folder);
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(wide.c_str()), FILE_ADD_FILE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return error_text(GetLastError());
    CloseHandle(handle);
    return {};
}

std::string user_name() { return environment("USERNAME"); }

std::string environment(const char *name) {
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) return {};
    std::string value(size, '\0');
    // Two calls as in absolute(): a variable that grew in between no longer fits and is reported
    // as empty.
    const DWORD written = GetEnvironmentVariableA(name, value.data(), size);
    if (written == 0 || written >= size) return {};
    value.resize(written);
    return value;
}

namespace {

std::string system_folder(UINT(WINAPI *query)(LPWSTR, UINT)) {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT size = query(folder, MAX_PATH);
    if (size == 0 || size > MAX_PATH) return {};
    return as_folder(narrow(reinterpret_cast<const char16_t *>(folder)));
}

}  // namespace

DependencySearch dependency_search(const std::string &path, const std::string &host_folder) {
    DependencySearch search;
    const std::string own = path.substr(0, path.find_last_of("\\/") + 1);
    const std::string system = system_folder(GetSystemDirectoryW);
    const std::string windows = system_folder(GetWindowsDirectoryW);
    if (platform::form_offered_by(GetModuleHandleW(L"kernel32.dll")) ==
        platform::LoadForm::SearchFlags) {
        // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
        search.folders = {own, as_folder(host_folder), system};
        search.described = "its own folder, the host's folder and the system folder";
        return search;
    }
    // LOAD_WITH_ALTERED_SEARCH_PATH: the standard order, from the module's
    // folder instead of the program's.
    search.folders = {own, system, windows + "System\\", windows, current_folder()};
    const std::string path_variable = environment("PATH");
    for (size_t start = 0; start <= path_variable.size();) {
        size_t end = path_variable.find(';', start);
        if (end == std::string::npos) end = path_variable.size();
        if (end > start)
            search.folders.push_back(as_folder(path_variable.substr(start, end - start)));
        start = end + 1;
    }
    search.described =
        "its own folder, the system folders, the Windows folder, the current directory and PATH";
    return search;
}

std::string redirected_system_folder() {
    // 0 on 32-bit Windows (ERROR_CALL_NOT_IMPLEMENTED).
    return system_folder(GetSystemWow64DirectoryW);
}

std::vector<NamedEntry> library_path_modules() { return {}; }

std::string loader_message(const std::string &) { return {}; }

// The mode applies to bytes read from now on, so this has to run before the first read of standard
// input.
void binary_stdin() { (void)_setmode(_fileno(stdin), _O_BINARY); }

std::string error_text(uint32_t code) {
    if (code == 0) return {};
    char *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so it is released with LocalFree below. IGNORE_INSERTS leaves placeholders such as
    // %1 in the text, as no arguments are passed.
    const DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = "error " + std::to_string(code);
    if (size > 0 && text != nullptr) {
        std::string detail(text, size);
        // System messages end in a full stop and a line break, which would break up a sentence
        // built around them. The result reads like "error 5: Access is denied"; without a system
        // text only "error 5" remains.
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' ||
                                   detail.back() == ' ' || detail.back() == '.'))
            detail.pop_back();
        // No name is at hand for the placeholder, so the seven characters of " for %1" are cut
        // out.
        const size_t insert = detail.find(" for %1");
        if (insert != std::string::npos) detail.erase(insert, 7);
        message += ": " + detail;
    }
    if (text != nullptr) LocalFree(text);
    return message;
}

}  // namespace kelmora::send::machine

namespace kelmora::send {

// ---- the file reader (input_file.h) -------------------------------------------

void InputFile::open(const std::string &path, Accept accept) {
    const std::u16string wide = machine::widen(path);
    const auto *name = reinterpret_cast<const wchar_t *>(wide.c_str());
    // Opening a file, a pipe or a device never waits.
    HANDLE file =
        CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A folder does not open as a file.
        const DWORD code = GetLastError();
        const DWORD attributes = GetFileAttributesW(name);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind_ = FileKind::Folder;
            error_ = "is a folder";
        } else {
            error_ = machine::error_text(code);
        }
        return;
    }
    const DWORD type = GetFileType(file);
    kind_ = type == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
    if (kind_ == FileKind::Other && accept == Accept::RegularFile) {
        error_ = type == FILE_TYPE_PIPE ? "is a pipe, not a regular file"
                                        : "is a device or a console, not a regular file";
        CloseHandle(file);
        return;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
}

std::optional<size_t> InputFile::read(void *data, size_t size) {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    DWORD wanted = size < MAXDWORD ? static_cast<DWORD>(size) : MAXDWORD;
    if (kind_ == FileKind::Other) {
        // Never waited on: a pipe gives the bytes already in it (ReadFile
        // of no more than PeekNamedPipe reports returns at once), a device
        // or a console nothing.
        DWORD ready = 0;
        if (GetFileType(file) != FILE_TYPE_PIPE ||
            !PeekNamedPipe(file, nullptr, 0, nullptr, &ready, nullptr))
            return 0;
        wanted = std::min(wanted, ready);
        if (wanted == 0) return 0;
    }
    DWORD got = 0;
    if (!ReadFile(file, data, wanted, &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        error_ = machine::error_text(code);
        return std::nullopt;
    }
    return got;
}

void InputFile::close() {
    if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kClosed;
}

}  // namespace kelmora::send
