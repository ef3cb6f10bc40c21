/*
 * Checks which relative paths count as the program's own files and which belong to the client.
 * Each table row goes through IsProgramOwnPath, which has to reduce the spelling first (dot parts,
 * either slash, letter case, trailing dots and spaces) and then match the name. Some names match
 * only in the top folder, others, such as the program itself and .pack files, in subfolders too.
 * The later tests repeat this for the running executable's name and for the top-folder check
 * alone.
 */
#include "update/files/program_files.h"

#include "update/files/native_fs.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The program's own files, whatever spelling names them as Windows resolves it; names that only look alike are the
// client's.
TEST(ProgramFiles, AreTheProgramsFilesInEverySpellingThatNamesThem)
{
    struct Case
    {
        const char* pszPath;
        bool bOwn;
    };
    const Case cases[] = {
        {"updater.ini", true},
        {".\\updater.ini", true},
        {"./updater.ini", true},
        {".\\.\\updater.ini", true},
        {"a\\..\\updater.ini", true},
        {"a/b/../../updater.ini", true},
        {"UPDATER.INI", true},
        {"Updater.Ini", true},
        {"updater.ini.", true},
        {"updater.ini ", true},
        {"updater.ini. .", true},
        {"\\updater.ini", true},
        {"patch.dat", true},
        {".\\Release.DAT", true},
        {"patchindex.dat.", true},
        {".zentorupdate.release", true},
        {".ZentorUpdate.Index", true},
        {".zentorupdate.lock", true},
        {".zentorupdate.anything-later", true},
        {"ZentorUpdate", true},
        {"ZentorUpdate.exe", true},
        {"bin\\zentorupdate", true},
        {"sub\\ZENTORUPDATE.EXE.", true},
        {"libzentorupdate_window.so", true},
        {"lib/LibZentorUpdate_Window.so", true},
        {"zentorupdate_window.dll", true},
        {"bin\\zentorupdate_window.DLL ", true},
        {"a.pack", true},
        {"data\\b.bin.PACK", true},
        {"data\\b.bin.0123abcd.zpatch", true},
        {".big.dat.0123abcd.pack.ifrange.tmp", true},
        {".big.dat.0123abcd.zpatch.ifrange.tmp", true},
        {"sub\\.kelvorn.exe.zentorupdate-Ab12Z9.tmp", true},
        {"config\\updater.ini", false},
        {"sub\\patch.dat", false},
        {"a\\..\\b\\updater.ini", false},
        {"updater.ini.bak", false},
        {"my updater.ini", false},
        {"zentorupdate.exe.bak", false},
        {"ZentorUpdater.exe", false},
        {"zentorupdate_window.dll.txt", false},
        {"zentorupdate.txt", false},
        {"sub\\.zentorupdate.index", false},
        {"zentorupdate.index", false},
        {"a.pack.txt", false},
        {"big.dat.ifrange.tmp", false},
        {"saves\\.slot1.backup.tmp", false},
        {"system\\kelvorn.exe", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsProgramOwnPath(c.pszPath), c.bOwn) << c.pszPath;
    }
}

// A copy of the program shipped under another name is the program under that name too, with and without ".exe".
TEST(ProgramFiles, TheRunningProgramIsOneOfThemUnderItsOwnName)
{
    const std::string strName = Utf8FileName(OwnProgramPath());
    ASSERT_FALSE(strName.empty());
    // Works with or without the suffix: "tool.exe" gives the stem "tool", and "tool" stays whole.
    // An empty name is stopped above, since it would turn the paths below into "sub\" and ".exe".
    const std::string strStem = strName.ends_with(".exe") ? strName.substr(0, strName.size() - 4) : strName;
    for (const std::string& strPath : {strName, "sub\\" + strStem, strStem + ".exe", strStem + ".EXE."})
    {
        EXPECT_TRUE(IsProgramOwnPath(strPath)) << strPath;
    }
    // The whole name has to match, so a stem followed by another extension or one more character
    // stays the client's.
    EXPECT_FALSE(IsProgramOwnPath(strStem + ".txt"));
    EXPECT_FALSE(IsProgramOwnPath(strStem + "2"));
}

TEST(ProgramFiles, TopFolderNamesAreComparedAsWindowsComparesThem)
{
    EXPECT_TRUE(IsProgramTopFolderFile("UPDATER.INI."));
    EXPECT_TRUE(IsProgramTopFolderFile(".zentorupdate.release"));
    EXPECT_FALSE(IsProgramTopFolderFile("zentorupdate.exe")); // the program is matched in every folder, not here
    EXPECT_FALSE(IsProgramTopFolderFile("readme.txt"));
}

} // namespace
