/*
 * Signs releases with freshly generated keys and checks that the text verifies and reads back
 * equal, and that changed, malformed or unsignable input is refused. A shared fixture makes two
 * key pairs per test; one signs, the other stands in as a key that does not belong to the
 * signature. The tamper cases edit a text after it is signed, so mostly the signature check must
 * catch them. The body cases sign the text after it is written, so the signature holds and the
 * line parser has to decide. The unsignable cases change the release itself before signing.
 */
#include "update/sign/release_file.h"

#include "update/sign/release_key.h"
#include "update/sign/sha256.h"

#include "support/temp_dir.h"
#include "support/text_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <sodium.h>
#include <string>

namespace
{

// A fresh key pair, made the way a publisher makes one.
struct KeyPair
{
    CReleasePublicKey publicKey;
    CReleaseSecretKey secretKey;
};

// Fills an out parameter and returns void because gtest's ASSERT macros work only in void
// functions. The secret key is read back from the file that GenerateReleaseKey wrote, so a pair
// also exercises the key file.
void MakeKeyPair(const TempDir& folder, const char* pszName, KeyPair& keys)
{
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(folder / pszName, keys.publicKey, strError)) << strError;
    ASSERT_TRUE(ReadReleaseSecretKey(folder / pszName, keys.secretKey, strError)) << strError;
}

// Signs any body the way the release file is signed, well formed or not.
std::string SignBody(const std::string& strBody, const CReleaseSecretKey& key)
{
    // The signature covers every byte of the body, including its last line end, but not the
    // signature line. The body must end with a line end, or "signature " would join its last line.
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(strBody.data()),
                         strBody.size(), key.bytes.data());
    return strBody + "signature " + ToHex(signature.data(), signature.size()) + "\n";
}

// Each size matches the hashed content, 1 for "a" and 3 for "bbb". The space in the second path
// shows that a path runs to the end of its line.
CRelease SampleRelease()
{
    CRelease release;
    release.nNumber = 7;
    release.strManifestSha256 = CSha256::HexOf("patch.dat");
    release.files["a.txt"] = {CSha256::HexOf("a"), 1};
    release.files["data/b c.bin"] = {CSha256::HexOf("bbb"), 3};
    return release;
}

class ReleaseFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in here leaves only MakeKeyPair, but gtest then skips the test body, so
        // no test runs with an unfilled key.
        MakeKeyPair(m_folder, "publisher.key", m_keys);
        MakeKeyPair(m_folder, "other.key", m_other);
    }

    // Uses EXPECT because ASSERT cannot stand in a function that returns a value. When signing
    // fails the caller gets an empty text and goes on.
    std::string Sign(const CRelease& release)
    {
        std::string strError;
        const std::optional<std::string> text = SignRelease(release, m_keys.secretKey, strError);
        EXPECT_TRUE(text.has_value()) << strError;
        return text.value_or("");
    }

    TempDir m_folder;
    KeyPair m_keys;
    // Only the OtherKey case verifies with this pair; nothing is signed with it.
    KeyPair m_other;
};

TEST_F(ReleaseFileTest, ASignedReleaseVerifiesAndReadsBackTheSame)
{
    CRelease empty;
    // The manifest hash must be set even here, since SignRelease refuses a release without one.
    // The release otherwise keeps its defaults and lists no files.
    empty.strManifestSha256 = CSha256::HexOf("");
    for (const CRelease& release : {SampleRelease(), empty})
    {
        const std::string strText = Sign(release);
        std::string strError;
        const std::optional<CRelease> verified = VerifyRelease(strText, m_keys.publicKey, strError);
        ASSERT_TRUE(verified.has_value()) << strError << "\n" << strText;
        EXPECT_EQ(*verified, release);
    }
    // The text is laid out as documented.
    const std::vector<std::string> lines = Lines(Sign(SampleRelease()));
    // Format line, number, manifest, two files and signature make six. This is an ASSERT because
    // the checks below index into the lines.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "ZentorUpdate release 1");
    EXPECT_EQ(lines[1], "number 7");
    EXPECT_EQ(lines[2], "manifest " + CSha256::HexOf("patch.dat"));
    EXPECT_EQ(lines[3], "file " + CSha256::HexOf("a") + " 1 a.txt");
    EXPECT_EQ(lines[4], "file " + CSha256::HexOf("bbb") + " 3 data/b c.bin");
    EXPECT_EQ(lines[5].substr(0, 10), "signature ");
    // The signature is written as two hex digits per byte after the ten characters of "signature
    // ".
    EXPECT_EQ(lines[5].size(), 10u + 2 * crypto_sign_BYTES);
}

struct TamperCase
{
    // Also becomes the suffix of the test's name, so it must be unique within the suite and hold
    // only letters and digits.
    const char* pszName;
    std::function<void(std::string&)> tamper;
    bool bOtherKey;
    const char* pszError; // a part of the error
};

// gtest finds this by argument-dependent lookup and prints the case's name in place of the
// object's raw bytes.
void PrintTo(const TamperCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

// Changes the first occurrence only. The assertion makes a case fail when its text is no longer
// found, so that an edit that did nothing does not go unnoticed.
void Replace(std::string& strText, const std::string& strFrom, const std::string& strTo)
{
    const std::size_t nAt = strText.find(strFrom);
    ASSERT_NE(nAt, std::string::npos) << strFrom;
    strText.replace(nAt, strFrom.size(), strTo);
}

// The position of the n-th hex digit of the signature.
std::size_t SignatureDigit(const std::string& strText, std::size_t n)
{
    // The 11 skips the line end, the nine letters of "signature" and the space, so n counts from
    // 0.
    return strText.rfind("\nsignature ") + 11 + n;
}

// Takes the parameter through WithParamInterface because ReleaseFileTest already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class ReleaseTamperTest : public ReleaseFileTest, public ::testing::WithParamInterface<TamperCase>
{
};

TEST_P(ReleaseTamperTest, IsRefused)
{
    const TamperCase& c = GetParam();
    std::string strText = Sign(SampleRelease());
    std::string strError;
    // The untouched text must verify first, so that the refusal below can only come from the edit
    // or the other key.
    ASSERT_TRUE(VerifyRelease(strText, m_keys.publicKey, strError).has_value()) << strError;
    c.tamper(strText);
    strError.clear();
    EXPECT_FALSE(VerifyRelease(strText, c.bOtherKey ? m_other.publicKey : m_keys.publicKey, strError).has_value())
        << strText;
    EXPECT_NE(strError.find(c.pszError), std::string::npos) << strError;
}

constexpr const char* kMismatch = "signature does not match the release key";

// Edits that leave the layout readable end in a mismatch. A signature with a non-hex digit, or
// with one digit cut out, is malformed instead, and text after the signature line or a missing
// last line end has its own message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseTamperTest,
    ::testing::Values(
        TamperCase{"FileLineByte", [](std::string& s) { Replace(s, " 1 a.txt\n", " 1 b.txt\n"); }, false, kMismatch},
        TamperCase{"FileSize", [](std::string& s) { Replace(s, " 3 data/", " 4 data/"); }, false, kMismatch},
        TamperCase{"Number", [](std::string& s) { Replace(s, "number 7\n", "number 8\n"); }, false, kMismatch},
        TamperCase{"ManifestHash",
                   [](std::string& s)
                   {
                       const std::string strHash = CSha256::HexOf("patch.dat");
                       std::string strOther = strHash;
                       // Swaps one hex digit for a different one, so the hash stays well formed
                       // and only the signature can give the change away.
                       strOther[10] = strOther[10] == '0' ? '1' : '0';
                       Replace(s, "manifest " + strHash, "manifest " + strOther);
                   },
                   false, kMismatch},
        TamperCase{"LineAdded",
                   [](std::string& s)
                   { Replace(s, "\nsignature ", "\nfile " + CSha256::HexOf("x") + " 1 x\nsignature "); },
                   false, kMismatch},
        TamperCase{"LineRemoved", [](std::string& s) { Replace(s, "file " + CSha256::HexOf("a") + " 1 a.txt\n", ""); },
                   false, kMismatch},
        TamperCase{"SignatureLineRemoved", [](std::string& s) { s.erase(s.rfind("signature ")); }, false,
                   "is not signed"},
        TamperCase{"SignatureDigitChanged",
                   [](std::string& s)
                   {
                       char& c = s[SignatureDigit(s, 5)];
                       // The result is still a hex digit, so the expected error is a mismatch and
                       // not a malformed signature.
                       c = c == '0' ? '1' : '0';
                   },
                   false, kMismatch},
        TamperCase{"SignatureNotHex", [](std::string& s) { s[SignatureDigit(s, 5)] = 'x'; }, false,
                   "signature is malformed"},
        TamperCase{"SignatureCutShort", [](std::string& s) { s.erase(SignatureDigit(s, 0), 1); }, false,
                   "signature is malformed"},
        TamperCase{"ByteAfterSignatureLine", [](std::string& s) { s += "x"; }, false,
                   "does not end with its signature line"},
        TamperCase{"LineAfterSignatureLine", [](std::string& s) { s += "x\n"; }, false,
                   "does not end with its signature line"},
        TamperCase{"EmptyLineAfterSignatureLine", [](std::string& s) { s += "\n"; }, false,
                   "does not end with its signature line"},
        TamperCase{"LineEndOfSignatureRemoved", [](std::string& s) { s.pop_back(); }, false,
                   "does not end with its signature line"},
        TamperCase{"OtherKey", [](std::string&) {}, true, kMismatch}),
    [](const auto& info) { return std::string(info.param.pszName); });

struct BodyCase
{
    const char* pszName;
    // Holds the text without its signature line, which SignBody appends.
    std::string strBody;
    const char* pszError; // a part of the error; nullptr when the body is well formed
};

void PrintTo(const BodyCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ReleaseBodyTest : public ReleaseFileTest, public ::testing::WithParamInterface<BodyCase>
{
};

// Bodies with a valid signature are still read line by line, and a malformed one is refused.
TEST_P(ReleaseBodyTest, IsReadOnlyWhenWellFormed)
{
    const BodyCase& c = GetParam();
    std::string strError;
    const std::optional<CRelease> release =
        VerifyRelease(SignBody(c.strBody, m_keys.secretKey), m_keys.publicKey, strError);
    if (c.pszError == nullptr)
    {
        ASSERT_TRUE(release.has_value()) << strError;
        // Every well-formed case must describe SampleRelease, whatever the order of its file
        // lines.
        EXPECT_EQ(*release, SampleRelease());
        return;
    }
    EXPECT_FALSE(release.has_value());
    EXPECT_NE(strError.find(c.pszError), std::string::npos) << strError;
}

// These strings are initialized in the order they are defined, so kA and kB must stay above
// kFiles.
const std::string kA = CSha256::HexOf("a");
const std::string kB = CSha256::HexOf("bbb");
const std::string kHead = "ZentorUpdate release 1\nnumber 7\nmanifest " + CSha256::HexOf("patch.dat") + "\n";
const std::string kFiles = "file " + kA + " 1 a.txt\nfile " + kB + " 3 data/b c.bin\n";

// Each refused body is meant to break one rule: the short and long hashes have 63 and 65 digits,
// and the upper-case one has the right 64. The number 18446744073709551616 is 2^64, one more than
// 64 bits can hold. A missing line has no line number to report, so those errors name what is
// lacking.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseBodyTest,
    ::testing::Values(
        BodyCase{"WellFormed", kHead + kFiles, nullptr},
        BodyCase{"FilesInAnotherOrder", kHead + "file " + kB + " 3 data/b c.bin\nfile " + kA + " 1 a.txt\n", nullptr},
        BodyCase{"ShortFileHash", kHead + "file " + kA.substr(1) + " 1 a.txt\n",
                 "line 4 of the release file is malformed"},
        BodyCase{"LongFileHash", kHead + "file " + kA + "0 1 a.txt\n", "line 4 of the release file is malformed"},
        BodyCase{"UpperCaseFileHash", kHead + "file " + std::string(64, 'A') + " 1 a.txt\n", "line 4"},
        BodyCase{"ShortManifestHash", "ZentorUpdate release 1\nnumber 7\nmanifest abc\n" + kFiles, "line 3"},
        BodyCase{"DuplicatePath", kHead + kFiles + "file " + kB + " 3 a.txt\n",
                 "line 6 of the release file is malformed"},
        BodyCase{"MissingNumber", "ZentorUpdate release 1\nmanifest " + kA + "\n" + kFiles, "lacks its number"},
        BodyCase{"MissingManifest", "ZentorUpdate release 1\nnumber 7\n" + kFiles, "lacks its number or manifest"},
        BodyCase{"NumberTwice", kHead + "number 8\n" + kFiles, "line 4"},
        BodyCase{"NumberTooLarge", "ZentorUpdate release 1\nnumber 18446744073709551616\nmanifest " + kA + "\n",
                 "line 2"},
        BodyCase{"NegativeSize", kHead + "file " + kA + " -1 a.txt\n", "line 4"},
        BodyCase{"FileWithoutPath", kHead + "file " + kA + " 1 \n", "line 4"},
        BodyCase{"UnknownLine", kHead + kFiles + "comment hello\n", "line 6"},
        BodyCase{"CarriageReturnInHeader", "ZentorUpdate release 1\r\nnumber 7\r\n", "unknown format"},
        BodyCase{"CarriageReturn", "ZentorUpdate release 1\nnumber 7\r\nmanifest " + kA + "\n", "line 2"},
        BodyCase{"OtherFormat", "ZentorUpdate release 2\nnumber 7\nmanifest " + kA + "\n", "unknown format"}),
    [](const auto& info) { return std::string(info.param.pszName); });

struct UnsignableCase
{
    const char* pszName;
    // Applied to a fresh SampleRelease, which can be signed as it is, so the change alone causes
    // the refusal.
    std::function<void(CRelease&)> change;
};

void PrintTo(const UnsignableCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ReleaseUnsignableTest : public ReleaseFileTest, public ::testing::WithParamInterface<UnsignableCase>
{
};

// What could not be read back is not signed at all.
TEST_P(ReleaseUnsignableTest, IsRefused)
{
    CRelease release = SampleRelease();
    GetParam().change(release);
    std::string strError;
    EXPECT_FALSE(SignRelease(release, m_keys.secretKey, strError).has_value());
    EXPECT_FALSE(strError.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseUnsignableTest,
    ::testing::Values(UnsignableCase{"NoManifestHash", [](CRelease& r) { r.strManifestSha256.clear(); }},
                      UnsignableCase{"UpperCaseManifestHash", [](CRelease& r) { r.strManifestSha256.assign(64, 'A'); }},
                      UnsignableCase{"ShortFileHash", [](CRelease& r) { r.files["a.txt"].strSha256.pop_back(); }},
                      UnsignableCase{"EmptyPath",
                                     [](CRelease& r) {
                                         // Would be written as a file line that ends after the
                                         // size and a space, which the FileWithoutPath case shows
                                         // is refused on reading.
                                         r.files[""] = {CSha256::HexOf(""), 0};
                                     }},
                      UnsignableCase{"PathWithLineEnd",
                                     [](CRelease& r) {
                                         // Written out, this path would split into a file line for
                                         // "a" and a separate line "number 9", so a path could add
                                         // lines of its own to the signed text.
                                         r.files["a\nnumber 9"] = {CSha256::HexOf(""), 0};
                                     }}),
    [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
