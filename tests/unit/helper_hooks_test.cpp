// The hooks that the 64-bit DLL's 32-bit helper sets, to run a 64-bit
// host's calls as the host would: the trace's sink, the observer of stored
// tags, and on Windows a narrow code page other than the process's, in
// which paths are taken, widened and printed.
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
#endif

}  // namespace
