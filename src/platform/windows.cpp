// Windows implementation of the platform layer. Narrow paths go to the
// ANSI ("A") functions, which use the process's ANSI code page; in another
// narrow code page (set_narrow_code_page) they are widened from it and go
// to the "W" functions.
#include "platform/platform.h"

#include "common/scope_exit.h"
#include "platform/module_search.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include <windows.h>

namespace kelmora::platform {

const char kLogFolder[] = "C:\\kelmora_metalog";
const char kLogFile[] = "C:\\kelmora_metalog\\log.txt";

// Room for the longest UTF-16 text printed: a composed path.
static constexpr size_t kTextUnits = 256;

// CP_ACP, or a code page other than the process's ANSI code page.
constinit static std::atomic<UINT> narrow_code_page{CP_ACP};

void set_narrow_code_page(uint32_t code_page) {
    narrow_code_page.store(code_page == GetACP() ? CP_ACP : code_page, std::memory_order_relaxed);
}

static UINT code_page() { return narrow_code_page.load(std::memory_order_relaxed); }

constinit static std::atomic<RelativeBase> relative_base_hook{nullptr};

void set_relative_base_hook(RelativeBase hook) {
    relative_base_hook.store(hook, std::memory_order_release);
}

// The folder relative paths resolve against, or null for the current
// directory.
static const char16_t *relative_base() {
    const RelativeBase hook = relative_base_hook.load(std::memory_order_acquire);
    return hook != nullptr ? hook() : nullptr;
}

// Room for the longest path the system takes, and its terminator.
static constexpr size_t kWideRoom = 32768;

static bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

static wchar_t ascii_upper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

static bool same_text_ignoring_case(const wchar_t *a, const wchar_t *b) {
    while (*a != 0 && ascii_upper(*a) == ascii_upper(*b)) ++a, ++b;
    return *a == 0 && *b == 0;
}

static size_t length_of(const wchar_t *text) {
    size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// Units of the root of a current directory: "C:" of "C:\dir",
// "\\server\share" of a UNC folder (and so "\\?\C:" of "\\?\C:\dir", as the
// system takes it); 0 when it has none.
static size_t root_units(const wchar_t *folder) {
    if (folder[0] != 0 && folder[1] == L':') return 2;
    if (!is_separator(folder[0]) || !is_separator(folder[1])) return 0;
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
        while (folder[at] != 0 && !is_separator(folder[at])) ++at;
        if (part == 0 && folder[at] != 0) ++at;
    }
    return at;
}

// Makes `path` (in a room of kWideRoom units) what it names when relative
// paths resolve against `base` in place of the current directory: a path
// the current directory does not change stays as it is, and so does a
// device name (for CreateFile, `console_names`, also the console's CONIN$
// and CONOUT$, which it opens by name). False when it names nothing then:
// the base is not known, or the joined path does not fit.
static bool resolve_against(const wchar_t *base, wchar_t *path, bool console_names) {
    // UNC and device paths, a drive with its root, and the empty path.
    if (path[0] == 0 || (is_separator(path[0]) && is_separator(path[1])) ||
        (path[1] == L':' && is_separator(path[2])))
        return true;
    if (console_names &&
        (same_text_ignoring_case(path, L"CONIN$") || same_text_ignoring_case(path, L"CONOUT$")))
        return true;
    // The system makes a device name "\\.\NAME" without looking at the
    // current directory; every such full path is short. (A failure gives 0
    // and leaves the zero-filled room, which is no device.)
    wchar_t device[16] = {};
    const DWORD device_units = GetFullPathNameW(path, 16, device, nullptr);
    if (device_units < 16 && std::wmemcmp(device, L"\\\\.\\", 4) == 0) return true;

    size_t kept = length_of(base);  // units of the base that the path follows
    size_t skipped = 0;             // units of the path that the base replaces
    if (is_separator(path[0])) {
        kept = root_units(base);  // rooted: "\x" on the base's drive or share
    } else if (path[1] == L':') {
        // Drive-relative: against the base on the same drive; another
        // drive's folder is in the environment ("=D:"), where the system
        // finds it.
        if (base[0] == 0) return false;
        if (base[1] != L':' || ascii_upper(base[0]) != ascii_upper(path[0])) return true;
        skipped = 2;
    }
    if (kept == 0) return false;
    const bool separate =
        path[skipped] != 0 && !is_separator(path[skipped]) && !is_separator(base[kept - 1]);
    const size_t rest = length_of(path + skipped);
    const size_t start = kept + (separate ? 1 : 0);
    if (start + rest >= kWideRoom) return false;
    // Moved towards the end (`start` is never before `skipped`), from its
    // terminator back.
    for (size_t unit = rest + 1; unit-- > 0;) path[start + unit] = path[skipped + unit];
    std::memcpy(path, base, kept * sizeof(wchar_t));
    if (separate) path[kept] = L'\\';
    return true;
}

// Calls `call` with `path` widened from the narrow code page, in room for
// the longest path the system takes, and resolved against `base` when it
// is not null; a path longer still, or one that names nothing against the
// base, is passed as an empty one, which names nothing, as the "A"
// functions name nothing for it. Kept out of line, so that the callers'
// frames stay small in the process's own code page.
template <typename Call>
[[gnu::noinline]] static auto with_wide_path(const char *path, const char16_t *base,
                                             bool console_names, Call call) {
    wchar_t wide[kWideRoom] = {};
    if (MultiByteToWideChar(code_page(), 0, path, -1, wide, kWideRoom - 1) == 0) wide[0] = 0;
    if (base != nullptr &&
        !resolve_against(reinterpret_cast<const wchar_t *>(base), wide, console_names))
        wide[0] = 0;
    return call(wide);
}

static HANDLE as_handle(File file) { return reinterpret_cast<HANDLE>(file); }

static File as_file(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<File>(handle);
}

bool path_exists(const char *path) {
    const char16_t *base = relative_base();
    if (code_page() == CP_ACP && base == nullptr)
        return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
    return with_wide_path(path, base, false, [](const wchar_t *wide) {
        return GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
    });
}

void create_directory(const char *path) {
    const char16_t *base = relative_base();
    if (code_page() == CP_ACP && base == nullptr) {
        (void)CreateDirectoryA(path, nullptr);
        return;
    }
    with_wide_path(path, base, false,
                   [](const wchar_t *wide) { (void)CreateDirectoryW(wide, nullptr); });
}

File open_for_reading(const char *path) {
    constexpr DWORD kAccess = GENERIC_READ, kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const char16_t *base = relative_base();
    if (code_page() == CP_ACP && base == nullptr)
        return as_file(CreateFileA(path, kAccess, kShare, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    return with_wide_path(path, base, true, [](const wchar_t *wide) {
        return as_file(CreateFileW(wide, kAccess, kShare, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    });
}

File create_for_writing(const char *path) {
    constexpr DWORD kAccess = GENERIC_WRITE, kShare = FILE_SHARE_READ;
    const char16_t *base = relative_base();
    if (code_page() == CP_ACP && base == nullptr)
        return as_file(CreateFileA(path, kAccess, kShare, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    return with_wide_path(path, base, true, [](const wchar_t *wide) {
        return as_file(CreateFileW(wide, kAccess, kShare, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    });
}

size_t read_up_to(File file, void *data, size_t size) {
    auto *bytes = static_cast<unsigned char *>(data);
    // A PC file that is not a disk file is never waited on: a pipe gives
    // the bytes already in it, a device or a console nothing. ReadFile of
    // no more than PeekNamedPipe reports returns at once.
    const DWORD type = GetFileType(as_handle(file));
    if (type != FILE_TYPE_DISK) {
        DWORD ready = 0;
        if (type != FILE_TYPE_PIPE ||
            !PeekNamedPipe(as_handle(file), nullptr, 0, nullptr, &ready, nullptr))
            return 0;
        size = ready < size ? ready : size;
    }
    size_t total = 0;
    while (total < size) {
        // A failed read reports no bytes read, as the end of the file does.
        DWORD got = 0;
        (void)ReadFile(as_handle(file), bytes + total, static_cast<DWORD>(size - total), &got,
                       nullptr);
        if (got == 0) break;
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

File open_for_appending(const char *path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the
    // end. FILE_READ_DATA for the log's last byte, where the caller has
    // it: a right to append only, or another program holding the log
    // without read sharing, refuses it, and the log is opened for
    // appending alone.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE log = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_DATA, kShare, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION))
        log = CreateFileA(path, FILE_APPEND_DATA, kShare, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return as_file(log);
}

bool ends_mid_line(File file) {
    // A handle opened for appending alone fails the read, which leaves the
    // line break the byte starts as: the line is then written without a
    // line ending before it. The size of a file just opened is always
    // known; a failure would leave it zero, an empty file.
    LARGE_INTEGER end = {};
    (void)GetFileSizeEx(as_handle(file), &end);
    if (end.QuadPart <= 0) return false;
    const ULONGLONG at = static_cast<ULONGLONG>(end.QuadPart) - 1;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    char last = '\n';
    DWORD got = 0;
    (void)ReadFile(as_handle(file), &last, 1, &got, &where);
    return last != '\n';
}

LocalTime local_time() {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

size_t console_text(const char16_t *text, char *out, size_t room) {
    // Through the narrow code page, as the host's own narrow strings are: a
    // character it has no byte for becomes '?' (no best-fit look-alikes).
    // UTF-8, the one Unicode code page Windows runs a process in, takes
    // neither flags nor a default character (and shows every character).
    // No byte's room besides the terminator's (a room of 0 would ask for
    // the size instead of a conversion).
    if (room <= 1) return 0;
    size_t units = 0;
    while (units < kTextUnits && text[units] != 0) ++units;
    const UINT page = code_page();
    const bool utf8 = (page == CP_ACP ? GetACP() : page) == CP_UTF8;
    const int put = WideCharToMultiByte(
        page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t *>(text),
        static_cast<int>(units), out, static_cast<int>(room - 1), utf8 ? nullptr : "?", nullptr);
    return put > 0 ? static_cast<size_t>(put) : 0;
}

void widen(const char *narrow, size_t count, char16_t *wide, size_t room) {
    // Without flags, bytes that do not convert become the default character.
    (void)MultiByteToWideChar(code_page(), 0, narrow, static_cast<int>(count),
                              reinterpret_cast<wchar_t *>(wide), static_cast<int>(room));
}

// ---- the device module's search ---------------------------------------------

namespace {

using search::kPathUnits;

const wchar_t *as_wide(const char16_t *text) { return reinterpret_cast<const wchar_t *>(text); }
wchar_t *as_wide(char16_t *text) { return reinterpret_cast<wchar_t *>(text); }

// A NUL-terminated text as a view.
std::u16string_view terminated(const char16_t *text) {
    size_t length = 0;
    while (text[length] != 0) ++length;
    return std::u16string_view(text, length);
}

// The folder part of a module's full path, or empty when it cannot be had.
// The system gives a module's full path with backslashes; a failure (0)
// leaves no separator, so an empty folder.
std::u16string_view module_folder(HMODULE module, char16_t (&path)[kPathUnits]) {
    const DWORD length = GetModuleFileNameW(module, as_wide(path), kPathUnits);
    // A path that fills the buffer was cut short.
    if (length >= kPathUnits) return {};
    const std::u16string_view file(path, length);
    return file.substr(0, file.rfind(u'\\') + 1);  // npos + 1 is 0
}

// A folder the system reports into the zero-filled `path`, which keeps its
// last unit for the terminator. The system folders always fit; one that did
// not would be written nowhere, so read as empty.
template <typename Query>
std::u16string_view system_folder(Query query, char16_t (&path)[kPathUnits]) {
    (void)query(as_wide(path), kPathUnits - 1);
    return terminated(path);
}

// "<name>.dll"; empty when the name does not fit.
std::u16string_view module_file_name(const char16_t *name, char16_t (&file)[64]) {
    size_t length = 0;
    while (name[length] != 0 && length < sizeof file / sizeof file[0] - 5) {
        file[length] = name[length];
        ++length;
    }
    if (name[length] != 0) return {};
    for (char16_t c : u".dll") file[length++] = c;
    return std::u16string_view(file, length - 1);
}

bool file_present(const char16_t *path) {
    return GetFileAttributesW(as_wide(path)) != INVALID_FILE_ATTRIBUTES;
}

// The process's folders, or those the caller puts in their place.
struct ProcessFolders {
    char16_t executable[kPathUnits];
    char16_t library[kPathUnits];
    char16_t system[kPathUnits];
    char16_t windows[kPathUnits];
    search::Folders folders;
};

constinit std::atomic<const SearchOverrides *> default_overrides{nullptr};

void read_folders(const SearchOverrides *overrides, const char16_t *environment,
                  ProcessFolders &out) {
    if (overrides == nullptr) overrides = default_overrides.load(std::memory_order_acquire);
    HMODULE self = nullptr;
    (void)GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(kLogFile), &self);
    out.folders.executable = overrides != nullptr && overrides->executable_folder != nullptr
                                 ? terminated(overrides->executable_folder)
                                 : module_folder(nullptr, out.executable);
    out.folders.library = overrides != nullptr && overrides->library_folder != nullptr
                              ? terminated(overrides->library_folder)
                              : module_folder(self, out.library);
    out.folders.system = system_folder(GetSystemDirectoryW, out.system);
    out.folders.windows = system_folder(GetWindowsDirectoryW, out.windows);
    out.folders.path_variable = search::path_variable(environment);
}

// Runs the search; `load` false only lists the candidates.
Module run_search(const char16_t *name, const SearchOverrides *overrides, SearchObserver observer,
                  void *context, bool load) {
    char16_t file[64] = {};
    const std::u16string_view file_name = module_file_name(name, file);
    if (file_name.empty()) return nullptr;

    HMODULE loaded = nullptr;
    if (GetModuleHandleExW(load ? 0 : GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, as_wide(file),
                           &loaded)) {
        char16_t path[kPathUnits] = {};
        (void)GetModuleFileNameW(loaded, as_wide(path), kPathUnits - 1);
        if (observer != nullptr)
            observer(context, {SearchPlace::AlreadyLoaded, path, true, load ? loaded : nullptr, 0});
        if (load) return loaded;
    }

    // Null when the system has no memory for the copy: then no PATH. Freeing
    // a null block does nothing.
    wchar_t *environment = GetEnvironmentStringsW();
    ScopeExit free_environment([environment] { (void)FreeEnvironmentStringsW(environment); });
    ProcessFolders process = {};
    read_folders(overrides, reinterpret_cast<const char16_t *>(environment), process);

    const LoadForm form = form_offered_by(GetModuleHandleW(L"kernel32.dll"));
    search::Cursor cursor;
    search::Candidate candidate = {};
    while (search::next_candidate(process.folders, file_name, cursor, candidate)) {
        uint32_t error = 0;
        const Module module = load ? load_module_file(candidate.path, form, &error) : nullptr;
        if (observer != nullptr) {
            const bool present = module != nullptr || file_present(candidate.path);
            observer(context, {candidate.place, candidate.path, present, module, error});
        }
        if (module != nullptr) return module;
    }
    return nullptr;
}

}  // namespace

void set_search_overrides(const SearchOverrides *overrides) {
    default_overrides.store(overrides, std::memory_order_release);
}

LoadForm form_offered_by(Module kernel32) {
    return GetProcAddress(static_cast<HMODULE>(kernel32), "AddDllDirectory") != nullptr
               ? LoadForm::SearchFlags
               : LoadForm::AlteredSearchPath;
}

Module load_module_file(const char16_t *path, LoadForm form, uint32_t *error) {
    // One form per system: a candidate this form refuses (ERROR_INVALID_PARAMETER
    // for a path or a process setting it does not allow) cannot be loaded, and
    // is passed over; the other form would search the current directory.
    constexpr DWORD kSearchFlags =
        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    const DWORD flags =
        form == LoadForm::SearchFlags ? kSearchFlags : LOAD_WITH_ALTERED_SEARCH_PATH;
    HMODULE module = LoadLibraryExW(as_wide(path), nullptr, flags);
    *error = module == nullptr ? GetLastError() : 0;
    return module;
}

void list_module_candidates(const char16_t *name, const SearchOverrides *overrides,
                            SearchObserver visit, void *context) {
    (void)run_search(name, overrides, visit, context, false);
}

Module load_module(const char16_t *name, const SearchOverrides *overrides, SearchObserver observer,
                   void *context) {
    return run_search(name, overrides, observer, context, true);
}

Module load_module(const char16_t *name) { return load_module(name, nullptr); }

void *find_symbol(Module module, const char *symbol) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), symbol));
}

void unload_module(Module module) { (void)FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace kelmora::platform
