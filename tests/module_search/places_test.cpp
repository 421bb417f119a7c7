// Where the library finds the device module on Windows: each place of the
// search, the order between places, candidates that do not load, and the
// places that are never searched. The program stands in a folder of its own
// with neither the library nor the module; each test loads the library by
// its full path from a folder of the test's own, as a host loads a plug-in.
// Built as a 64-bit program, it loads the 64-bit DLL, with its helper beside
// it: the search runs in the helper, from the host's folder and the DLL's.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

namespace fs = std::filesystem;

using DongleExport = int32_t(__cdecl *)(const char *, const void *, int32_t, const char *,
                                        const char *, int32_t, uint32_t);

enum class Place {
    Executable,
    Library,
    System,
    System16,
    Windows,
    PathFolder,
    CurrentDirectory,
    RelativePathEntry,
};

enum class Module { Simulator, NotAModule, MissingDependency };

const char *place_name(Place place) {
    switch (place) {
    case Place::Executable: return "executable_folder";
    case Place::Library: return "library_folder";
    case Place::System: return "system_folder";
    case Place::System16: return "system16_folder";
    case Place::Windows: return "windows_folder";
    case Place::PathFolder: return "path_folder";
    case Place::CurrentDirectory: return "current_directory";
    case Place::RelativePathEntry: return "relative_path_entry";
    }
    return "?";
}

std::wstring environment_path() {
    std::wstring value(32767, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"PATH", value.data(), 32767);
    value.resize(length);
    return value;
}

fs::path exe_folder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// The system folder of the process that runs the search: for a 64-bit
// host, its 32-bit helper's, which the system sends to SysWOW64.
fs::path system_folder() {
    wchar_t path[MAX_PATH] = {};
#if defined(_WIN64)
    GetSystemWow64DirectoryW(path, MAX_PATH);
#else
    GetSystemDirectoryW(path, MAX_PATH);
#endif
    return path;
}

fs::path windows_folder() {
    wchar_t path[MAX_PATH] = {};
    GetWindowsDirectoryW(path, MAX_PATH);
    return path;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

class ModulePlaces : public testing::Test {
protected:
    void SetUp() override {
        kt::reset_log();
        dir = kt::scratch_dir();
        disk = dir / "disk";
        journal_file = dir / "journal.txt";
        library_folder = dir / "lib";
        fs::create_directories(library_folder);
        fs::copy_file(kt::build_machine_path(KELMORA_TEST_LIBRARY), library_folder / "kelmora_vedorur.dll");
#if defined(KELMORA_TEST_HELPER)
        fs::copy_file(kt::build_machine_path(KELMORA_TEST_HELPER), library_folder / "kelmora_vedorur32.exe");
#endif
        kt::set_env("VEDORUR_SIM_DISK", disk.string());
        kt::set_env("VEDORUR_SIM_JOURNAL", journal_file.string());
        saved_path = environment_path();
        saved_directory = fs::current_path();
    }

    void TearDown() override {
        if (library != nullptr) FreeLibrary(library);
        for (HMODULE module : host_modules) FreeLibrary(module);
        SetEnvironmentVariableW(L"PATH", saved_path.c_str());
        fs::current_path(saved_directory);
        std::error_code ignored;
        for (const fs::path &file : placed) fs::remove(file, ignored);
        for (const fs::path &folder : made) fs::remove(folder, ignored);
        kt::unset_env("VEDORUR_SIM_DISK");
        kt::unset_env("VEDORUR_SIM_JOURNAL");
    }

    // The folder of a place, made ready: PATH and the current directory
    // are set so that the place is what it says.
    fs::path folder_of(Place place) {
        switch (place) {
        case Place::Executable: return exe_folder();
        case Place::Library: return library_folder;
        case Place::System: return system_folder();
        case Place::System16: {
            const fs::path folder = windows_folder() / "System";
            if (fs::create_directory(folder)) made.push_back(folder);
            return folder;
        }
        case Place::Windows: return windows_folder();
        case Place::PathFolder: {
            const fs::path folder = dir / "on-path";
            fs::create_directories(folder);
            set_path(saved_path + L";" + folder.wstring());
            return folder;
        }
        case Place::CurrentDirectory: {
            const fs::path folder = dir / "cwd";
            fs::create_directories(folder);
            fs::current_path(folder);
            return folder;
        }
        case Place::RelativePathEntry: {
            const fs::path folder = dir / "cwd" / "rel";
            fs::create_directories(folder);
            fs::current_path(dir / "cwd");
            set_path(saved_path + L";;rel;.\\rel");
            return folder;
        }
        }
        return {};
    }

    static void set_path(const std::wstring &value) { SetEnvironmentVariableW(L"PATH", value.c_str()); }

    // Puts a VEDorur.dll at the place; its full path.
    fs::path place(Place where, Module kind = Module::Simulator) {
        const fs::path file = folder_of(where) / "VEDorur.dll";
        switch (kind) {
        case Module::Simulator:
            fs::copy_file(kt::build_machine_path(KELMORA_TEST_SIMULATOR), file,
                          fs::copy_options::overwrite_existing);
            break;
        case Module::NotAModule:
            kt::write_bytes(file, kt::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'D', 'L', 'L'});
            break;
        case Module::MissingDependency:
            fs::copy_file(kt::build_machine_path(KELMORA_TEST_NEEDS_HELPER), file,
                          fs::copy_options::overwrite_existing);
            break;
        }
        placed.push_back(file);
        return file;
    }

    // A request through the library, loaded by its full path.
    int32_t request() {
        if (library == nullptr) {
            library = LoadLibraryW((library_folder / "kelmora_vedorur.dll").c_str());
            if (library == nullptr) ADD_FAILURE() << "the library does not load";
            if (library == nullptr) return 1;
        }
        const auto dongle = reinterpret_cast<DongleExport>(
            reinterpret_cast<void *>(GetProcAddress(library, "write_file_to_dongle")));
        const fs::path pc = dir / "record.bin";
        kt::write_bytes(pc, record);
        int32_t code = 1;
        console = kt::capture_stdout([&] {
            code = dongle("dev1", record.data(), 144, pc.string().c_str(), "0:\\request\\", 2, 305);
        });
        return code;
    }

    // The files the simulator was loaded from, in the order of the loads.
    std::vector<std::string> loads() const {
        std::vector<std::string> files;
        const kt::Bytes bytes = kt::read_bytes(journal_file);
        for (const std::string &line : kt::split_lines(std::string(bytes.begin(), bytes.end())))
            if (line.rfind("load from=", 0) == 0) files.push_back(lower(line.substr(10)));
        return files;
    }

    // A path, lower case, as the process that loads the module names it: a
    // 64-bit host's helper names SysWOW64 by the name of the system folder.
    static std::string utf8(const fs::path &path) {
        std::string named = utf8_of(path);
#if defined(_WIN64)
        wchar_t system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        const std::string wow64 = utf8_of(system_folder());
        if (named.rfind(wow64, 0) == 0) named = utf8_of(system) + named.substr(wow64.size());
#endif
        return named;
    }

    static std::string utf8_of(const fs::path &path) {
        const std::u8string text = path.u8string();
        return lower(std::string(text.begin(), text.end()));
    }

    void expect_written() const {
        EXPECT_EQ(kt::read_bytes(disk / "request" / "dev1_0a0b0c0d_request.txt"),
                  kt::payload_of(record));
        EXPECT_EQ(GetModuleHandleW(L"VEDorur.dll"), nullptr) << "left loaded";
    }

    void expect_not_found(int32_t code) const {
        EXPECT_EQ(code, -10);
        kt::expect_only_log_line(kt::kDongleExport, 472, "can not load VEDorur.DLL", 0);
        EXPECT_TRUE(loads().empty()) << "the simulator was loaded";
        EXPECT_EQ(GetModuleHandleW(L"VEDorur.dll"), nullptr) << "left loaded";
    }

    fs::path dir, disk, journal_file, library_folder, saved_directory;
    std::wstring saved_path;
    HMODULE library = nullptr;
    std::vector<HMODULE> host_modules;
    std::vector<fs::path> placed, made;
    std::string console;
    kt::Bytes record = kt::transfer_record({0x0A, 0x0B, 0x0C, 0x0D});
};

class EachPlace : public ModulePlaces, public testing::WithParamInterface<Place> {};

TEST_P(EachPlace, ModuleThereIsLoadedFromThere) {
    const fs::path module = place(GetParam());
    ASSERT_EQ(request(), 0) << kt::log_text();
    EXPECT_EQ(loads(), std::vector<std::string>{utf8(module)});
    expect_written();
}

INSTANTIATE_TEST_SUITE_P(Windows, EachPlace,
                         testing::Values(Place::Executable, Place::Library, Place::System,
                                         Place::System16, Place::Windows, Place::PathFolder),
                         [](const testing::TestParamInfo<Place> &p) { return place_name(p.param); });

class NeverSearched : public ModulePlaces, public testing::WithParamInterface<Place> {};

TEST_P(NeverSearched, ModuleThereIsNotLoaded) {
    place(GetParam());
    expect_not_found(request());
}

INSTANTIATE_TEST_SUITE_P(Windows, NeverSearched,
                         testing::Values(Place::CurrentDirectory, Place::RelativePathEntry),
                         [](const testing::TestParamInfo<Place> &p) { return place_name(p.param); });

TEST_F(ModulePlaces, NoModuleAnywhereIsReported) { expect_not_found(request()); }

// The host loaded a VEDorur.dll from a folder of its own: the library uses
// that one, ahead of every folder, and leaves it loaded for the host.
TEST_F(ModulePlaces, ModuleTheHostLoadedIsUsedAndStaysLoaded) {
#if defined(_WIN64)
    GTEST_SKIP() << "a 64-bit host cannot load the 32-bit module: the first place never applies";
#endif
    const fs::path odd = dir / "odd";
    fs::create_directories(odd);
    const fs::path own = odd / "VEDorur.dll";
    fs::copy_file(kt::build_machine_path(KELMORA_TEST_SIMULATOR), own);
    place(Place::Library);
    const HMODULE host_copy = LoadLibraryW(own.c_str());
    ASSERT_NE(host_copy, nullptr);
    host_modules.push_back(host_copy);

    ASSERT_EQ(request(), 0) << kt::log_text();
    EXPECT_EQ(loads(), std::vector<std::string>{utf8(own)}) << "only the host's own load";
    EXPECT_EQ(kt::read_bytes(disk / "request" / "dev1_0a0b0c0d_request.txt"),
              kt::payload_of(record));
    EXPECT_EQ(GetModuleHandleW(L"VEDorur.dll"), host_copy) << "the host's module was unloaded";
}

// The host loaded the library from a folder too deep for a full path, so
// the system cuts the library's path short: that folder is passed over,
// and so is the shallower one the cut path would seem to name.
TEST_F(ModulePlaces, LibraryFolderTooDeepForAFullPathIsPassedOver) {
    // Removed here, deepest first: the scratch folder's removal at the next
    // start cannot walk paths this long.
    std::vector<fs::path> shallower;
    fs::path shallow = dir;
    while (shallow.wstring().size() < MAX_PATH - 200) {
        shallow /= std::wstring(100, L's');
        shallower.insert(shallower.begin(), shallow);
    }
    const size_t left = MAX_PATH - shallow.wstring().size() - 1;  // after the separator
    const fs::path deep = shallow / std::wstring(left + 10, L'd');
    fs::create_directories(deep);
    made.push_back(deep);
    made.insert(made.end(), shallower.begin(), shallower.end());
    fs::copy_file(library_folder / "kelmora_vedorur.dll", deep / "kelmora_vedorur.dll");
    placed.push_back(deep / "kelmora_vedorur.dll");
#if defined(KELMORA_TEST_HELPER)
    fs::copy_file(library_folder / "kelmora_vedorur32.exe", deep / "kelmora_vedorur32.exe");
    placed.push_back(deep / "kelmora_vedorur32.exe");
#endif
    library_folder = deep;
    fs::copy_file(kt::build_machine_path(KELMORA_TEST_SIMULATOR), shallow / "VEDorur.dll");
    placed.push_back(shallow / "VEDorur.dll");
#if defined(_WIN64)
    // The 64-bit DLL does not start its helper from a path longer than a
    // full path, which the system does not start a program from.
    EXPECT_EQ(request(), -11);
    kt::expect_only_log_line(kt::kDongleExport, 901, "start kelmora_vedorur32.exe failed",
                             ERROR_FILENAME_EXCED_RANGE);
#else
    expect_not_found(request());
#endif
}

// A PATH folder whose candidate the system's load form refuses (Wine: the
// search flags for a UNC path) is passed over, although the older form
// would load it there, its dependency taken from the current directory:
// the good module later on PATH is used.
TEST_F(ModulePlaces, CandidateTheLoadFormRefusesIsPassedOver) {
    const char *prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) GTEST_SKIP() << "needs a UNC folder that Wine maps (dosdevices/unc)";
    const fs::path share =
        kt::build_machine_path(std::string(prefix) + "/dosdevices/unc/kelmora-host/share");
    fs::create_directories(share);
    made.push_back(share);
    const fs::path refused = share / "VEDorur.dll";
    fs::copy_file(kt::build_machine_path(KELMORA_TEST_NEEDS_HELPER), refused,
                  fs::copy_options::overwrite_existing);
    placed.push_back(refused);
    ASSERT_TRUE(fs::exists(L"\\\\kelmora-host\\share\\VEDorur.dll"));

    const fs::path cwd = dir / "cwd";
    fs::create_directories(cwd);
    fs::copy_file(kt::build_machine_path(KELMORA_TEST_NEEDS_HELPER).parent_path() / "helper.dll",
                  cwd / "helper.dll");
    fs::current_path(cwd);
    const fs::path good_folder = dir / "later-on-path";
    fs::create_directories(good_folder);
    const fs::path good = good_folder / "VEDorur.dll";
    fs::copy_file(kt::build_machine_path(KELMORA_TEST_SIMULATOR), good);
    placed.push_back(good);
    set_path(saved_path + L";\\\\kelmora-host\\share;" + good_folder.wstring());

    ASSERT_EQ(request(), 0) << kt::log_text();
    EXPECT_EQ(loads(), std::vector<std::string>{utf8(good)});
    expect_written();
}

struct Order {
    Place earlier, later;
};

class SearchOrder : public ModulePlaces, public testing::WithParamInterface<Order> {};

TEST_P(SearchOrder, EarlierPlaceWins) {
    const fs::path later = place(GetParam().later);
    const fs::path earlier = place(GetParam().earlier);
    ASSERT_NE(utf8(later), utf8(earlier));
    ASSERT_EQ(request(), 0) << kt::log_text();
    EXPECT_EQ(loads(), std::vector<std::string>{utf8(earlier)});
    expect_written();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SearchOrder,
    testing::Values(Order{Place::Executable, Place::Library}, Order{Place::Library, Place::System},
                    Order{Place::System, Place::System16}, Order{Place::System16, Place::Windows},
                    Order{Place::Windows, Place::PathFolder}),
    [](const testing::TestParamInfo<Order> &p) {
        return std::string(place_name(p.param.earlier)) + "_before_" + place_name(p.param.later);
    });

// A VEDorur.dll that does not load is passed over for a good one later.
class BrokenCandidate : public ModulePlaces, public testing::WithParamInterface<Module> {};

TEST_P(BrokenCandidate, IsPassedOverForAGoodOneLater) {
    place(Place::Library, GetParam());
    const fs::path good = place(Place::PathFolder);
    ASSERT_EQ(request(), 0) << kt::log_text();
    EXPECT_EQ(loads(), std::vector<std::string>{utf8(good)});
    expect_written();
}

INSTANTIATE_TEST_SUITE_P(Windows, BrokenCandidate,
                         testing::Values(Module::NotAModule, Module::MissingDependency),
                         [](const testing::TestParamInfo<Module> &p) {
                             return p.param == Module::NotAModule ? "not_a_module"
                                                                  : "missing_dependency";
                         });

}  // namespace
