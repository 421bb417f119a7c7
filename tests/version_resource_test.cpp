// The version resources of the DLL, the simulated device module and
// kelmora-send.exe, read the way Windows' file properties read them.
#if defined(_WIN32)
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "test_config.h"

namespace {

// One row of the suite at the end: a shipped binary, which must stand in the test program's own
// folder, and the names expected for it.
struct Shipped {
    const char *file;  // beside the test program
    const char *original_name;
    // Becomes the suffix of the test's name, where GoogleTest takes only letters, digits and
    // underscores, hence "kelmora_send" for kelmora-send.exe.
    const char *test_name;
};

class VersionResource : public ::testing::TestWithParam<Shipped> {};

// "1.0.1.1" as the two words of VS_FIXEDFILEINFO.
void version_words(const char *text, DWORD &high, DWORD &low) {
    // Zeros stand in for a part the text leaves out: "1.0.1" is read as 1.0.1.0.
    unsigned parts[4] = {};
    // ASSERT_GE returns from the function on failure, so this must be a void function and hands
    // its results back through references.
    ASSERT_GE(std::sscanf(text, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]), 3);
    high = (parts[0] << 16) | parts[1];
    low = (parts[2] << 16) | parts[3];
}

TEST_P(VersionResource, CarriesTheBuildsIdentity) {
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    std::string file = path;
    // The + 1 keeps the backslash, so the file name can be appended directly.
    file = file.substr(0, file.find_last_of('\\') + 1) + GetParam().file;

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
    ASSERT_GT(size, 0u) << file;
    // VerQueryValueA hands out pointers into this block, so it must outlive both `fixed` and the
    // lookups made by `text`.
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, data.data()));

    // The numbers an installer compares agree with the texts people read.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &fixed_size));
    DWORD high = 0, low = 0;
    version_words(KELMORA_TEST_FILE_VERSION, high, low);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    version_words(KELMORA_TEST_PRODUCT_VERSION, high, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);

    auto text = [&](const char *field) {
        char *value = nullptr;
        UINT length = 0;
        std::string query = std::string("\\StringFileInfo\\040904B0\\") + field;
        // A field that is absent yields a marker text, so the comparison below fails with a
        // readable message and no null pointer is read.
        if (!VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void **>(&value), &length))
            return std::string("(missing)");
        return std::string(value);
    };
    EXPECT_EQ(text("FileVersion"), KELMORA_TEST_FILE_VERSION);
    EXPECT_EQ(text("ProductVersion"), KELMORA_TEST_PRODUCT_VERSION);
    EXPECT_EQ(text("OriginalFilename"), GetParam().original_name);
    EXPECT_EQ(text("LegalCopyright"),
              "Copyright (c) 2026 the kelmora_vedorur authors. MIT License.");
    // The commit the build was made from (tests/identity checks which).
    EXPECT_EQ(text("Comments").rfind("commit ", 0), 0u) << text("Comments");
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, VersionResource,
    ::testing::Values(Shipped{"kelmora_vedorur.dll", "kelmora_vedorur.dll", "library"},
                      Shipped{"VEDorur.dll", "VEDorur.dll", "simulator"},
                      Shipped{"kelmora-send.exe", "kelmora-send.exe", "kelmora_send"}),
    [](const ::testing::TestParamInfo<Shipped> &shipped) { return std::string(shipped.param.test_name); });

}  // namespace
#endif
