// The Windows program's console commands that need no mirror, through wine: the usage and a new release key, whose
// secret half the Linux program signs with and whose public half verifies what it signed.

#include "update/run/worker.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"

#include "support/program.h"
#include "support/temp_dir.h"
#include "wine/wine_test.h"

#include <filesystem>
#include <memory>
#include <set>

namespace fs = std::filesystem;

namespace
{

using WineConsoleTest = CWineTest;

// The usage on standard output, exit status 0, nothing touched: as the Linux program prints it.
TEST_F(WineConsoleTest, HelpPrintsTheUsage)
{
    TempDir folder;
    WriteFile(folder / "data/a.txt", "a");
    const ProgramResult linux = RunProgram(folder.Path(), {"-help"});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-help"}, std::vector<std::string>{"-console", "-help"}})
    {
        const ProgramResult windows = Wine().Run(folder.Path(), args);
        EXPECT_EQ(windows.nStatus, 0) << windows.strErr;
        EXPECT_EQ(WithUnixLineEnds(windows.strOut), linux.strOut);
        EXPECT_EQ(windows.strErr, "");
        EXPECT_EQ(TreeListing(folder.Path()), (std::set<std::string>{"data/", "data/a.txt"}));
    }
    const ProgramResult bad = Wine().Run(folder.Path(), {"-help", "-bogus"});
    EXPECT_EQ(bad.nStatus, 2) << bad.strOut << bad.strErr;
    EXPECT_EQ(bad.strOut, "");
    EXPECT_FALSE(bad.strErr.empty());
}

// The crash check every run of the program goes through: wine's report of a fault, which a fault as a thread
// ends leaves whatever the status (wine then ends with 0 or 5), and a status other than 0 after the closing line.
TEST_F(WineConsoleTest, ACrashIsNoticedWhateverTheStatus)
{
    TempDir folder;
    const std::unique_ptr<CProgram> faulty =
        Wine().Start(folder.Path(), {"-fault-as-a-thread-ends"}, Wine().HoldFile());
    const ProgramResult result = faulty->Wait();
    EXPECT_NE(CrashSigns(result).find("Unhandled"), std::string::npos) << result.strOut << result.strErr;
    EXPECT_EQ(CrashSigns(Wine().Run(folder.Path(), {"-help"})), "");

    const std::string strClosing = std::string(kClosingLine) + "\r\n";
    const struct
    {
        ProgramResult result;
        bool bCrash;
    } cases[] = {
        {{0, "Downloading update information\r\n" + strClosing, ""}, false},
        {{5, "Downloading update information\r\n" + strClosing, ""}, true},
        {{1, strClosing + "Unhandled exception: page fault on read access\n", ""}, true},
        {{1, "Downloading update information\r\nError downloading update information\r\n", "detail\r\n"}, false},
        {{0, "", "wine: Unhandled page fault on read access to 0000000000000000\n"}, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CrashSigns(c.result).empty(), !c.bCrash) << c.result.nStatus << " " << c.result.strOut;
    }
}

TEST_F(WineConsoleTest, KeygenWritesAKeyTheLinuxProgramSignsWith)
{
    TempDir root;
    const fs::path folder = root / "publisher";
    fs::create_directory(folder);
    const ProgramResult made = Wine().Run(folder, {"-console", "-keygen:release key"});
    ASSERT_EQ(made.nStatus, 0) << made.strErr;
    EXPECT_EQ(made.strErr, "");
    const std::string strOut = WithUnixLineEnds(made.strOut);
    EXPECT_EQ(strOut.size(), 65u) << strOut;
    EXPECT_EQ(strOut.find_first_not_of("0123456789abcdef"), 64u) << strOut;
    CReleasePublicKey publicKey;
    ASSERT_TRUE(ParsePublicKey(strOut.substr(0, 64), publicKey)) << strOut;
    EXPECT_EQ(TreeListing(folder), (std::set<std::string>{"release key"}));
    const std::string strKeyFile = ReadFile(folder / "release key");
    EXPECT_EQ(strKeyFile.find(strOut.substr(0, 64)), std::string::npos) << "the file holds the secret";

    // Never overwritten.
    const ProgramResult again = Wine().Run(folder, {"-console", "-keygen:release key"});
    EXPECT_EQ(again.nStatus, 1);
    EXPECT_EQ(again.strOut, "");
    const std::vector<std::string> lines = Lines(WithUnixLineEnds(again.strErr));
    ASSERT_EQ(lines.size(), 1u) << again.strErr;
    EXPECT_TRUE(lines[0].starts_with("ZentorUpdate: ")) << lines[0];
    EXPECT_NE(lines[0].find("release key"), std::string::npos) << lines[0];
    EXPECT_EQ(ReadFile(folder / "release key"), strKeyFile);

    // The key made on Windows signs on Linux, and the printed public key verifies it. Windows keeps the file to
    // its owner by the folder's access rights; wine has no such rights and leaves the file as the umask makes it,
    // which the Linux side refuses for a secret key until it is the owner's alone, as it would a copied key.
    fs::permissions(folder / "release key", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    CReleaseSecretKey secretKey;
    std::string strError;
    ASSERT_TRUE(ReadReleaseSecretKey(folder / "release key", secretKey, strError)) << strError;
    CRelease release;
    release.nNumber = 7;
    release.strManifestSha256 = CSha256::HexOf("patch.dat");
    release.files["system/kelvorn.exe"] = {CSha256::HexOf("game"), 4};
    const std::optional<std::string> text = SignRelease(release, secretKey, strError);
    ASSERT_TRUE(text.has_value()) << strError;
    const std::optional<CRelease> verified = VerifyRelease(*text, publicKey, strError);
    ASSERT_TRUE(verified.has_value()) << strError;
    EXPECT_EQ(*verified, release);
}

} // namespace
