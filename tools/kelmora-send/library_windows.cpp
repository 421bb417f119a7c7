// Windows: the library is loaded from this program's own folder, never from
// the current directory. The library then finds the device module in the
// same folder, the application's directory.
#include <windows.h>

#include <cstring>
#include <string>

#include "diag/failures.h"
#include "library.h"
#include "machine.h"

namespace kelmora::send {
namespace {

constexpr wchar_t kLibraryName[] = L"kelmora_vedorur.dll";

// wchar_t is 16 bits wide on Windows, so the text can be passed on as char16_t without converting
// it.
std::string narrow(const std::wstring &wide) {
    return machine::narrow(reinterpret_cast<const char16_t *>(wide.c_str()));
}

// The folder of this program's file, with its closing backslash.
std::wstring own_folder() {
    // The buffer starts at MAX_PATH and doubles until the path fits, so long paths are not cut.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0) return {};
        // A truncated path returns exactly the buffer size, so only a smaller value is a whole
        // path: with 260 characters of room, 259 is accepted and 260 leads to another round with
        // 520.
        if (size < path.size()) {
            path.resize(size);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// `out` is written only when the export exists. `path` serves the error text alone.
template <typename Function>
bool look_up(HMODULE module, const char *name, const std::wstring &path, Function &out,
             std::string &error) {
    FARPROC symbol = GetProcAddress(module, name);
    if (symbol == nullptr) {
        error = narrow(path) + " has no export " + name;
        return false;
    }
    out = reinterpret_cast<Function>(reinterpret_cast<void *>(symbol));
    return true;
}

}  // namespace

// On success the module is deliberately not freed, because the pointers in `library` lead into it.
// After false they must not be called, even if one was set.
bool load_library(Library &library, std::string &error) {
    const std::wstring path = own_folder() + kLibraryName;
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        error = "cannot load " + narrow(path) + ": " + machine::error_text(GetLastError());
        return false;
    }
    // The && stops at the first missing export, so `error` names that one.
    if (look_up(module, kDiskExport, path, library.write_file_to_disk, error) &&
        look_up(module, kDongleExport, path, library.write_file_to_dongle, error)) {
        library.path = narrow(path);
        return true;
    }
    FreeLibrary(module);
    return false;
}

std::string loaded_path(void *module, const char *symbol) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(module), symbol);
    HMODULE holder = nullptr;
    if (address == nullptr ||
        !GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(address)), &holder))
        return "unknown";
    std::wstring path(32768, L'\0');
    const DWORD size = GetModuleFileNameW(holder, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0 || size >= path.size()) return "unknown";
    path.resize(size);
    return narrow(path);
}

}  // namespace kelmora::send
