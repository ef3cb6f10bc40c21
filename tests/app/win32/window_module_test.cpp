// The window library on Windows is loaded by its absolute path in the program's own folder: a library of that
// name that is only in the current folder (the install folder, which holds what mirrors serve) is never
// loaded, and after the load no later load by name looks there either.

#include "app/win32/win32_text.h"
#include "app/window_library.h"
#include "app/window_module.h"
#include "win32_test_folder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace
{

constexpr const wchar_t* kLibraryName = L"zentorupdate_window.dll";

// Built beside this test program: exports the window's entry, which returns 42.
fs::path StubLibrary()
{
    return TestProgramFile().parent_path() / L"window_stub.dll";
}

TEST(WindowModule, LoadsOnlyFromTheProgramsOwnFolder)
{
    ASSERT_TRUE(fs::exists(StubLibrary()));
    CTestFolder root;
    const fs::path bin = root / L"bin \u540d\u524d";
    const fs::path install = root / L"install";
    fs::create_directories(bin);
    fs::create_directories(install);
    fs::copy_file(StubLibrary(), install / kLibraryName);
    const std::string strProgram = Utf8FromWide((bin / L"ZentorUpdate.exe").native());
    CCurrentFolder cd(install);

    // The fixture holds: a load by name alone would take the copy in the current folder (as long as nothing in
    // this process has loaded the window yet: CTest starts every test in a process of its own).
    HMODULE hByName = ::LoadLibraryW(kLibraryName);
    ASSERT_NE(hByName, nullptr);
    ::FreeLibrary(hByName);

    std::string strError;
    EXPECT_EQ(LoadWindowEntry(strProgram, "zentorupdate_window.dll", "varnholt_run_window", strError), nullptr);
    // The reason names the library it looked for, in the program's folder.
    EXPECT_NE(strError.find(Utf8FromWide((bin / kLibraryName).native())), std::string::npos) << strError;
    // From now on the process searches no current folder for libraries.
    hByName = ::LoadLibraryW(kLibraryName);
    EXPECT_EQ(hByName, nullptr);
    if (hByName != nullptr)
    {
        ::FreeLibrary(hByName);
    }

    fs::copy_file(StubLibrary(), bin / kLibraryName);
    strError.clear();
    const RunWindowFunction pRun =
        LoadWindowEntry(strProgram, "zentorupdate_window.dll", "varnholt_run_window", strError);
    ASSERT_NE(pRun, nullptr) << strError;
    EXPECT_EQ(pRun(0, nullptr), 42);

    // A library without the entry is refused, and the reason names the entry.
    EXPECT_EQ(LoadWindowEntry(strProgram, "zentorupdate_window.dll", "no_such_entry", strError), nullptr);
    EXPECT_NE(strError.find("no_such_entry"), std::string::npos) << strError;
}

TEST(WindowModule, ALibraryThatIsNoLibraryIsRefused)
{
    CTestFolder bin;
    WriteWholeFile(bin / kLibraryName, "MZ and nothing of a library");
    std::string strError;
    EXPECT_EQ(LoadWindowEntry(Utf8FromWide((bin / L"ZentorUpdate.exe").native()), "zentorupdate_window.dll",
                              "varnholt_run_window", strError),
              nullptr);
    EXPECT_NE(strError.find("zentorupdate_window.dll"), std::string::npos) << strError;
}

TEST(WindowLibrary, WithoutTheLibraryBesideTheProgramTheWindowIsRefusedWithStatus2)
{
    // The build puts the window library beside the program, not beside the tests.
    ASSERT_FALSE(fs::exists(TestProgramFile().parent_path() / kLibraryName));
    CTestFolder install;
    fs::copy_file(StubLibrary(), install / kLibraryName);
    CCurrentFolder cd(install.Path());
    ::testing::internal::CaptureStderr();
    const int nStatus = RunWindowLibrary(0, nullptr);
    const std::string strErr = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nStatus, 2);
    const std::string strExpected = "ZentorUpdate: cannot load the window: " +
                                    Utf8FromWide((TestProgramFile().parent_path() / kLibraryName).native()) + ": ";
    EXPECT_EQ(strErr.substr(0, strExpected.size()), strExpected) << strErr;
}

} // namespace
