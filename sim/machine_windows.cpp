// The machine's services on Windows, and DllMain for the load and unload events.
#include <io.h>
#include <windows.h>

#include "common/utf8.h"
#include "sim.h"

namespace vedorur_sim::machine {

// Serves the environment, the journal and the disk's files through Windows calls, and lets DllMain
// report load and unload. Journal paths stay in the narrow form that CreateFileA takes, while disk
// paths are widened by setting_path before open_file uses them.
std::string module_path(HINSTANCE instance);

std::string environment(const char *name) {
    std::string value(256, '\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) return std::string();
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // the room it asks for, terminator included
    }
}

void append_line(const std::string &path, const std::string &line) {
    if (path.empty()) return;
    const std::string text = line + "\n";
    // FILE_APPEND_DATA alone: every write lands at the end of the file.
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    (void)WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    (void)CloseHandle(file);
}

fs::path setting_path(const std::string &text) {
    if (text.empty()) return fs::path();
    const int length = static_cast<int>(text.size());
    // The first call only counts the wide units. The explicit length keeps a terminator out of the
    // count and so out of the path.
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (units <= 0) return fs::path();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    (void)MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), units);
    return fs::path(wide);
}

std::FILE *open_file(const fs::path &path, const char *mode) {
    std::wstring wide_mode;
    for (const char *c = mode; *c != 0; ++c) wide_mode += static_cast<wchar_t>(*c);
    return _wfopen(path.c_str(), wide_mode.c_str());
}

// Bytes still in the stream's buffer are not counted, so the caller flushes first.
bool file_size(std::FILE *file, uint64_t &size) {
    const __int64 length = _filelengthi64(_fileno(file));
    if (length < 0) return false;
    size = static_cast<uint64_t>(length);
    return true;
}

std::string module_path(HINSTANCE instance) {
    char16_t wide[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(instance, reinterpret_cast<wchar_t *>(wide), MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::string();
    return kelmora::utf8(std::u16string_view(wide, length));
}

}  // namespace vedorur_sim::machine

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        (void)DisableThreadLibraryCalls(instance);
        vedorur_sim::module_loaded(vedorur_sim::machine::module_path(instance));
    } else if (reason == DLL_PROCESS_DETACH) {
        // A non-null `reserved` means the process is ending.
        vedorur_sim::module_unloading(reserved != nullptr);
    }
    // A FALSE on process attach would make the load fail, so a journal that cannot be written does
    // not stop the module from loading.
    return TRUE;
}
