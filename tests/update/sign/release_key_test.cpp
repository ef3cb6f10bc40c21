/*
 * Checks the secret key file of a release: how it is created, read back, recognised and refused.
 * The tests work in temporary folders, create a key with GenerateReleaseKey and load it with
 * ReadReleaseSecretKey. A key counts as good when a release signed with it verifies under the
 * public key that generation returned. A refusal to write or read a key has to name the file in
 * its error. The tests need a POSIX system, as they look at mode bits, the umask, symbolic links
 * and a FIFO.
 */
#include "update/sign/release_key.h"

#include "update/sign/release_file.h"
#include "update/sign/sha256.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sodium.h>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

mode_t PermissionsOf(const fs::path& file)
{
    // Zeroed first, because a failed stat is only an EXPECT and the function still goes on to read
    // the mode.
    struct stat st
    {
    };
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask drops the file type and keeps the nine permission bits, so the result can be
    // compared with a plain value such as 0600.
    return st.st_mode & 0777;
}

std::string Upper(std::string strText)
{
    // The lambda takes an unsigned char because toupper is undefined for negative values, which a
    // plain char can have.
    std::transform(strText.begin(), strText.end(), strText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return strText;
}

// Whether a release signed with the key read from file verifies with publicKey.
void ExpectSignsFor(const fs::path& file, const CReleasePublicKey& publicKey)
{
    CReleaseSecretKey secretKey;
    std::string strError;
    ASSERT_TRUE(ReadReleaseSecretKey(file, secretKey, strError)) << strError;
    CRelease release;
    release.nNumber = 3;
    release.strManifestSha256 = CSha256::HexOf("patch.dat");
    release.files["a.txt"] = {CSha256::HexOf("a"), 1};
    const std::optional<std::string> text = SignRelease(release, secretKey, strError);
    ASSERT_TRUE(text.has_value()) << strError;
    const std::optional<CRelease> verified = VerifyRelease(*text, publicKey, strError);
    ASSERT_TRUE(verified.has_value()) << strError;
    // Comparing the whole release shows that the key pair matches and that the text carried the
    // number, hash and file through unchanged.
    EXPECT_EQ(*verified, release);
}

// Sets the umask for a scope and puts the previous one back at its end. The umask belongs to the
// whole process, so files made meanwhile by other threads would be affected too. Copying is
// deleted, since a copy would restore the mask a second time.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t nMask) : m_nPrevious(::umask(nMask)) {}
    ~ScopedUmask() { ::umask(m_nPrevious); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_nPrevious;
};

TEST(ReleaseKeyTest, TheKeyFileIsOwnerOnlyHoldsTheSecretOnlyAndSignsForThePublicKey)
{
    TempDir folder;
    std::set<std::string> publicKeys;
    // Mask 0277 is the telling one: it takes the owner's write bit too, so a file merely created
    // with mode 0600 would end up as 0400. The expected 0600 therefore has to be set regardless of
    // the umask.
    for (const mode_t nMask : {mode_t{0}, mode_t{022}, mode_t{0277}})
    {
        // The name uses the mask in decimal: octal 022 is 18 and octal 0277 is 191, which explains
        // the names in the listing at the end.
        const fs::path file = folder / ("key" + std::to_string(nMask));
        CReleasePublicKey publicKey;
        std::string strError;
        {
            // The inner scope limits the mask to the generation, so the checks that follow run
            // under the normal one.
            const ScopedUmask mask(nMask);
            ASSERT_TRUE(GenerateReleaseKey(file, publicKey, strError)) << strError;
        }
        EXPECT_EQ(PermissionsOf(file), 0600u) << "umask " << nMask;
        const std::string strPublic = FormatPublicKey(publicKey);
        publicKeys.insert(strPublic);
        const std::string strFile = ReadFile(file);
        // A search from the back limited to position 0 can only match at the start, so this asks
        // whether the file begins with the header.
        EXPECT_EQ(strFile.rfind("ZentorUpdate release secret key\n", 0), 0u);
        EXPECT_EQ(strFile.find(strPublic), std::string::npos) << "the file holds the secret, not the public key";
        EXPECT_EQ(strFile.find(Upper(strPublic)), std::string::npos);
        ExpectSignsFor(file, publicKey);

        // The key read back is the whole pair: its public half is the generated public key.
        CReleaseSecretKey secretKey;
        ASSERT_TRUE(ReadReleaseSecretKey(file, secretKey, strError)) << strError;
        CReleasePublicKey derived;
        // A libsodium Ed25519 secret key carries its public key as the second half. The file was
        // just seen not to contain that half as hex, so the reader must have worked it out again.
        crypto_sign_ed25519_sk_to_pk(derived.bytes.data(), secretKey.bytes.data());
        EXPECT_EQ(derived.bytes, publicKey.bytes);

        CReleasePublicKey parsed;
        // The space and line end around the hex show that the parser accepts surrounding white
        // space.
        ASSERT_TRUE(ParsePublicKey(" " + strPublic + "\n", parsed));
        EXPECT_EQ(parsed.bytes, publicKey.bytes);
    }
    EXPECT_EQ(publicKeys.size(), 3u) << "every key is new";
    // The exact listing also proves that generation leaves no temporary file beside the keys.
    EXPECT_EQ(TreeListing(folder.Path()), (std::set<std::string>{"key0", "key18", "key191"}));
}

TEST(ReleaseKeyTest, AnExistingFileIsNeverOverwritten)
{
    TempDir folder;
    const fs::path file = folder / "release.key";
    CReleasePublicKey first;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(file, first, strError)) << strError;
    const std::string strBefore = ReadFile(file);

    CReleasePublicKey second;
    strError.clear();
    EXPECT_FALSE(GenerateReleaseKey(file, second, strError));
    EXPECT_NE(strError.find(file.string()), std::string::npos) << strError;
    EXPECT_NE(strError.find("exists already"), std::string::npos) << strError;
    // Contents, mode and signing ability are all checked, since a failed second attempt must not
    // truncate the key, change its permissions or replace it.
    EXPECT_EQ(ReadFile(file), strBefore);
    EXPECT_EQ(PermissionsOf(file), 0600u);
    ExpectSignsFor(file, first);

    // Nor is a file a link points at, nor is one made there.
    fs::create_symlink(folder / "target", folder / "link");
    strError.clear();
    // The link points at nothing yet, so an ordinary create would follow it and make the target
    // file.
    EXPECT_FALSE(GenerateReleaseKey(folder / "link", second, strError));
    EXPECT_NE(strError.find("link"), std::string::npos) << strError;
    EXPECT_FALSE(fs::exists(folder / "target"));
}

TEST(ReleaseKeyTest, AKeyThatCannotBeWrittenLeavesNothing)
{
    TempDir folder;
    WriteFile(folder / "plain", "x");
    // One path has a parent folder that does not exist, the other a parent that is a plain file,
    // so neither file can be created.
    for (const fs::path& file : {folder / "missing/release.key", folder / "plain/release.key"})
    {
        CReleasePublicKey publicKey;
        std::string strError;
        EXPECT_FALSE(GenerateReleaseKey(file, publicKey, strError)) << file;
        EXPECT_NE(strError.find(file.string()), std::string::npos) << strError;
    }
    // Neither the missing folder nor a partly written key may be left behind.
    EXPECT_EQ(TreeListing(folder.Path()), (std::set<std::string>{"plain"}));
}

// Missing and Empty both have empty contents, and bWrite alone tells an absent file from one of
// zero length.
struct BadKeyFileCase
{
    const char* pszName;
    std::string strContents; // nothing is written when empty and bWrite is false
    bool bWrite;
};

void PrintTo(const BadKeyFileCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class BadKeyFileTest : public ::testing::TestWithParam<BadKeyFileCase>
{
};

TEST_P(BadKeyFileTest, IsRefusedNamingTheFile)
{
    TempDir folder;
    const fs::path file = folder / "release.key";
    if (GetParam().bWrite)
    {
        WriteFile(file, GetParam().strContents);
        // Only its owner may read it, so it is its contents that are refused.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    CReleaseSecretKey key;
    // The key is filled with a pattern first, so that the final check proves the reader cleared it
    // and did not just leave it untouched.
    key.bytes.fill(0x55);
    std::string strError;
    EXPECT_FALSE(ReadReleaseSecretKey(file, key, strError));
    EXPECT_NE(strError.find(file.string()), std::string::npos) << strError;
    EXPECT_EQ(key.bytes, decltype(key.bytes){}) << "nothing of a refused key is kept";
}

const std::string kHeader = "ZentorUpdate release secret key\n";

// A key is 64 hex digits, or 32 bytes, on one line after the header. The rows go to either side of
// that: 63 digits, 66 digits, the 128 of both halves, and 64 followed by another line.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadKeyFileTest,
    ::testing::Values(BadKeyFileCase{"Missing", "", false}, BadKeyFileCase{"Empty", "", true},
                      BadKeyFileCase{"HeaderOnly", kHeader, true},
                      BadKeyFileCase{"NoHeader", std::string(64, 'a') + "\n", true},
                      BadKeyFileCase{"OtherHeader", "ZentorUpdate release public key\n" + std::string(64, 'a') + "\n",
                                     true},
                      BadKeyFileCase{"ShortKey", kHeader + std::string(63, 'a') + "\n", true},
                      BadKeyFileCase{"LongKey", kHeader + std::string(66, 'a') + "\n", true},
                      BadKeyFileCase{"PublicAndSecretHalves", kHeader + std::string(128, 'a') + "\n", true},
                      BadKeyFileCase{"NotHex", kHeader + std::string(63, 'a') + "g\n", true},
                      BadKeyFileCase{"TrailingText", kHeader + std::string(64, 'a') + "\nmore\n", true},
                      BadKeyFileCase{"Binary", RandomBytes(300, 5), true}),
    [](const auto& info) { return std::string(info.param.pszName); });

// As ssh refuses a private key others can read: a key file readable by its group or by everyone is refused,
// naming the file, whatever it holds; owner-only modes are accepted.
TEST(ReleaseKeyTest, AKeyOthersCanReadIsRefused)
{
    TempDir folder;
    const fs::path file = folder / "release.key";
    CReleasePublicKey publicKey;
    std::string strError;
    // The file holds a good key throughout, so only the mode set in each round can decide the
    // outcome.
    ASSERT_TRUE(GenerateReleaseKey(file, publicKey, strError)) << strError;
    const struct
    {
        fs::perms mode;
        bool bAccepted;
    } cases[] = {
        {fs::perms(0600), true},  {fs::perms(0400), true},  {fs::perms(0620), true},  {fs::perms(0640), false},
        {fs::perms(0604), false}, {fs::perms(0644), false}, {fs::perms(0444), false},
    };
    // The mode is checked on each read: a row is judged by its own mode, whatever the rows before
    // it had set.
    for (const auto& c : cases)
    {
        fs::permissions(file, c.mode);
        CReleaseSecretKey key;
        strError.clear();
        EXPECT_EQ(ReadReleaseSecretKey(file, key, strError), c.bAccepted) << static_cast<unsigned>(c.mode);
        if (!c.bAccepted)
        {
            EXPECT_NE(strError.find(file.string()), std::string::npos) << strError;
            EXPECT_NE(strError.find("others than its owner"), std::string::npos) << strError;
        }
    }
}

// A key file is told by its contents, whatever its name; other files, even with the header further in, are not.
TEST(ReleaseKeyTest, AKeyFileIsToldByItsContents)
{
    TempDir folder;
    CReleasePublicKey publicKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(folder / "backup copy.txt", publicKey, strError)) << strError;
    WriteFile(folder / "header later", "x" + kHeader + std::string(64, 'a') + "\n");
    WriteFile(folder / "header only", kHeader);
    // The right header followed by far too many digits: the beginning alone does not make a key
    // file.
    WriteFile(folder / "large", kHeader + std::string(1000, 'a'));
    const struct
    {
        const char* pszName;
        bool bKey;
    } cases[] = {{"backup copy.txt", true}, {"header later", false}, {"header only", false}, {"large", false}};
    for (const auto& c : cases)
    {
        // The caller supplies the size, so the function is given the real one of each file here.
        EXPECT_EQ(IsReleaseSecretKeyFile(folder / c.pszName, fs::file_size(folder / c.pszName)), c.bKey) << c.pszName;
    }
}

TEST(ReleaseKeyTest, AFolderOrPipeInPlaceOfTheKeyIsRefused)
{
    TempDir folder;
    fs::create_directory(folder / "dir");
    // Nobody opens the other end of this FIFO, so a reader that opened it in the ordinary blocking
    // way would wait forever and hang the test. Mode 0600 keeps the permission check from being
    // the reason for the refusal.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    for (const char* pszName : {"dir", "fifo"})
    {
        CReleaseSecretKey key;
        std::string strError;
        EXPECT_FALSE(ReadReleaseSecretKey(folder / pszName, key, strError)) << pszName;
        EXPECT_NE(strError.find((folder / pszName).string()), std::string::npos) << strError;
    }
}

} // namespace
