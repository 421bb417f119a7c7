// The DLL's version resource, read the way Windows' file properties read it.
#if defined(_WIN32)
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(VersionResource, SaysOnePointZeroPointOne) {
    HMODULE dll = GetModuleHandleA("kelmora_vedorur.dll");
    ASSERT_NE(dll, nullptr) << "the test is linked against the DLL";
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(dll, path, MAX_PATH), 0u);

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, data.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &fixed_size));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);

    auto text = [&](const char *field) {
        char *value = nullptr;
        UINT length = 0;
        std::string query = std::string("\\StringFileInfo\\040904B0\\") + field;
        if (!VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void **>(&value), &length))
            return std::string("(missing)");
        return std::string(value);
    };
    EXPECT_EQ(text("FileVersion"), "1.0.1");
    EXPECT_EQ(text("ProductVersion"), "1.0.1");
    EXPECT_EQ(text("OriginalFilename"), "kelmora_vedorur.dll");
}

}  // namespace
#endif
