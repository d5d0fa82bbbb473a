// SPDX-License-Identifier: MIT
// Reads this test program's own version record, built from the program's
// vexlo.rc, through version.dll as Explorer's property page does; and checks
// that the manifest vexlo.rc carries takes effect in the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<char> ownVersionInfo()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0)
        return {};
    std::vector<char> info(size);
    if (!GetFileVersionInfoW(path, 0, size, info.data()))
        return {};
    return info;
}

class VersionRecord : public testing::Test
{
protected:
    void SetUp() override
    {
        info = ownVersionInfo();
        ASSERT_FALSE(info.empty()) << "no version record, error " << GetLastError();
    }

    std::vector<char> info;
};

struct Text
{
    const wchar_t *name;
    const wchar_t *value;
};

// What Explorer's property page shows, the copyright as the About dialog does.
const Text texts[] = {
    {L"ProductName", L"Vexlo"},
    {L"FileVersion", L"1.00"},
    {L"ProductVersion", L"1.00"},
    {L"FileDescription", L"Ohjelmalla voi poistaa Netscape Navigator -selaimen versioilla 3.x "
                         L"selattujen sivujen osoitteita selaimen Location- eli osoitelistasta."},
    {L"CompanyName", L"Vexlon tekij\u00e4t"},
    {L"LegalCopyright", L"Copyright \u00a9 2026 Vexlon tekij\u00e4t"},
    {L"OriginalFilename", L"vexlo.exe"},
    {L"InternalName", L"vexlo"},
};

constexpr WORD finnish = 0x040B;

TEST_F(VersionRecord, TextsReadBackExactlyInFinnish)
{
    // The translation table names the one string block: Finnish in code page 1252.
    WORD *translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void **>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], finnish);
    EXPECT_EQ(translation[1], 1252);

    for (const Text &text : texts) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040B04E4\\") + text.name;
        SCOPED_TRACE(std::string(key.begin(), key.end()));
        wchar_t *value = nullptr;
        length = 0;
        ASSERT_TRUE(
            VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void **>(&value), &length));
        // The length counts the terminating NUL.
        ASSERT_GT(length, 0u);
        EXPECT_EQ(std::wstring(value, length - 1), text.value);
    }
}

BOOL CALLBACK keepLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR all)
{
    reinterpret_cast<std::vector<WORD> *>(all)->push_back(language);
    return TRUE;
}

BOOL CALLBACK eachName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR all)
{
    EnumResourceLanguagesA(module, type, name, keepLanguage, all);
    return TRUE;
}

BOOL CALLBACK eachType(HMODULE module, LPSTR type, LONG_PTR all)
{
    EnumResourceNamesA(module, type, eachName, all);
    return TRUE;
}

// The resources are in the language that the version record says it is in.
TEST_F(VersionRecord, EveryResourceIsInItsLanguage)
{
    std::vector<WORD> languages;
    EnumResourceTypesA(GetModuleHandleA(nullptr), eachType, reinterpret_cast<LONG_PTR>(&languages));
    // Icons and their groups, the manifest, the version record.
    ASSERT_GE(languages.size(), 4u);
    for (const WORD language : languages)
        EXPECT_EQ(language, finnish);
}

TEST_F(VersionRecord, FixedPartSaysVersionOneOfAnApplicationForItsWindows)
{
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // Explorer's idea of the systems the file is for: any 32-bit Windows for
    // the 32-bit program, Windows NT for the 64-bit one.
#ifdef _WIN64
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
#else
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
#endif
}

// Keeps the first name it is given and stops the enumeration. A named
// function, since a lambda has no stdcall on 32-bit Windows.
BOOL CALLBACK keepFirstName(HMODULE, LPCSTR, LPSTR name, LONG_PTR found)
{
    *reinterpret_cast<LPSTR *>(found) = name;
    return FALSE;
}

// The icon group that Explorer shows is the file's first one: it must list the
// program icon's 32x32 and 16x16 images in 16 colours, and each must load.
TEST(ProgramFileIcon, FirstIconGroupHoldsBothSizesIn16Colours)
{
    const HMODULE self = GetModuleHandleA(nullptr);
    LPSTR first = nullptr;
    EnumResourceNamesA(self, RT_GROUP_ICON, keepFirstName, reinterpret_cast<LONG_PTR>(&first));
    ASSERT_NE(first, nullptr) << "no icon group";
    EXPECT_TRUE(IS_INTRESOURCE(first));

    const HRSRC group = FindResourceA(self, first, RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto *bytes = static_cast<const std::uint8_t *>(LockResource(LoadResource(self, group)));
    ASSERT_NE(bytes, nullptr);
    const DWORD size = SizeofResource(self, group);
    // A group: reserved, type 1, count, then 14 bytes for each image.
    ASSERT_GE(size, 6u);
    const auto word = [bytes](std::size_t at) {
        return bytes[at] | (bytes[at + 1] << 8);
    };
    EXPECT_EQ(word(2), 1);
    ASSERT_EQ(word(4), 2);
    ASSERT_GE(size, 6u + 2 * 14);
    const int sizes[] = {32, 16};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::uint8_t *entry = bytes + 6 + 14 * i;
        EXPECT_EQ(entry[0], sizes[i]);
        EXPECT_EQ(entry[1], sizes[i]);
        EXPECT_EQ(entry[2], 16);
        EXPECT_EQ(entry[6] | (entry[7] << 8), 4);
        const int id = entry[12] | (entry[13] << 8);
        const HRSRC image = FindResourceA(self, MAKEINTRESOURCEA(id), RT_ICON);
        ASSERT_NE(image, nullptr);
        const HICON icon = CreateIconFromResourceEx(
            static_cast<PBYTE>(LockResource(LoadResource(self, image))),
            SizeofResource(self, image), TRUE, 0x00030000, sizes[i], sizes[i], LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr) << "error " << GetLastError();
        if (icon != nullptr)
            DestroyIcon(icon);
    }
}

// What the manifest asks for, as the process gets it. Wine honours all three,
// as Windows 10 1903 and later do; older Windows ignore the code page.
TEST(ProgramManifest, GivesTheProcessTheUtf8CodePage)
{
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

// The manifest's dependency makes comctl32 load from the side-by-side store's
// version 6 assembly instead of the system folder's version 5. (Wine's copy
// there reports 5.81 from DllGetVersion, so the folder is what tells.)
TEST(ProgramManifest, LoadsVersion6OfTheCommonControls)
{
    const HMODULE comctl = LoadLibraryA("comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    char path[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(comctl, path, MAX_PATH), 0u);
    std::string folder = path;
    for (char &c : folder)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(folder.find("\\winsxs\\"), std::string::npos) << path;
    EXPECT_NE(folder.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
              std::string::npos)
        << path;
}

TEST(ProgramManifest, MakesTheProcessAwareOfTheScreensDotsPerInch)
{
    EXPECT_TRUE(IsProcessDPIAware());
}

} // namespace
