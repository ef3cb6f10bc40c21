#include "update/files/program_files.h"
#include "update/files/updater_files.h"

#include <gtest/gtest.h>

#include <string_view>

namespace
{

// The updater's program files a signed release carries are told by the name key, as a Windows folder tells names;
// only at the top of the folder, and only those names.
TEST(UpdaterFiles, AreTheTopFoldersUpdaterNamesInEverySpellingAWindowsFolderTakesForThem)
{
    struct Case
    {
        const char* pszName;
        bool bUpdater;
    };
    const Case cases[] = {
        {"ZentorUpdate.exe", true},
        {"zentorupdate.EXE", true},
        {"ZentorUpdate.exe.", true},
        {"ZentorUpdate", true},
        {"ZENTORUPDATE", true},
        {"ZentorUpdate ", true},
        {"libzentorupdate_window.so", true},
        {"LibZentorUpdate_Window.SO", true},
        {"ZentorUpdate.exe.bak", false},
        {"ZentorUpdate2", false},
        {"zentorupdate_window.dll", false},
        {"sub\\ZentorUpdate.exe", false},
        {"sub/ZentorUpdate", false},
        {".\\ZentorUpdate", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsUpdaterProgramName(c.pszName), c.bUpdater) << c.pszName;
    }
    EXPECT_TRUE(IsUpdaterFileName("zentorupdate.exe", kWindowsUpdaterName));
    EXPECT_FALSE(IsUpdaterFileName("zentorupdate.exe", kLinuxUpdaterName));
    EXPECT_FALSE(IsUpdaterFileName("ZentorUpdate", kLinuxWindowLibraryName));
}

// What a swap keeps in the top folder is the program's own: never published, never installed over.
TEST(UpdaterFiles, TheSwapsNamesAreTheProgramsOwn)
{
    for (const char* pszName : {kSwapRecordName, kWindowsNewProgramName, kWindowsOldProgramName, kLinuxNewProgramName,
                                kLinuxOldProgramName, kNewLibraryName, kOldLibraryName})
    {
        EXPECT_TRUE(std::string_view(pszName).starts_with(kOwnTopFolderPrefix)) << pszName;
        EXPECT_TRUE(IsProgramTopFolderFile(pszName)) << pszName;
        EXPECT_TRUE(IsProgramOwnPath(pszName)) << pszName;
        EXPECT_FALSE(IsUpdaterProgramName(pszName)) << pszName;
    }
}

} // namespace
