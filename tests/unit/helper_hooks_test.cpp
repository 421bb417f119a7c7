// The hooks that the 64-bit DLL's 32-bit helper sets, to run a 64-bit
// host's calls as the host would: the trace's sink, the observer of stored
// tags, and on Windows a narrow code page other than the process's, in
// which paths are taken, widened and printed.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "diag/trace.h"
#include "platform/platform.h"
#include "record/record.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_lines;
void keep_line(const char *line, size_t size) { g_lines.emplace_back(line, size); }

TEST(TraceSink, TakesEachLineWholeInPlaceOfStandardOutput) {
    g_lines.clear();
    kelmora::set_trace_sink(keep_line);
    const std::string printed = kt::capture_stdout([] {
        kelmora::trace_speed_detect_disabled();
        kelmora::trace_init_handle(0xFFFFFFFFu);
        kelmora::trace_device_path(u"0:\\request\\a_00000000_request.txt");
        kelmora::trace_folder_exists();
    });
    kelmora::set_trace_sink(nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(g_lines, (std::vector<std::string>{
                           "SHSetDriveSpeedDetect: Disable! \n", "hInitHandle is -1\n",
                           "response_filepath is 0:\\request\\a_00000000_request.txt\n",
                           "folder is already exist\n"}));
    EXPECT_EQ(kt::capture_stdout([] { kelmora::trace_folder_exists(); }),
              "folder is already exist\n")
        << "standard output again without a sink";
}

std::vector<std::string> g_tags;
std::vector<uint32_t> g_sequences;
void keep_tag(const kelmora::Tag &tag, uint32_t sequence) {
    g_tags.emplace_back(reinterpret_cast<const char *>(tag), sizeof tag);
    g_sequences.push_back(sequence);
}

TEST(TagObserver, SeesEveryTagAsItIsStoredWithTheNumberOfItsStore) {
    g_tags.clear();
    g_sequences.clear();
    kelmora::set_tag_observer(keep_tag);
    const kelmora::Tag first = {1, 2, 3, 4}, second = {9, 8, 7, 6};
    kelmora::store_last_tag(first);
    kelmora::store_last_tag(second);
    kelmora::set_tag_observer(nullptr);
    kelmora::store_last_tag(first);
    EXPECT_EQ(g_tags, (std::vector<std::string>{"\x01\x02\x03\x04", "\x09\x08\x07\x06"}));
    ASSERT_EQ(g_sequences.size(), 2u);
    EXPECT_EQ(g_sequences[1], g_sequences[0] + 1) << "one number a store, in their order";
    kelmora::Tag now = {};
    kelmora::load_last_tag(now);
    EXPECT_EQ(std::memcmp(now, first, sizeof now), 0) << "stored all the same";
}

// A seed applies only where nothing was stored: here tags have been.
TEST(TagObserver, SeedLeavesAStoredTag) {
    const kelmora::Tag stored = {5, 6, 7, 8}, seed = {0xEE, 0xEE, 0xEE, 0xEE};
    kelmora::store_last_tag(stored);
    kelmora::seed_last_tag(seed);
    kelmora::Tag now = {};
    kelmora::load_last_tag(now);
    EXPECT_EQ(std::memcmp(now, stored, sizeof now), 0);
}

#if defined(_WIN32)
// Shift_JIS in a process whose own ANSI code page is another: "表" (0x95
// 0x5C) ends in the byte of a backslash, which would split the name in the
// process's code page.
class NarrowCodePage : public testing::Test {
protected:
    void SetUp() override {
        if (GetACP() == 932) GTEST_SKIP() << "the process runs in code page 932 itself";
        dir = kt::scratch_dir();
        kelmora::platform::set_narrow_code_page(932);
    }
    void TearDown() override { kelmora::platform::set_narrow_code_page(0); }

    fs::path dir;
};

TEST_F(NarrowCodePage, PathsAreTakenInIt) {
    namespace platform = kelmora::platform;
    const std::string folder = dir.string() + "\\\x95\x5C";
    EXPECT_FALSE(platform::path_exists(folder.c_str()));
    platform::create_directory(folder.c_str());
    EXPECT_TRUE(fs::is_directory(dir / u"\u8868"));
    EXPECT_TRUE(platform::path_exists(folder.c_str()));

    const std::string file = folder + "\\\x83\x5C.txt";
    const platform::File out = platform::create_for_writing(file.c_str());
    ASSERT_NE(out, platform::kNoFile);
    EXPECT_EQ(platform::write_once(out, "abc", 3), 3u);
    EXPECT_TRUE(platform::close_file(out));
    EXPECT_EQ(kt::read_bytes(dir / u"\u8868" / u"\u30BD.txt"), (kt::Bytes{'a', 'b', 'c'}));

    const platform::File in = platform::open_for_reading(file.c_str());
    ASSERT_NE(in, platform::kNoFile);
    char back[4] = {};
    EXPECT_EQ(platform::read_up_to(in, back, 3), 3u);
    EXPECT_TRUE(platform::close_file(in));
    EXPECT_STREQ(back, "abc");
}

TEST_F(NarrowCodePage, DevicePathsAndTheTraceAreInIt) {
    char16_t wide[8] = {};
    kelmora::platform::widen("\x95\x5C\x83\x5C", 4, wide, 7);
    EXPECT_EQ(std::u16string(wide), u"\u8868\u30BD");
    char text[kelmora::platform::kConsoleTextRoom] = {};
    const size_t size = kelmora::platform::console_text(u"\u8868\u00E9a", text, sizeof text);
    EXPECT_EQ(std::string(text, size), "\x95\x5C?a") << "a character 932 lacks as '?'";
}

// A path too long for any full path names nothing, as in the process's own
// code page.
TEST_F(NarrowCodePage, PathLongerThanAnyFullPathNamesNothing) {
    const std::string longest = dir.string() + "\\" + std::string(40000, 'a');
    EXPECT_FALSE(kelmora::platform::path_exists(longest.c_str()));
    EXPECT_EQ(kelmora::platform::open_for_reading(longest.c_str()), kelmora::platform::kNoFile);
}

// The folder relative paths resolve against, in place of the current
// directory: the helper's, for a call whose host's current directory it
// cannot enter. Here that folder is <scratch>\gone\here, which does not
// exist, and the current directory is <scratch>\cwd, where every name the
// tests look for exists too, so that a path resolved there shows.
namespace platform = kelmora::platform;

std::u16string g_base;
const char16_t *test_base() { return g_base.c_str(); }

class RelativeBase : public testing::Test {
protected:
    void SetUp() override {
        dir = kt::scratch_dir();
        fs::create_directories(dir / "cwd" / "out");
        kt::write_bytes(dir / "record.bin", kt::Bytes{'u', 'p'});
        kt::write_bytes(dir / "cwd" / "record.bin", kt::Bytes{'c', 'w', 'd'});
        previous = fs::current_path();
        fs::current_path(dir / "cwd");
        g_base = (dir / "gone" / "here").u16string();
        platform::set_relative_base_hook(test_base);
    }
    void TearDown() override {
        platform::set_relative_base_hook(nullptr);
        fs::current_path(previous);
    }

    // What `path` opens, read: empty when it opens nothing.
    static std::string read(const std::string &path) {
        const platform::File file = platform::open_for_reading(path.c_str());
        if (file == platform::kNoFile) return "";
        char text[8] = {};
        const size_t got = platform::read_up_to(file, text, sizeof text - 1);
        EXPECT_TRUE(platform::close_file(file));
        return std::string(text, got);
    }

    // The scratch folder on its drive, without the drive ("\\work\\...").
    std::string rooted() const { return dir.string().substr(2); }

    fs::path dir, previous;
};

TEST_F(RelativeBase, RelativePathsResolveAgainstItNotTheCurrentDirectory) {
    EXPECT_EQ(read("record.bin"), "") << "no record.bin in the folder";
    EXPECT_EQ(read(".\\record.bin"), "");
    EXPECT_EQ(read("..\\..\\record.bin"), "up");
    EXPECT_EQ(read("../../record.bin"), "up");
    EXPECT_FALSE(platform::path_exists("out"));
    EXPECT_TRUE(platform::path_exists("..\\..\\cwd\\out"));
    platform::create_directory("..\\made");
    EXPECT_FALSE(fs::exists(dir / "cwd" / ".." / "made")) << "made in the current directory";
    EXPECT_FALSE(fs::exists(dir / "gone")) << "a folder made in a folder that is not there";
    platform::create_directory("..\\..\\made");
    EXPECT_TRUE(fs::is_directory(dir / "made"));
    const platform::File out = platform::create_for_writing("..\\..\\made\\new.txt");
    ASSERT_NE(out, platform::kNoFile);
    EXPECT_TRUE(platform::close_file(out));
    EXPECT_TRUE(fs::exists(dir / "made" / "new.txt"));
    EXPECT_EQ(platform::create_for_writing("new.txt"), platform::kNoFile);
    EXPECT_FALSE(fs::exists(dir / "cwd" / "new.txt"));
}

TEST_F(RelativeBase, PathsTheCurrentDirectoryDoesNotChangeStayAsTheyAre) {
    EXPECT_EQ(read((dir / "cwd" / "record.bin").string()), "cwd") << "a drive and its root";
    EXPECT_EQ(read(rooted() + "\\record.bin"), "up") << "rooted, on the folder's drive";
    std::string forward = rooted() + "/record.bin";
    std::replace(forward.begin(), forward.end(), '\\', '/');
    EXPECT_EQ(read(forward), "up") << "rooted with forward slashes";
    EXPECT_EQ(read(""), "");
    // A device name is the device wherever it stands.
    const platform::File device = platform::open_for_reading("NUL");
    EXPECT_NE(device, platform::kNoFile);
    if (device != platform::kNoFile) {
        EXPECT_TRUE(platform::close_file(device));
    }
}

TEST_F(RelativeBase, DriveRelativePathsOnItsDriveFollowIt) {
    const std::string drive = dir.string().substr(0, 2);  // "Z:"
    EXPECT_EQ(read(drive + "..\\..\\record.bin"), "up");
    EXPECT_EQ(read(drive + "record.bin"), "");
    // Against the drive's root itself.
    g_base = fs::path(drive + "\\").u16string();
    EXPECT_EQ(read(drive + rooted().substr(1) + "\\record.bin"), "up");
    EXPECT_EQ(read(rooted().substr(1) + "\\record.bin"), "up");
}

// Against a UNC folder: a rooted path takes its share, a device name is
// still the device (the joined path would be no device: a UNC path names
// none), and a drive-relative path is the drive's.
TEST_F(RelativeBase, UncFolderKeepsDevicesAndDrives) {
    g_base = u"\\\\kelmora-nohost\\share\\dir";
    EXPECT_EQ(read("record.bin"), "");
    EXPECT_EQ(read("\\record.bin"), "");
    const platform::File device = platform::open_for_reading("nul");
    EXPECT_NE(device, platform::kNoFile);
    if (device != platform::kNoFile) {
        EXPECT_TRUE(platform::close_file(device));
    }
    EXPECT_EQ(read(dir.string().substr(0, 2) + "record.bin"), "cwd")
        << "the drive's own current directory";
}

// The console's own names stay the console's, as the current directory
// leaves them; names that only look like them are joined to the folder
// (the current directory holds files of those names).
TEST_F(RelativeBase, ConsoleNamesStayTheConsolesAndLookAlikesAreJoined) {
    for (const char *name : {"CONIN$", "conout$"}) {
        const platform::File joined = platform::open_for_reading(name);
        platform::set_relative_base_hook(nullptr);
        const platform::File plain = platform::open_for_reading(name);
        platform::set_relative_base_hook(test_base);
        EXPECT_EQ(joined == platform::kNoFile, plain == platform::kNoFile) << name;
        for (const platform::File file : {joined, plain}) {
            if (file != platform::kNoFile) {
                EXPECT_TRUE(platform::close_file(file));
            }
        }
    }
    for (const char *name : {"CONIN", "conin$~", "CONOUT$$"}) {
        kt::write_bytes(dir / "cwd" / name, kt::Bytes{'c', 'w', 'd'});
        EXPECT_EQ(read(name), "") << name;
    }
}

// Folders that are no full path: a rooted one without a drive or a share
// has no root to take (a rooted path names nothing), and a server without
// a share is the root itself.
TEST_F(RelativeBase, FoldersWithoutAWholeRoot) {
    g_base = u"\\gone";
    EXPECT_EQ(read(rooted() + "\\record.bin"), "");
    g_base = u"\\\\kelmora-nohost";
    EXPECT_EQ(read("\\record.bin"), "");
    EXPECT_EQ(read("record.bin"), "");
}

// A drive-relative path names its drive by either case; another drive's
// is the system's to resolve.
TEST_F(RelativeBase, DriveLettersOfEitherCase) {
    const std::string drive = dir.string().substr(0, 2);
    std::string lower = drive;
    lower[0] = static_cast<char>(lower[0] | 0x20);
    EXPECT_EQ(read(lower + "..\\..\\record.bin"), "up");
    EXPECT_EQ(read(drive), "") << "the folder itself, which is not there";
    const char other = drive[0] == 'Q' ? 'R' : 'Q';
    EXPECT_EQ(read(std::string(1, other) + ":record.bin"), "");
}

// A current directory the host could not give names nothing for a path
// that needs it, nor does a joined path too long for the system.
TEST_F(RelativeBase, UnknownFolderOrTooLongAJoinNamesNothing) {
    g_base = u"";
    EXPECT_EQ(read("record.bin"), "");
    EXPECT_EQ(read(rooted() + "\\record.bin"), "");
    EXPECT_EQ(read(dir.string().substr(0, 2) + "record.bin"), "");
    EXPECT_EQ(read((dir / "record.bin").string()), "up");
    g_base = (dir / std::string(32000, 'a')).u16string();
    EXPECT_EQ(read(std::string(800, 'b')), "");
    g_base = (dir / "gone" / "here").u16string();
    EXPECT_FALSE(platform::path_exists(std::string(32000, 'b').c_str()));
}

// Without a folder from the hook, the current directory.
TEST_F(RelativeBase, NullFromTheHookIsTheCurrentDirectory) {
    platform::set_relative_base_hook([]() -> const char16_t * { return nullptr; });
    EXPECT_EQ(read("record.bin"), "cwd");
}
#endif

}  // namespace
