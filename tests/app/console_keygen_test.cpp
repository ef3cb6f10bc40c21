/*
 * Runs the built program with -keygen in temporary folders and checks the key pair it makes. A
 * successful run leaves the secret key in the named file and prints the public key. The tests read
 * both back and prove that they belong together by signing a release with one and verifying it
 * with the other. Failed runs are judged by exit status, 1 for a file that cannot be written and 2
 * for wrong usage, and by a folder listing that must not have changed.
 */
#include "update/files/folder_lock.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"

#include "support/program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// The public key the program printed: exactly one line of 64 lower-case hex digits.
CReleasePublicKey PrintedKey(const ProgramResult& result)
{
    // The ASSERT macros need a function that returns void, so these checks only record a failure
    // and the key is returned even if the line did not parse.
    CReleasePublicKey key;
    // 65 is the 64 digits and the newline.
    EXPECT_EQ(result.strOut.size(), 65u) << result.strOut;
    // The first character outside the set must be the newline at index 64; an upper-case digit or
    // a space would be found earlier.
    EXPECT_EQ(result.strOut.find_first_not_of("0123456789abcdef"), 64u) << result.strOut;
    EXPECT_TRUE(result.strOut.ends_with("\n"));
    EXPECT_TRUE(ParsePublicKey(result.strOut, key)) << result.strOut;
    return key;
}

// A release signed with the key in file verifies with publicKey.
void ExpectSignsFor(const fs::path& file, const CReleasePublicKey& publicKey)
{
    CReleaseSecretKey secretKey;
    std::string strError;
    // A failed ASSERT leaves this helper only; the calling test goes on with its next statement.
    ASSERT_TRUE(ReadReleaseSecretKey(file, secretKey, strError)) << strError;
    CRelease release;
    release.nNumber = 1;
    release.strManifestSha256 = CSha256::HexOf("patch.dat");
    // 4 is the length of "game", the content hashed beside it.
    release.files["game.exe"] = {CSha256::HexOf("game"), 4};
    const std::optional<std::string> text = SignRelease(release, secretKey, strError);
    ASSERT_TRUE(text.has_value()) << strError;
    const std::optional<CRelease> verified = VerifyRelease(*text, publicKey, strError);
    ASSERT_TRUE(verified.has_value()) << strError;
    // A valid signature is not enough: the release read back must equal the one that was signed.
    EXPECT_EQ(*verified, release);
}

TEST(ConsoleKeygenTest, WritesTheSecretKeyPrintsThePublicKeyAndNeverOverwrites)
{
    TempDir root;
    const fs::path folder = root / "publisher";
    fs::create_directory(folder);
    // The space in the name shows that the argument reaches the key writer in one piece.
    const ProgramResult made = RunProgram(folder, {"-console", "-keygen:release key"});
    ASSERT_EQ(made.nStatus, 0) << made.strErr;
    EXPECT_EQ(made.strErr, "");
    const CReleasePublicKey printed = PrintedKey(made);
    // Only the key file: no lock file, nothing else.
    EXPECT_EQ(TreeListing(folder), (std::set<std::string>{"release key"}));
    struct stat st
    {
    };
    ASSERT_EQ(::stat((folder / "release key").c_str(), &st), 0);
    // The mask keeps the permission bits: the owner may read and write, nobody else may do either.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string strKeyFile = ReadFile(folder / "release key");
    // The first 64 characters of the output are the public key without its newline.
    EXPECT_EQ(strKeyFile.find(made.strOut.substr(0, 64)), std::string::npos) << "the file holds the secret";
    ExpectSignsFor(folder / "release key", printed);

    // Overwriting would lose the secret that belongs to a public key already given out, so the
    // second run must fail and leave the file's bytes as they were.
    const ProgramResult again = RunProgram(folder, {"-console", "-keygen:release key"});
    EXPECT_EQ(again.nStatus, 1);
    EXPECT_EQ(again.strOut, "");
    const std::vector<std::string> lines = Lines(again.strErr);
    ASSERT_EQ(lines.size(), 1u) << again.strErr;
    // A search from the back limited to position 0 can match only at the start, so this tests a
    // prefix.
    EXPECT_EQ(lines[0].rfind("ZentorUpdate: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("release key"), std::string::npos) << lines[0];
    EXPECT_EQ(ReadFile(folder / "release key"), strKeyFile);
    EXPECT_EQ(TreeListing(folder), (std::set<std::string>{"release key"}));
    ExpectSignsFor(folder / "release key", printed);
}

TEST(ConsoleKeygenTest, AFolderItCannotWriteToIsAnErrorLine)
{
    TempDir root;
    const fs::path folder = root / "publisher";
    WriteFile(folder / "plain", "x");
    // The first path lacks its parent folder; the second has a regular file where a folder is
    // needed.
    for (const char* pszFile : {"missing/release.key", "plain/release.key"})
    {
        const ProgramResult result = RunProgram(folder, {"-console", std::string("-keygen:") + pszFile});
        EXPECT_EQ(result.nStatus, 1) << pszFile;
        EXPECT_EQ(result.strOut, "");
        const std::vector<std::string> lines = Lines(result.strErr);
        ASSERT_EQ(lines.size(), 1u) << result.strErr;
        EXPECT_EQ(lines[0].rfind("ZentorUpdate: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(pszFile), std::string::npos) << lines[0];
    }
    EXPECT_EQ(TreeListing(folder), (std::set<std::string>{"plain"}));
}

// A key is made without the folder lock: beside a running updater too.
TEST(ConsoleKeygenTest, WorksInAFolderAnotherUpdaterHolds)
{
    TempDir folder;
    CFolderLock lock;
    std::string strError;
    // The test process itself holds the lock while the program runs.
    ASSERT_EQ(lock.Acquire(folder.Path(), strError), CFolderLock::EResult::Locked) << strError;
    const ProgramResult made = RunProgram(folder.Path(), {"-console", "-keygen:k"});
    ASSERT_EQ(made.nStatus, 0) << made.strErr;
    ExpectSignsFor(folder / "k", PrintedKey(made));
}

class ConsoleKeygenUsageTest : public ::testing::TestWithParam<std::vector<std::string>>
{
};

TEST_P(ConsoleKeygenUsageTest, IsAUsageErrorThatTouchesNothing)
{
    TempDir root;
    const fs::path folder = root / "publisher";
    WriteFile(folder / "a.txt", "a");
    const ProgramResult result = RunProgram(folder, GetParam());
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strOut, "");
    // The message starts with -keygen whatever the order of the switches, also for "-pack
    // -keygen:k".
    EXPECT_EQ(result.strErr.rfind("ZentorUpdate: -keygen", 0), 0u) << result.strErr;
    EXPECT_NE(result.strErr.find("-keygen:FILE"), std::string::npos) << "the usage follows";
    EXPECT_EQ(TreeListing(folder), (std::set<std::string>{"a.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleKeygenUsageTest,
                         ::testing::Values(std::vector<std::string>{"-console", "-keygen"},
                                           std::vector<std::string>{"-console", "-keygen:"},
                                           std::vector<std::string>{"-console", "-keygen:k", "-pack"},
                                           std::vector<std::string>{"-console", "-pack", "-keygen:k"},
                                           std::vector<std::string>{"-console", "-keygen:k", "-mirror:0"},
                                           std::vector<std::string>{"-console", "-keygen:k", "-play"}));

} // namespace
