// The order of the device module's search as a pure function of the
// process's folders and PATH, on every platform; on Windows also the
// platform layer's loading of a module file in both forms and its list of
// candidates.
#include <string>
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

TEST(ModuleSearchOrder, AbsoluteFolders) {
    for (const char16_t *yes : {u"C:\\", u"z:/x", u"\\\\server\\share", u"\\\\?\\C:\\x"})
        EXPECT_TRUE(search::is_absolute_folder(yes)) << std::u16string(yes).size();
    for (const char16_t *no : {u"", u"C:", u"C:x", u"\\x", u"x\\y", u"1:\\x", u"\\\\", u" C:\\"})
        EXPECT_FALSE(search::is_absolute_folder(no)) << std::u16string(no).size();
}

#if defined(_WIN32)

namespace fs = std::filesystem;
namespace platform = kelmora::platform;

// A module whose dependency stands beside it loads by its full path in
// both forms: the dependency is found in the module's own folder.
TEST(ModuleFile, LoadsWithItsDependencyFromItsOwnFolderInBothForms) {
    const fs::path dir = kt::scratch_dir();
    const fs::path built = kt::host_path(KELMORA_TEST_NEEDS_HELPER);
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

#endif

}  // namespace
