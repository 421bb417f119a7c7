/*
 * Wraps wide Win32 calls behind narrow strings: paths are widened on the way in and results
 * narrowed on the way out, both through the ANSI code page. The folder functions return an empty
 * string when the system call fails or its result does not fit the buffer. try_append turns its
 * failure into words through error_text.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <string>

#include "host.h"

namespace kelmora::send::host {

const char kSeparator = '\\';
const char kDeviceModuleFile[] = "VEDorur.dll";
const char kLibraryFile[] = "kelmora_vedorur.dll";

std::string narrow(const char16_t *wide) {
    if (wide == nullptr || wide[0] == 0) return {};
    const auto *text = reinterpret_cast<const wchar_t *>(wide);
    // The length -1 makes the size count the terminator: "ab" gives 3, three bytes are written and
    // the resize leaves 2. A size of 0 is a failed conversion.
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

std::u16string widen(const std::string &narrow) {
    if (narrow.empty()) return {};
    // An explicit length is passed here, so the size counts no terminator and the result needs no
    // trimming. A failed conversion gives an empty string.
    const int size = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()),
                                         nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), out.data(),
                            size);
    return std::u16string(out.begin(), out.end());
}

std::string program_folder() {
    wchar_t path[32768] = {};
    const DWORD size = GetModuleFileNameW(nullptr, path, 32768);
    // A path cut to fit returns the full buffer size, so 32768 means truncated, not a usable path.
    if (size == 0 || size >= 32768) return {};
    std::wstring text(path, size);
    text = text.substr(0, text.find_last_of(L"\\/") + 1);
    return narrow(reinterpret_cast<const char16_t *>(text.c_str()));
}

std::string current_folder() {
    wchar_t path[32768] = {};
    const DWORD size = GetCurrentDirectoryW(32768, path);
    // When the buffer is too small the call returns the size it needs, which the upper bound
    // catches.
    if (size == 0 || size >= 32768) return {};
    return as_folder(narrow(reinterpret_cast<const char16_t *>(path)));
}

std::string as_folder(std::string folder) {
    // Forward slashes become backslashes throughout, so C:/logs gives C:\logs\. An empty folder
    // becomes a single backslash.
    for (char &c : folder)
        if (c == '/') c = '\\';
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    return folder;
}

std::string full_path(const std::string &path) { return path; }

PathKind path_kind(const std::string &path) {
    const std::u16string wide = widen(path);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(wide.c_str()));
    // Any failure to read the attributes counts as Missing, a denied access included. Whatever
    // exists and is no directory is a File; Other is not returned here.
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
    return PathKind::File;
}

std::string try_append(const std::string &path) {
    const std::u16string wide = widen(path);
    // OPEN_EXISTING keeps the probe from creating the file. Sharing read, write and delete lets it
    // open a file that another process holds open, as long as that process shares append access
    // too.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(wide.c_str()), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return error_text(GetLastError());
    CloseHandle(file);
    return {};
}

std::vector<std::string> library_path_modules() { return {}; }

void binary_stdin() { (void)_setmode(_fileno(stdin), _O_BINARY); }

std::string error_text(uint32_t code) {
    if (code == 0) return {};
    char *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast and the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed
    // for placeholders such as %1.
    const DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = "error " + std::to_string(code);
    if (size > 0 && text != nullptr) {
        std::string detail(text, size);
        // System messages end in a full stop and a line break; both go, so that the text can stand
        // inside a longer line.
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' ||
                                   detail.back() == ' ' || detail.back() == '.'))
            detail.pop_back();
        // The placeholder stays unfilled, so its seven characters are cut out.
        const size_t insert = detail.find(" for %1");
        if (insert != std::string::npos) detail.erase(insert, 7);
        message += ": " + detail;
    }
    if (text != nullptr) LocalFree(text);
    return message;
}

}  // namespace kelmora::send::host
