/*
 * Checks how a program name is derived from an executable's path, first over a table of fixed
 * paths, then for the running process.
 */
#include "update/files/program_name.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(ProgramName, IsTheExecutableFileNameWithoutItsExtension)
{
    struct Case
    {
        const char* pszPath;
        const char* pszName;
    };
    // Only the last extension goes, so "my.updater.bin" gives "my.updater", and a leading dot
    // starts no extension. Linux appends " (deleted)" to the path of a running executable whose
    // file was removed. A path with no usable last part, or with control characters in it, gives
    // the fallback "ZentorUpdate".
    const Case cases[] = {
        {"/games/varnholt/ZentorUpdate", "ZentorUpdate"},
        {"/games/varnholt/Varnholt Patcher.exe", "Varnholt Patcher"},
        {"/opt/my.updater.bin", "my.updater"},
        {"relative/updater", "updater"},
        {"updater.", "updater"},
        {"/games/.hidden", ".hidden"},
        {"/games/Renamed.exe (deleted)", "Renamed"},
        {"/games/Pätcher", "Pätcher"},
        {"", "ZentorUpdate"},
        {"/", "ZentorUpdate"},
        {"/games/", "ZentorUpdate"},
        {"/games/..", "ZentorUpdate"},
        {"/games/bad\r\nX-Injected: 1", "ZentorUpdate"},
        {"/games/tab\tname", "ZentorUpdate"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ApplicationNameFromPath(c.pszPath), c.pszName) << c.pszPath;
    }
}

// Told from the running executable: this test program.
TEST(ProgramName, OfThisProcessIsTheTestProgramsName)
{
    // Depends on the test binary's file name: renaming it means changing this string too.
    EXPECT_EQ(ApplicationName(), "varnholt_tests");
}

} // namespace
