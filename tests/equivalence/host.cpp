// The equivalence run's host. One source, built twice:
// as a 32-bit host of the 32-bit DLL (the windows tree) and as a 64-bit host
// of the 64-bit DLL and its helper (the windows64 tree). From a seed it makes
// one sequence of calls, the same in both builds, and writes a record of
// each call that names nothing of the bitness or of the run's folder, so
// that the two records can be compared line by line (run.sh).
//
//   kelmora_equivalence32.exe --seed S --calls N --record FILE --trace FILE
//                             --journal FILE [--enable console-names]
//                             [--enable gone-directory]
//
// It runs in a folder of its own (its current directory at the start, "the
// root"), with its standard output sent to the file --trace names. Beside
// the root: bin/, its .exe with the library, for the 64-bit DLL its helper,
// and the simulated device twice, VEDorur.sim and VEDorur.noentry, which it
// copies to VEDorur.dll (or removes) between calls; full/, where run.sh
// links response files to /dev/full; and the folders it makes for PATH.
// Before each call it may change the simulator's settings, PATH, the current
// directory and the device module, end its helper (the 64-bit host's), and
// write or remove the PC file; then it calls one export and records
//   - the call, with the root shown as <root> and its drive as <drive>;
//   - the result;
//   - what changed below the root during the call (files with their size
//     and bytes, folders), the simulator's virtual disk included;
//   - the failure log's new lines (C:\kelmora_metalog\log.txt), their
//     date and time masked;
//   - the bytes the call wrote to standard output (the console trace);
//   - the simulator's new journal lines, the folder of the root shown as
//     <run> in the path the module was loaded from.
// Every line of a call starts with "c<number> ". The generator draws from
// splitmix64 only, and never looks at what a call did, so both builds draw
// the same sequence whatever they give.
//
// Two kinds of case are left out unless --enable turns them on, as they
// need more of the run than the others: console-names (CON, CONIN$ and
// CONOUT$ as the PC file, in hosts without a console) and gone-directory (a
// current directory removed from under the host, which run.sh removes from
// the build machine when the host asks). The suite's short run turns both on.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kelmora_vedorur.h"

namespace {

// ---- the generator ----------------------------------------------------------

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to n - 1.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    // True `per_mille` times in 1000.
    bool chance(uint32_t per_mille) { return below(1000) < per_mille; }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 56); }
    template <typename T, size_t N>
    const T &pick(const T (&items)[N]) {
        return items[below(static_cast<uint32_t>(N))];
    }

private:
    uint64_t state_;
};

// ---- text -------------------------------------------------------------------

// Printable ASCII as it is, every other byte and '%' as %XX.
std::string escaped(const std::string &bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '%') {
            out += c;
        } else {
            char hex[4] = {};
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

std::string utf8_of(const std::wstring &wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// ASCII only: the paths this program builds itself.
std::wstring wide_of(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string hex_of(const std::string &bytes) {
    std::string out;
    for (const char c : bytes) {
        char hex[3] = {};
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        out += hex;
    }
    return out;
}

bool starts_with_ci(const std::string &text, const std::string &start) {
    if (text.size() < start.size()) return false;
    for (size_t i = 0; i < start.size(); ++i) {
        const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(start[i])));
        if (a != b) return false;
    }
    return true;
}

// ---- files ------------------------------------------------------------------

std::string read_file(const std::wstring &path, uint64_t from = 0) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string out;
    LARGE_INTEGER size = {};
    if (GetFileSizeEx(file, &size) && static_cast<uint64_t>(size.QuadPart) > from) {
        LARGE_INTEGER at = {};
        at.QuadPart = static_cast<LONGLONG>(from);
        SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
        out.resize(static_cast<size_t>(static_cast<uint64_t>(size.QuadPart) - from));
        DWORD got = 0;
        if (!ReadFile(file, out.data(), static_cast<DWORD>(out.size()), &got, nullptr)) got = 0;
        out.resize(got);
    }
    CloseHandle(file);
    return out;
}

// Nothing (0) when there is no such file.
uint64_t size_of(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void write_file(const std::wstring &path, const std::string &bytes) {
    // A folder may stand at that path: then nothing is written, in both runs.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(file);
}

// Removes whatever stands at `path`, a folder with all it holds.
void remove_all(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        std::vector<std::wstring> names;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        for (const std::wstring &name : names) remove_all(path + L"\\" + name);
    }
    RemoveDirectoryW(path.c_str());
}

// What stands below a folder: relative paths (with '/', in UTF-8) to a
// description of each entry.
struct Entry {
    bool folder = false;
    uint64_t size = 0;
    uint64_t written = 0;  // last write time
    std::string bytes;     // the bytes in hex, or a digest of larger files
};
using Tree = std::map<std::string, Entry>;

std::string digest_of(const std::string &content) {
    if (content.size() <= 256) return hex_of(content);
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (const char c : content) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char text[32] = {};
    std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// `before` gives the bytes of files that look unchanged (size and time).
void walk(const std::wstring &folder, const std::string &relative, const Tree &before, Tree &tree) {
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<WIN32_FIND_DATAW> entries;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back(found);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const WIN32_FIND_DATAW &data : entries) {
        const std::wstring name = data.cFileName;
        const std::string path = relative + escaped(utf8_of(name));
        Entry entry;
        entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (entry.folder) {
            tree[path] = entry;
            walk(folder + L"\\" + name, path + "/", before, tree);
            continue;
        }
        entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entry.written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
        const auto old = before.find(path);
        if (old != before.end() && !old->second.folder && old->second.size == entry.size &&
            old->second.written == entry.written)
            entry.bytes = old->second.bytes;
        else
            entry.bytes = digest_of(read_file(folder + L"\\" + name));
        tree[path] = entry;
    }
}

// ---- the program ------------------------------------------------------------

constexpr char kLog[] = "C:\\kelmora_metalog\\log.txt";

// The folders the current directory moves between, below the root; the
// first is the root itself.
const char *const kFolders[] = {"", "a", "a\\b", "c", "sp ace"};
// Where the PC files lie, below the root; and one in a folder that is
// never made.
const char *const kPcFiles[] = {"pc1.bin",       "pc2.bin",    "a\\pc3.bin",
                                "a\\b\\pc4.bin", "c\\pc5.bin", "sp ace\\pc6.bin"};
constexpr char kPcFileWithoutFolder[] = "nodir\\pc7.bin";
// Tags of transfer records: a few that recur, so that names meet.
const uint8_t kTags[][4] = {{0x0a, 0x0b, 0x0c, 0x0d}, {0x01, 0x02, 0x03, 0x04},
                            {0xde, 0xad, 0xbe, 0xef}, {0x00, 0x00, 0x00, 0x00},
                            {0xff, 0xff, 0xff, 0xff}, {0x7f, 0x80, 0x00, 0x01}};

struct Setting {
    const char *name;
    std::vector<std::string> values;  // what it may be set to
};

enum class Module { Simulator, None, NoEntry };

struct Text {
    std::string actual;   // what the call gets
    std::string display;  // what the record shows
};

class Host {
public:
    Host(uint64_t seed, bool console_names, bool gone_directory)
        : seed_(seed), rng_(seed), console_names_(console_names), gone_directory_(gone_directory) {}

    bool start(const std::string &record, const std::string &trace, const std::string &journal);
    void run(uint32_t calls);

private:
    void line(const std::string &text) { std::fprintf(record_, "c%u %s\n", call_, text.c_str()); }

    std::wstring at_root(const std::string &relative) const {
        return relative.empty() ? root_w_ : root_w_ + L"\\" + wide_of(relative);
    }

    // `relative` (below the root) as the call names it from the current
    // directory, in one of the forms a host may use.
    Text path_form(const std::string &relative);
    std::string from_current(const std::string &relative) const;

    void maybe_clean_up();
    void maybe_change_module();
    void maybe_change_path();
    void maybe_end_helper();
    void maybe_change_settings();
    void maybe_change_directory();
    void remove_from_outside(const std::string &relative);
    void one_call();

    Text choose_name(size_t room_used, size_t tail);
    Text choose_pc_file(size_t compared, const uint8_t *buffer);
    Text choose_disk_folder();
    Text choose_device_folder();

    uint64_t seed_;
    Rng rng_;
    bool console_names_, gone_directory_;
    FILE *record_ = nullptr;
    std::string root_;  // the root, as the calls name it (ANSI)
    std::wstring root_w_;
    std::string drive_;  // "Z:"
    std::wstring bin_;   // this program's folder
    std::wstring trace_, journal_, log_;
    std::string run_;   // the folder of the root and of bin_, in UTF-8
    std::string path_;  // PATH as the host started
    uint32_t path_form_ = 0;
    uint32_t call_ = 0;
    std::string current_;  // the current directory, below the root
    bool gone_ = false;    // the current directory was removed
    Module module_ = Module::Simulator;
    std::vector<Setting> settings_;
    std::vector<bool> set_;  // of each setting, whether it is set
    Tree tree_;
};

bool Host::start(const std::string &record, const std::string &trace, const std::string &journal) {
    wchar_t buffer[MAX_PATH * 4] = {};
    const DWORD units = GetCurrentDirectoryW(MAX_PATH * 4, buffer);
    root_w_.assign(buffer, units);
    for (const wchar_t c : root_w_)
        if (c >= 0x80) {
            std::fprintf(stderr, "equivalence host: the root must be an ASCII path\n");
            return false;
        }
    root_.assign(root_w_.begin(), root_w_.end());
    drive_ = root_.substr(0, 2);
    if (GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4) == 0) return false;
    bin_ = buffer;
    bin_.resize(bin_.find_last_of(L'\\'));
    run_ = utf8_of(bin_.substr(0, bin_.find_last_of(L'\\')));
    if (GetFullPathNameW((root_w_ + L"\\..").c_str(), MAX_PATH * 4, buffer, nullptr) == 0 ||
        utf8_of(buffer).size() != run_.size() || !starts_with_ci(utf8_of(buffer), run_)) {
        std::fprintf(stderr,
                     "equivalence host: the root and the .exe's folder must share a folder\n");
        return false;
    }
    auto full = [&](const std::string &path) {
        wchar_t out[MAX_PATH * 4] = {};
        GetFullPathNameW(wide_of(path).c_str(), MAX_PATH * 4, out, nullptr);
        return std::wstring(out);
    };
    trace_ = full(trace);
    journal_ = full(journal);
    log_ = wide_of(kLog);
    record_ = _wfopen(full(record).c_str(), L"wb");
    if (record_ == nullptr) {
        std::fprintf(stderr, "equivalence host: cannot write %s\n", record.c_str());
        return false;
    }
    SetEnvironmentVariableW(L"VEDORUR_SIM_JOURNAL", journal_.c_str());

    const std::string disk = root_ + "\\vdisk";
    settings_ = {
        {"VEDORUR_SIM_DISK",
         {disk, disk, "vd", "a\\vd", "nope\\vd", root_ + "\\nope2\\vd", "vedorur-disk"}},
        {"VEDORUR_SIM_FAIL",
         {"init", "enum", "open", "create", "write", "close_handle", "close", "write,close",
          "create,close", "write,close_handle,close", "bogus", "open,bogus", "enum,init"}},
        {"VEDORUR_SIM_WITHHOLD",
         {"1",   "2",    "5",    "1.3",  "1.4",  "1.5",  "1.8", "1.10",      "2.1", "2.12",
          "5.9", "5.17", "5.20", "5.25", "5.30", "5.31", "5.3", "1.10,5.25", "x",   "9"}},
        {"VEDORUR_SIM_ERROR", {"-2", "0", "5", "12345", "0x7fffffff", "-1", "zz"}},
        {"VEDORUR_SIM_SIZE", {"7", "0", "128", "140", "144", "-1", "0x80"}},
        {"VEDORUR_SIM_HANDLE", {"0", "1", "4294967295", "2147483648", "7001", "-5"}},
        {"VEDORUR_SIM_DEVICE", {"0xDEADBEEF", "2", "0", "-1", "1"}},
    };
    for (const Setting &setting : settings_) SetEnvironmentVariableA(setting.name, nullptr);
    set_.assign(settings_.size(), false);

    for (const char *folder : kFolders)
        if (*folder != 0) CreateDirectoryW(at_root(folder).c_str(), nullptr);
    CopyFileW((bin_ + L"\\VEDorur.sim").c_str(), (bin_ + L"\\VEDorur.dll").c_str(), FALSE);
    // Device modules in folders PATH may name: the simulator, the one without
    // an entry point, beside the root; and the simulator in the root, which a
    // relative entry names (never searched).
    const std::wstring run = root_w_.substr(0, root_w_.find_last_of(L'\\'));
    CreateDirectoryW((run + L"\\pathmod").c_str(), nullptr);
    CreateDirectoryW((run + L"\\pathnoentry").c_str(), nullptr);
    CopyFileW((bin_ + L"\\VEDorur.sim").c_str(), (run + L"\\pathmod\\VEDorur.dll").c_str(), FALSE);
    CopyFileW((bin_ + L"\\VEDorur.noentry").c_str(), (run + L"\\pathnoentry\\VEDorur.dll").c_str(),
              FALSE);
    std::vector<char> path(32768);
    path.resize(GetEnvironmentVariableA("PATH", path.data(), 32768));
    path_.assign(path.begin(), path.end());
    std::fprintf(record_,
                 "equivalence run, seed %llu; console-names %s, gone-directory %s; code page %u\n",
                 static_cast<unsigned long long>(seed_), console_names_ ? "on" : "off",
                 gone_directory_ ? "on" : "off", GetACP());
    walk(root_w_, "", Tree(), tree_);
    return true;
}

std::string Host::from_current(const std::string &relative) const {
    auto parts = [](const std::string &path) {
        std::vector<std::string> out;
        size_t from = 0;
        while (from < path.size()) {
            size_t end = path.find('\\', from);
            if (end == std::string::npos) end = path.size();
            out.push_back(path.substr(from, end - from));
            from = end + 1;
        }
        return out;
    };
    const std::vector<std::string> here = parts(current_), there = parts(relative);
    size_t common = 0;
    while (common < here.size() && common < there.size() && here[common] == there[common]) ++common;
    std::string out;
    for (size_t i = common; i < here.size(); ++i) out += "..\\";
    for (size_t i = common; i < there.size(); ++i) {
        out += there[i];
        if (i + 1 < there.size()) out += "\\";
    }
    return out;
}

Text Host::path_form(const std::string &relative) {
    const std::string nearby = from_current(relative);
    const std::string below = relative.empty() ? "" : "\\" + relative;
    auto slashes = [](std::string text) {
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    };
    const uint32_t form = rng_.below(100);
    if (form < 35) return {nearby, nearby};
    if (form < 60) return {root_ + below, "<root>" + below};
    if (form < 70) return {slashes(nearby), slashes(nearby)};
    if (form < 78) return {".\\" + nearby, ".\\" + nearby};
    // Drive-relative: the drive's current directory ("Z:." for itself).
    if (form < 84) {
        const std::string rest = nearby.empty() ? "." : nearby;
        return {drive_ + rest, "<drive>" + rest};
    }
    if (form < 90) return {"c\\..\\" + nearby, "c\\..\\" + nearby};
    return {slashes(root_ + below), "<root>" + slashes(below)};
}

void Host::maybe_clean_up() {
    if (!rng_.chance(15)) return;
    line("clean up: everything below the root but its folders");
    WIN32_FIND_DATAW found = {};
    std::vector<std::wstring> names;
    const HANDLE search = FindFirstFileW((root_w_ + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    for (const std::wstring &name : names) {
        bool kept = false;
        for (const char *folder : kFolders)
            if (*folder != 0 && std::strchr(folder, '\\') == nullptr && name == wide_of(folder))
                kept = true;
        if (!kept) remove_all(root_w_ + L"\\" + name);
    }
    // Below the kept folders: everything but the folders themselves.
    for (const char *folder : kFolders) {
        if (*folder == 0) continue;
        std::vector<std::wstring> inside;
        const HANDLE in = FindFirstFileW((at_root(folder) + L"\\*").c_str(), &found);
        if (in == INVALID_HANDLE_VALUE) continue;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") inside.push_back(name);
        } while (FindNextFileW(in, &found));
        FindClose(in);
        for (const std::wstring &name : inside) {
            bool kept = false;
            for (const char *other : kFolders)
                if (*other != 0 && at_root(other) == at_root(folder) + L"\\" + name) kept = true;
            if (!kept) remove_all(at_root(folder) + L"\\" + name);
        }
    }
    for (const char *folder : kFolders)
        if (*folder != 0) CreateDirectoryW(at_root(folder).c_str(), nullptr);
}

void Host::maybe_change_module() {
    if (!rng_.chance(module_ == Module::Simulator ? 25 : 300)) return;
    const uint32_t which = rng_.below(20);
    module_ = which < 8 ? Module::Simulator : which < 15 ? Module::None : Module::NoEntry;
    const std::wstring dll = bin_ + L"\\VEDorur.dll";
    switch (module_) {
    case Module::Simulator:
        line("module: the simulator beside the host");
        CopyFileW((bin_ + L"\\VEDorur.sim").c_str(), dll.c_str(), FALSE);
        break;
    case Module::None:
        line("module: none");
        DeleteFileW(dll.c_str());
        break;
    case Module::NoEntry:
        line("module: the one without an entry point, beside the host");
        CopyFileW((bin_ + L"\\VEDorur.noentry").c_str(), dll.c_str(), FALSE);
        break;
    }
}

// PATH, which the search takes after the host's and the DLL's folders and
// the system's: as the host started, or with a folder that holds a device
// module (absolute, before or after the rest), or with a relative entry.
void Host::maybe_change_path() {
    if (!rng_.chance(path_form_ == 0 ? 20 : 150)) return;
    path_form_ = rng_.below(5);
    const std::string &run = run_;
    std::string value = path_, shown = "<PATH>";
    switch (path_form_) {
    case 1:
        value += ";" + run + "\\pathmod";
        shown += ";<run>\\pathmod";
        break;
    case 2:
        value = run + "\\pathmod;" + value;
        shown = "<run>\\pathmod;" + shown;
        break;
    case 3:
        value += ";..\\..\\pathmod;work";
        shown += ";..\\..\\pathmod;work";
        break;
    case 4:
        value += ";" + run + "\\pathnoentry;" + run + "\\pathmod";
        shown += ";<run>\\pathnoentry;<run>\\pathmod";
        break;
    default:
        break;
    }
    line("set PATH=" + shown);
    SetEnvironmentVariableA("PATH", value.c_str());
}

// Ends this process's helper between two calls, when it has one (the
// 64-bit host): the next call starts another, which must carry on with the
// same last_tag.
void Host::maybe_end_helper() {
    if (!rng_.chance(10)) return;
    line("helper: ended, where there is one");
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"kelmora_vedorur32.exe") != 0 ||
            entry.th32ParentProcessID != GetCurrentProcessId())
            continue;
        const HANDLE helper =
            OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (helper == nullptr) continue;
        TerminateProcess(helper, 77);
        WaitForSingleObject(helper, 10000);
        CloseHandle(helper);
    }
    CloseHandle(snapshot);
}

void Host::maybe_change_settings() {
    // Mostly unset: a fault is set now and then and soon unset again, so
    // that most calls reach the device's end.
    for (size_t i = 0; i < settings_.size(); ++i) {
        const Setting &setting = settings_[i];
        if (!rng_.chance(set_[i] ? 200 : 25)) continue;
        const std::string value =
            set_[i] ? std::string()
                    : setting.values[rng_.below(static_cast<uint32_t>(setting.values.size()))];
        set_[i] = !value.empty();
        std::string shown = value;
        if (shown.rfind(root_, 0) == 0) shown = "<root>" + shown.substr(root_.size());
        if (shown.rfind(drive_, 0) == 0) shown = "<drive>" + shown.substr(drive_.size());
        line(std::string("set ") + setting.name + "=" + shown);
        SetEnvironmentVariableA(setting.name, value.empty() ? nullptr : value.c_str());
    }
}

// Wine keeps a process's current directory open without sharing its
// deletion, so no Windows program can remove it: run.sh's watcher does, on
// the build machine, when the file remove-request.txt beside the root names
// a folder below the root; it then removes the file. 10 s at most.
void Host::remove_from_outside(const std::string &relative) {
    const std::wstring request = root_w_ + L"\\..\\remove-request.txt";
    write_file(request + L".new", relative);
    MoveFileExW((request + L".new").c_str(), request.c_str(), MOVEFILE_REPLACE_EXISTING);
    for (int i = 0; i < 1000 && GetFileAttributesW(request.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);
}

void Host::maybe_change_directory() {
    bool change = rng_.chance(100);
    const bool remove = gone_directory_ && rng_.chance(20);
    if (gone_) change = true;  // never two calls from a removed folder
    if (!change && !remove) return;
    if (remove && !gone_) {
        current_ = "gone";
        CreateDirectoryW(at_root(current_).c_str(), nullptr);
        SetCurrentDirectoryW(at_root(current_).c_str());
        remove_from_outside(current_);
        gone_ = true;
        line("current directory: <root>\\gone, made, entered and removed");
        return;
    }
    gone_ = false;
    current_ = rng_.pick(kFolders);
    SetCurrentDirectoryW(at_root(current_).c_str());
    line("current directory: <root>" + (current_.empty() ? "" : "\\" + current_));
}

// A name for the file, which with `room_used` bytes of folder and the
// `tail` of the composed name ("_xxxxxxxx_response.txt") may come near the
// limit of 255 characters.
Text Host::choose_name(size_t room_used, size_t tail) {
    const uint32_t kind = rng_.below(1000);
    std::string name;
    if (kind < 520) {
        name = "n" + std::to_string(rng_.below(6));
    } else if (kind < 690) {
        const uint32_t length = 1 + rng_.below(12);
        for (uint32_t i = 0; i < length; ++i)
            name += "abcdefghijklmnopqrstuvwxyz0123456789_-"[rng_.below(38)];
    } else if (kind < 730) {
        name = "";
    } else if (kind < 780) {
        // Some are double-byte characters in code page 932: one whose second
        // byte is a backslash, a lead byte alone, a lead byte at the end.
        const char *const high[] = {"\xE9t\xE9", "na\xEFve",         "\x80\x81\x8D\x9F", "\xFF\xFE",
                                    "\xC3\xA9",  "\x82\xA0\x82\xA2", "\x95\x5C",         "\x82x",
                                    "a\x81",     "\xB1\xB2"};
        name = rng_.pick(high);
    } else if (kind < 830) {
        const char *const parts[] = {"sub\\x", "sub/x", "..\\up", ".\\dot", "a\\b"};
        name = rng_.pick(parts);
    } else if (kind < 880) {
        const char *const bad[] = {"a?b", "a:b", "a*b", "CON", "nul", "a<b", "a|b", "x\"y"};
        name = rng_.pick(bad);
    } else if (kind < 900) {
        const char *const ends[] = {"x.", "x ", " lead", "x..", "\x01", "tab\tx"};
        name = rng_.pick(ends);
    } else if (kind < 915) {
        return {"", "(null)"};
    } else {
        // Near the limit: the composed name 250, 254 to 257 or 300 long.
        const size_t totals[] = {250, 254, 255, 255, 256, 256, 257, 300};
        const size_t total = rng_.pick(totals);
        const size_t length = total > room_used + tail + 1 ? total - room_used - tail : 1;
        name.assign(length, 'L');
        name[0] = 'M';
        return {name, "M+L*" + std::to_string(length - 1) + " (composed " +
                          std::to_string(room_used + length + tail) + ")"};
    }
    return {name, "\"" + escaped(name) + "\""};
}

Text Host::choose_pc_file(size_t compared, const uint8_t *buffer) {
    const uint32_t kind = rng_.below(1000);
    if (kind < 15) return {"", "(null)"};
    if (kind < 40) return {"", "\"\""};
    if (kind < 60) return {"NUL", "NUL"};
    if (console_names_ && kind < 80) {
        const char *const names[] = {"CON", "CONIN$", "CONOUT$"};
        const std::string name = rng_.pick(names);
        return {name, name};
    }
    if (kind < 120) {
        // A folder as the PC file.
        const char *const folders[] = {"c", "a\\b", "out", ""};
        const std::string folder = rng_.pick(folders);
        const Text path = path_form(folder);
        line("pc file: the folder <root>" + (folder.empty() ? "" : "\\" + folder));
        return {path.actual, "\"" + escaped(path.display) + "\""};
    }
    const std::string where = rng_.chance(30) ? kPcFileWithoutFolder : rng_.pick(kPcFiles);
    const Text path = path_form(where);
    std::string content(reinterpret_cast<const char *>(buffer), compared);
    std::string what;
    if (kind < 650) {
        const uint32_t extra = rng_.chance(500) ? 0 : rng_.below(40);
        for (uint32_t i = 0; i < extra; ++i) content += static_cast<char>(rng_.byte());
        what = "the buffer's bytes and " + std::to_string(extra) + " more";
    } else if (kind < 730) {
        const uint32_t pick = rng_.below(4);
        const size_t length = pick == 0   ? 0
                              : pick == 1 ? compared - 1
                                          : rng_.below(static_cast<uint32_t>(compared));
        content.resize(length);
        what = "the buffer's first " + std::to_string(length) + " bytes";
    } else if (kind < 830) {
        const size_t at = rng_.below(static_cast<uint32_t>(compared));
        const uint8_t old = static_cast<uint8_t>(content[at]);
        uint8_t now = rng_.byte();
        if (now == old) now = static_cast<uint8_t>(old ^ 0x80);
        content[at] = static_cast<char>(now);
        what = "the buffer's bytes, byte " + std::to_string(at) + " " + std::to_string(old) +
               " -> " + std::to_string(now);
    } else if (kind < 900) {
        DeleteFileW(at_root(where).c_str());
        line("pc file: <root>\\" + where + " removed");
        return {path.actual, "\"" + escaped(path.display) + "\""};
    } else {
        line("pc file: <root>\\" + where + " as it is");
        return {path.actual, "\"" + escaped(path.display) + "\""};
    }
    write_file(at_root(where), content);
    line("pc file: <root>\\" + where + " write: " + what);
    return {path.actual, "\"" + escaped(path.display) + "\""};
}

Text Host::choose_disk_folder() {
    const uint32_t kind = rng_.below(1000);
    if (kind < 15) return {"", "(null)"};
    std::string where;
    if (kind < 870) {
        const char *const folders[] = {"out", "out",  "a\\out",     "a",       "",
                                       "c",   "new1", "new1\\new2", "pc1.bin", "sp ace\\o"};
        where = rng_.pick(folders);
    } else if (kind < 900) {
        // Beside the root, where run.sh links the names of the pool's stems
        // and tags to /dev/full: a full disk.
        where = "..\\full";
    } else {
        // A long folder in "a", for a composed name near the limit.
        where = "a\\F";
    }
    Text path = path_form(where);
    const uint32_t end = rng_.below(10);
    const std::string separator = end < 8 ? "\\" : end < 9 ? "/" : "";
    if (where == "a\\F") {
        const size_t totals[] = {250, 254, 255, 255, 256, 256, 257};
        const size_t total = rng_.pick(totals);
        // With the name "n1" and "_xxxxxxxx_response.txt".
        const size_t used = path.actual.size() + separator.size() + 2 + 22;
        const size_t more = total > used ? total - used : 0;
        path.actual += std::string(more, 'F');
        path.display += "+F*" + std::to_string(more);
    }
    path.actual += separator;
    path.display += separator;
    return {path.actual, "\"" + escaped(path.display) + "\""};
}

Text Host::choose_device_folder() {
    const uint32_t kind = rng_.below(1000);
    if (kind < 15) return {"", "(null)"};
    std::string folder;
    if (kind < 650) {
        folder = rng_.chance(500) ? "0:\\request\\" : "0:\\response\\";
    } else {
        const char *const folders[] = {"0:\\",
                                       "0:/request/",
                                       "0:\\request",
                                       "0:\\request\\sub\\",
                                       "",
                                       "C:\\request\\",
                                       "0:\\..\\request\\",
                                       "0:\\re:q\\",
                                       "0:\\Request\\",
                                       "0:\\request\\.\\",
                                       "0:\\\\response\\\\",
                                       "1:\\request\\",
                                       "0:\\request\\con\\",
                                       "0:\\response.\\"};
        folder = rng_.pick(folders);
    }
    return {folder, "\"" + escaped(folder) + "\""};
}

void Host::one_call() {
    maybe_clean_up();
    maybe_change_module();
    maybe_change_path();
    maybe_end_helper();
    maybe_change_settings();
    maybe_change_directory();

    // In a folder removed from under the host only the disk export runs: the
    // device module runs in the helper's folder there, where the 32-bit DLL's
    // runs in none (a difference that stays, named in the manual).
    const bool disk = rng_.below(100) < 40 || gone_;
    int32_t mode = 0;
    if (!disk) {
        const uint32_t pick = rng_.below(100);
        const int32_t others[] = {2, 3, -1, 0x7FFFFFFF, INT32_MIN, 256, 7};
        mode = pick < 30 ? 0 : pick < 60 ? 1 : rng_.pick(others);
    }
    const bool follow_up = !disk && mode == 0;

    // The buffer: a record and bytes after it.
    uint8_t buffer[512] = {};
    for (uint8_t &b : buffer) b = rng_.byte();
    if (!follow_up && rng_.chance(600)) std::memcpy(buffer, rng_.pick(kTags), 4);
    int32_t length = follow_up ? 128 : 144;
    const uint32_t length_pick = rng_.below(1000);
    if (length_pick < 50) {
        const int32_t wrong[] = {0, -1, 1, 127, 129, 143, 145, 256, INT32_MAX, INT32_MIN, 128, 144};
        length = rng_.pick(wrong);
    } else if (follow_up && length_pick < 80) {
        length = 144;
    }
    const bool null_buffer = rng_.chance(25);
    // The bytes a check compares: a follow-up's 128, a record's 144.
    const size_t compared = follow_up ? 128 : 144;

    const Text pc = choose_pc_file(compared, buffer);
    const Text folder = disk ? choose_disk_folder() : choose_device_folder();
    const size_t tail = disk || mode == 1 ? 22 : 21;
    const Text name = choose_name(folder.display == "(null)" ? 0 : folder.actual.size(), tail);
    uint32_t open_arg = 305;
    if (!disk) {
        const uint32_t pick = rng_.below(100);
        const uint32_t others[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 7001};
        open_arg = pick < 80   ? 305u
                   : pick < 90 ? static_cast<uint32_t>(rng_.next())
                               : rng_.pick(others);
    }

    const char *name_arg = name.display == "(null)" ? nullptr : name.actual.c_str();
    const char *pc_arg = pc.display == "(null)" ? nullptr : pc.actual.c_str();
    const char *folder_arg = folder.display == "(null)" ? nullptr : folder.actual.c_str();
    const void *buffer_arg = null_buffer ? nullptr : buffer;

    std::string call = disk ? "write_file_to_disk(" : "write_file_to_dongle(";
    call += "name=" + name.display + ", buffer=" + (null_buffer ? "(null)" : "set") +
            ", length=" + std::to_string(length) + ", pc_file=" + pc.display +
            ", folder=" + folder.display;
    if (!disk) call += ", mode=" + std::to_string(mode) + ", open_arg=" + std::to_string(open_arg);
    line("call " + call + ")");

    // What stands before the call.
    Tree before;
    walk(root_w_, "", tree_, before);
    std::fflush(stdout);
    const uint64_t trace_at = size_of(trace_), log_at = size_of(log_),
                   journal_at = size_of(journal_);

    const int32_t result =
        disk ? write_file_to_disk(name_arg, buffer_arg, length, pc_arg, folder_arg)
             : write_file_to_dongle(name_arg, buffer_arg, length, pc_arg, folder_arg, mode,
                                    open_arg);

    std::fflush(stdout);
    line("result " + std::to_string(result));

    Tree after;
    walk(root_w_, "", before, after);
    for (const auto &[path, entry] : after) {
        const auto old = before.find(path);
        const char *change = old == before.end() ? "+" : nullptr;
        if (change == nullptr &&
            (old->second.folder != entry.folder || old->second.size != entry.size ||
             old->second.written != entry.written || old->second.bytes != entry.bytes))
            change = "~";
        if (change == nullptr) continue;
        if (entry.folder)
            line(std::string("file ") + change + " " + path + "/");
        else
            line(std::string("file ") + change + " " + path + " " + std::to_string(entry.size) +
                 " " + entry.bytes);
    }
    for (const auto &[path, entry] : before)
        if (after.find(path) == after.end()) line("file - " + path + (entry.folder ? "/" : ""));
    tree_ = after;

    auto each_line = [](const std::string &text, auto &&emit) {
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            end = end == std::string::npos ? text.size() : end + 1;
            emit(text.substr(from, end - from));
            from = end;
        }
    };
    each_line(read_file(log_, log_at), [&](std::string text) {
        // "[Y/M/D hh:mm:ss] kelmora_log: ...": the time masked.
        if (!text.empty() && text[0] == '[') {
            const size_t close = text.find(']');
            if (close != std::string::npos) text = "[time]" + text.substr(close + 1);
        }
        line("log " + escaped(text));
    });
    each_line(read_file(trace_, trace_at),
              [&](const std::string &text) { line("trace " + escaped(text)); });
    each_line(read_file(journal_, journal_at), [&](std::string text) {
        const std::string load = "load from=";
        if (text.rfind(load, 0) == 0 && starts_with_ci(text.substr(load.size()), run_ + "\\"))
            text = load + "<run>" + text.substr(load.size() + run_.size());
        line("journal " + escaped(text));
    });
}

void Host::run(uint32_t calls) {
    for (call_ = 1; call_ <= calls; ++call_) one_call();
    std::fprintf(record_, "end of %u calls\n", calls);
    std::fclose(record_);
}

}  // namespace

int main(int argc, char **argv) {
    uint64_t seed = 1;
    uint32_t calls = 100;
    std::string record, trace, journal;
    bool console_names = false, gone_directory = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--seed")
            seed = std::strtoull(value.c_str(), nullptr, 0);
        else if (option == "--calls")
            calls = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        else if (option == "--record")
            record = value;
        else if (option == "--trace")
            trace = value;
        else if (option == "--journal")
            journal = value;
        else if (option == "--enable" && value == "console-names")
            console_names = true;
        else if (option == "--enable" && value == "gone-directory")
            gone_directory = true;
        else {
            std::fprintf(stderr, "equivalence host: unknown option %s %s\n", option.c_str(),
                         value.c_str());
            return 2;
        }
    }
    if (record.empty() || trace.empty() || journal.empty()) {
        std::fprintf(stderr,
                     "usage: %s --seed S --calls N --record FILE --trace FILE --journal FILE "
                     "[--enable console-names|gone-directory]\n",
                     argv[0]);
        return 2;
    }
    Host host(seed, console_names, gone_directory);
    if (!host.start(record, trace, journal)) return 2;
    host.run(calls);
    return 0;
}
