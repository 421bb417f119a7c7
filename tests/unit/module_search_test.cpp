// The order of the device module's search as a pure function of the
// process's folders and PATH, on every platform; on Windows also the
// platform layer's loading of a module file in both forms and its list of
// candidates.
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/module_search.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>

#include "support/support.h"
#endif

namespace {

namespace search = kelmora::platform::search;
using kelmora::platform::SearchPlace;

struct Tried {
    SearchPlace place;
    std::u16string path;
    bool operator==(const Tried &) const = default;
};

void PrintTo(const Tried &tried, std::ostream *out) {
    *out << kelmora::platform::search_place_name(tried.place) << " ";
    for (char16_t c : tried.path) *out << (c < 0x80 ? static_cast<char>(c) : '?');
}

std::vector<Tried> candidates(const search::Folders &folders) {
    std::vector<Tried> out;
    search::Cursor cursor;
    search::Candidate candidate = {};
    while (search::next_candidate(folders, u"VEDorur.dll", cursor, candidate))
        out.push_back({candidate.place, candidate.path});
    return out;
}

const search::Folders kProcess = {u"C:\\host", u"C:\\plugins\\", u"C:\\Windows\\system32",
                                  u"C:\\Windows", u""};

TEST(ModuleSearchOrder, FixedPlacesComeFirstInOrder) {
    EXPECT_EQ(candidates(kProcess),
              (std::vector<Tried>{
                  {SearchPlace::ExecutableFolder, u"C:\\host\\VEDorur.dll"},
                  {SearchPlace::LibraryFolder, u"C:\\plugins\\VEDorur.dll"},
                  {SearchPlace::SystemFolder, u"C:\\Windows\\system32\\VEDorur.dll"},
                  {SearchPlace::System16Folder, u"C:\\Windows\\System\\VEDorur.dll"},
                  {SearchPlace::WindowsFolder, u"C:\\Windows\\VEDorur.dll"},
              }));
}

// PATH's folders follow in order; what is not an absolute folder, or was
// visited before (in either case, with either separator or a closing one),
// is passed over.
TEST(ModuleSearchOrder, PathKeepsOnlyAbsoluteFoldersNotVisitedBefore) {
    struct Case {
        const char *label;
        std::u16string path_variable;
        std::vector<std::u16string> tried;  // after the fixed places
    };
    const std::u16string too_long(search::kPathUnits - 12, u'x');
    const Case cases[] = {
        {"in order", u"D:\\a;E:\\b", {u"D:\\a\\VEDorur.dll", u"E:\\b\\VEDorur.dll"}},
        {"empty and relative entries", u";rel;.\\x;..\\y;\\rooted;C:drive-relative; D:\\space;D:\\ok;",
         {u"D:\\ok\\VEDorur.dll"}},
        {"UNC and forward slashes", u"\\\\server\\share;F:/tools/",
         {u"\\\\server\\share\\VEDorur.dll", u"F:/tools/VEDorur.dll"}},
        {"places visited before", u"c:\\windows\\SYSTEM32\\;C:/host;C:\\Windows\\\\;D:\\a;d:\\A\\",
         {u"D:\\a\\VEDorur.dll"}},
        {"too long for a full path", u"C:\\" + too_long + u";D:\\a", {u"D:\\a\\VEDorur.dll"}},
        {"quoted", u"\"D:\\quoted\";D:\\a", {u"D:\\a\\VEDorur.dll"}},
        {"a NUL inside an entry", std::u16string(u"D:\\a\0b;E:\\b", 11), {u"E:\\b\\VEDorur.dll"}},
        // Only letters fold: '[' and '{', '@' and '`' are four folders.
        {"the letters' neighbours", u"D:\\[;D:\\{;D:\\@;D:\\`;d:\\[",
         {u"D:\\[\\VEDorur.dll", u"D:\\{\\VEDorur.dll", u"D:\\@\\VEDorur.dll",
          u"D:\\`\\VEDorur.dll"}},
    };
    for (const Case &c : cases) {
        search::Folders folders = kProcess;
        folders.path_variable = c.path_variable;
        std::vector<Tried> expected = candidates(kProcess);
        for (const std::u16string &path : c.tried) expected.push_back({SearchPlace::PathFolder, path});
        EXPECT_EQ(candidates(folders), expected) << c.label;
    }
}

TEST(ModuleSearchOrder, MissingOrRelativeProcessFoldersArePassedOver) {
    const search::Folders folders = {u"", u"relative", u"C:\\host\\", u"", u"D:\\a"};
    EXPECT_EQ(candidates(folders),
              (std::vector<Tried>{{SearchPlace::SystemFolder, u"C:\\host\\VEDorur.dll"},
                                  {SearchPlace::PathFolder, u"D:\\a\\VEDorur.dll"}}));
}

// The longest folder that fits leaves room for the separator, the file
// name and the terminator; one more unit is too long.
TEST(ModuleSearchOrder, FullPathFillsItsRoomExactly) {
    const size_t file = std::u16string(u"\\VEDorur.dll").size();
    const std::u16string fits = u"C:\\" + std::u16string(search::kPathUnits - 1 - file - 3, u'f');
    const std::u16string longer = fits + u"g";
    const search::Folders folders = {fits, longer, u"", u"", u""};
    const std::vector<Tried> tried = candidates(folders);
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].path, fits + u"\\VEDorur.dll");
    EXPECT_EQ(tried[0].path.size(), search::kPathUnits - 1);
}

// A folder that fills the room leaves none for what follows it: the
// separator, the 16-bit system folder's name, or the file name.
TEST(ModuleSearchOrder, FoldersWithoutRoomForTheRestArePassedOver) {
    const auto folder = [](size_t units) { return u"C:\\" + std::u16string(units - 3, u'f'); };
    const std::u16string full = folder(search::kPathUnits - 1);
    const std::u16string full_with_separator = folder(search::kPathUnits - 2) + u"\\";
    const std::u16string too_long = folder(search::kPathUnits);
    const std::u16string no_room_for_system = folder(search::kPathUnits - 5);
    const search::Folders cases[] = {
        {full, full_with_separator, too_long, full, u"D:\\a"},
        {u"", u"", u"", no_room_for_system, u"D:\\a"},
    };
    for (const search::Folders &folders : cases)
        EXPECT_EQ(candidates(folders),
                  (std::vector<Tried>{{SearchPlace::PathFolder, u"D:\\a\\VEDorur.dll"}}));
}

TEST(ModuleSearchOrder, PathVariableOfTheEnvironmentBlock) {
    using namespace std::string_literals;
    struct Case {
        const char *label;
        std::u16string block;  // ends in the empty entry
        std::u16string path;
    };
    const Case cases[] = {
        {"among others", u"=C:=C:\\x\0A=1\0PATH=C:\\bin;D:\\\0Z=2\0\0"s, u"C:\\bin;D:\\"},
        {"named in either case", u"Path=C:\\mixed\0\0"s, u"C:\\mixed"},
        {"lower case", u"path=C:\\lower\0\0"s, u"C:\\lower"},
        {"names that only begin like it",
         u"PATHEXT=.COM\0PAT=1\0PXTH=1\0PAXH=1\0PATX=1\0{ATH=1\0XPATH=1\0\0"s, u""},
        {"set and empty", u"PATH=\0\0"s, u""},
        {"not set", u"A=1\0\0"s, u""},
        {"an empty block", u"\0"s, u""},
    };
    for (const Case &c : cases) EXPECT_EQ(search::path_variable(c.block.c_str()), c.path) << c.label;
    EXPECT_EQ(search::path_variable(nullptr), u"") << "no block";
}

TEST(ModuleSearchOrder, EveryPlaceHasItsName) {
    const std::pair<SearchPlace, std::string> names[] = {
        {SearchPlace::AlreadyLoaded, "already loaded"},
        {SearchPlace::ExecutableFolder, "executable folder"},
        {SearchPlace::LibraryFolder, "library folder"},
        {SearchPlace::SystemFolder, "system folder"},
        {SearchPlace::System16Folder, "16-bit system folder"},
        {SearchPlace::WindowsFolder, "Windows folder"},
        {SearchPlace::PathFolder, "PATH folder"},
        {SearchPlace::LoaderSearch, "loader search"},
    };
    for (const auto &[place, name] : names)
        EXPECT_EQ(kelmora::platform::search_place_name(place), name);
}

#if !defined(_WIN32)
// doctor numbers each place as the manual's list of the search does (the
// bindings' READMEs say "place 2" and "place 3"): the list item of each
// Windows place's number names that place.
TEST(ModuleSearchOrder, PlaceNumbersAreTheManualsList) {
    std::ifstream file(KELMORA_TEST_SOURCE_DIR "/docs/shared/module-search.md");
    ASSERT_TRUE(file) << "docs/shared/module-search.md";
    std::vector<std::string> items;  // items[n - 1]: the text of "n. ..."
    for (std::string line; std::getline(file, line);) {
        if (line.size() > 3 && line[0] == static_cast<char>('1' + items.size()) && line[1] == '.')
            items.push_back(line);
        else if (!items.empty() && line.rfind("   ", 0) == 0)
            items.back() += line;
    }
    const std::pair<SearchPlace, std::string> places[] = {
        {SearchPlace::AlreadyLoaded, "already loaded"},
        {SearchPlace::ExecutableFolder, "the folder of the host's `.exe`"},
        {SearchPlace::LibraryFolder, "the folder of `kelmora_vedorur.dll`"},
        {SearchPlace::SystemFolder, "the system folder"},
        {SearchPlace::System16Folder, "the 16-bit system folder"},
        {SearchPlace::WindowsFolder, "the Windows folder"},
        {SearchPlace::PathFolder, "`PATH`"},
    };
    for (const auto &[place, words] : places) {
        const int number = kelmora::platform::search_place_number(place);
        ASSERT_GE(number, 1);
        const size_t item = static_cast<size_t>(number) - 1;
        ASSERT_LT(item, items.size()) << words;
        EXPECT_NE(items[item].find(words), std::string::npos)
            << number << " is not the item of " << words << ": " << items[item];
    }
}
#endif

TEST(ModuleSearchOrder, AbsoluteFolders) {
    for (const char16_t *yes : {u"C:\\", u"z:/x", u"a:\\", u"Z:\\", u"\\\\server\\share", u"\\\\?\\C:\\x"})
        EXPECT_TRUE(search::is_absolute_folder(yes)) << std::u16string(yes).size();
    // Also the characters next to the letters: '@', '[', '`', '{'.
    for (const char16_t *no : {u"", u"C:", u"C:x", u"\\x", u"x\\y", u"1:\\x", u"\\\\", u" C:\\",
                               u"@:\\x", u"[:\\x", u"`:\\x", u"{:\\x"})
        EXPECT_FALSE(search::is_absolute_folder(no)) << std::u16string(no).size();
}

// What an observer of the search saw.
struct Step {
    Tried tried;
    bool present;
    kelmora::platform::Module module;
};

std::vector<Step> steps(const char16_t *name, const kelmora::platform::SearchOverrides *overrides,
                        bool load) {
    std::vector<Step> seen;
    const auto observe = [](void *context, const kelmora::platform::SearchStep &step) {
        static_cast<std::vector<Step> *>(context)->push_back(
            {{step.place, step.path}, step.present, step.module});
    };
    if (load)
        (void)kelmora::platform::load_module(name, overrides, observe, &seen);
    else
        kelmora::platform::list_module_candidates(name, overrides, observe, &seen);
    return seen;
}

#if defined(_WIN32)

namespace fs = std::filesystem;
namespace platform = kelmora::platform;

// A module whose dependency stands beside it loads by its full path in
// both forms: the dependency is found in the module's own folder.
TEST(ModuleFile, LoadsWithItsDependencyFromItsOwnFolderInBothForms) {
    const fs::path dir = kt::scratch_dir();
    const fs::path built = kt::build_machine_path(KELMORA_TEST_NEEDS_HELPER);
    fs::copy_file(built, dir / "needs_helper.dll");
    const std::u16string path = (dir / "needs_helper.dll").u16string();

    for (platform::LoadForm form :
         {platform::LoadForm::SearchFlags, platform::LoadForm::AlteredSearchPath}) {
        uint32_t error = 0;
        EXPECT_EQ(platform::load_module_file(path.c_str(), form, &error), nullptr);
        EXPECT_EQ(error, static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
    }
    fs::copy_file(built.parent_path() / "helper.dll", dir / "helper.dll");
    for (platform::LoadForm form :
         {platform::LoadForm::SearchFlags, platform::LoadForm::AlteredSearchPath}) {
        uint32_t error = 1;
        platform::Module module = platform::load_module_file(path.c_str(), form, &error);
        ASSERT_NE(module, nullptr) << static_cast<int>(form);
        EXPECT_EQ(error, 0u);
        EXPECT_NE(platform::find_symbol(module, "needs_helper_value"), nullptr);
        platform::unload_module(module);
    }
    EXPECT_EQ(GetModuleHandleW(L"needs_helper.dll"), nullptr);
}

// The list of candidates follows the folders given in place of the
// process's own, and loads nothing.
TEST(ModuleFile, ListOfCandidatesTakesTheGivenFolders) {
    const platform::SearchOverrides overrides = {u"C:\\host", u"D:\\plugins\\"};
    std::vector<Tried> listed;
    platform::list_module_candidates(
        u"VEDorur", &overrides,
        [](void *context, const platform::SearchStep &step) {
            EXPECT_EQ(step.module, nullptr);
            static_cast<std::vector<Tried> *>(context)->push_back({step.place, step.path});
        },
        &listed);
    ASSERT_GE(listed.size(), 5u);
    EXPECT_EQ(listed[0], (Tried{SearchPlace::ExecutableFolder, u"C:\\host\\VEDorur.dll"}));
    EXPECT_EQ(listed[1], (Tried{SearchPlace::LibraryFolder, u"D:\\plugins\\VEDorur.dll"}));
    EXPECT_EQ(listed[2].place, SearchPlace::SystemFolder);
    EXPECT_EQ(GetModuleHandleW(L"VEDorur.dll"), nullptr);
}

fs::path executable_folder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// One folder given, the process's own for the other (here the program's
// folder both, as the library's code is linked into it).
TEST(ModuleFile, ListOfCandidatesTakesEachGivenFolderAlone) {
    const std::u16string own = (executable_folder() / "VEDorur.dll").u16string();
    struct Case {
        platform::SearchOverrides overrides;
        std::u16string executable, library;
    };
    const Case cases[] = {
        {{u"C:\\host", nullptr}, u"C:\\host\\VEDorur.dll", own},
        {{nullptr, u"D:\\plugins"}, own, u"D:\\plugins\\VEDorur.dll"},
    };
    for (const Case &c : cases) {
        const std::vector<Step> listed = steps(u"VEDorur", &c.overrides, false);
        ASSERT_GE(listed.size(), 2u);
        EXPECT_EQ(listed[0].tried, (Tried{SearchPlace::ExecutableFolder, c.executable}));
        EXPECT_EQ(listed[1].tried, (Tried{SearchPlace::LibraryFolder, c.library}));
    }
}

// The simulator beside the program loads from there; once loaded, it is the
// first candidate and the one used: listed without a reference, loaded with
// one of its own.
TEST(ModuleFile, ModuleTheProcessLoadedIsUsedWithAReferenceOfItsOwn) {
    const std::u16string path = (executable_folder() / "VEDorur.dll").u16string();
    const std::vector<Step> first_load = steps(u"VEDorur", nullptr, true);
    ASSERT_EQ(first_load.size(), 1u) << "the simulator stands beside the program";
    EXPECT_EQ(first_load[0].tried, (Tried{SearchPlace::ExecutableFolder, path}));
    EXPECT_TRUE(first_load[0].present);
    platform::Module first = first_load[0].module;
    ASSERT_NE(first, nullptr);

    const std::vector<Step> listed = steps(u"VEDorur", nullptr, false);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0].tried, (Tried{SearchPlace::AlreadyLoaded, path}));
    EXPECT_TRUE(listed[0].present);
    EXPECT_EQ(listed[0].module, nullptr);

    const std::vector<Step> loaded = steps(u"VEDorur", nullptr, true);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].tried, (Tried{SearchPlace::AlreadyLoaded, path}));
    EXPECT_EQ(loaded[0].module, first);
    platform::unload_module(loaded[0].module);
    EXPECT_EQ(GetModuleHandleW(L"VEDorur.dll"), first) << "the first reference is still held";
    platform::unload_module(first);
    EXPECT_EQ(GetModuleHandleW(L"VEDorur.dll"), nullptr);
}

// One form per system: a candidate the form refuses (Wine: the search flags
// for a UNC path) is not loaded in the other form, which would search the
// current directory for its dependencies.
TEST(ModuleFile, RefusedFormIsNotFollowedByTheOther) {
    uint32_t error = 0;
    EXPECT_EQ(platform::load_module_file(u"\\\\kelmora-no-server\\share\\VEDorur.dll",
                                         platform::LoadForm::SearchFlags, &error),
              nullptr);
    EXPECT_EQ(error, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

// The form follows from kernel32's exports: the search flags where it has
// AddDllDirectory, the altered search path where it does not (here a module
// of our own, which has no such export).
TEST(ModuleFile, FormFollowsAddDllDirectory) {
    EXPECT_EQ(platform::form_offered_by(GetModuleHandleW(L"kernel32.dll")),
              platform::LoadForm::SearchFlags);
    const std::u16string helper =
        (kt::build_machine_path(KELMORA_TEST_NEEDS_HELPER).parent_path() / "helper.dll").u16string();
    uint32_t error = 0;
    platform::Module module =
        platform::load_module_file(helper.c_str(), platform::LoadForm::SearchFlags, &error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_EQ(platform::form_offered_by(module), platform::LoadForm::AlteredSearchPath);
    platform::unload_module(module);
}

#else

// dlopen's own search: one step, the file it resolved.
TEST(ModuleFile, LoaderSearchIsOneStepWithTheFileItResolved) {
    const std::vector<Step> listed = steps(u"VEDorur", nullptr, false);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].tried, (Tried{SearchPlace::LoaderSearch, u"libVEDorur.so"}));
    EXPECT_FALSE(listed[0].present);

    const std::vector<Step> loaded = steps(u"VEDorur", nullptr, true);
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_NE(loaded[0].module, nullptr) << "LD_LIBRARY_PATH names the simulator's folder";
    EXPECT_TRUE(loaded[0].present);
    const std::u16string &path = loaded[0].tried.path;
    EXPECT_EQ(path.front(), u'/');
    EXPECT_EQ(path.substr(path.rfind(u'/')), u"/libVEDorur.so");
    kelmora::platform::unload_module(loaded[0].module);

    const std::vector<Step> missing = steps(u"NoSuchModule", nullptr, true);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].tried, (Tried{SearchPlace::LoaderSearch, u"libNoSuchModule.so"}));
    EXPECT_FALSE(missing[0].present);
    EXPECT_EQ(missing[0].module, nullptr);
}

#endif

// A name too long for the module's file name loads nothing.
TEST(ModuleFile, NameTooLongLoadsNothing) {
    const std::u16string name(100, u'V');
    EXPECT_EQ(kelmora::platform::load_module(name.c_str()), nullptr);
}

}  // namespace
