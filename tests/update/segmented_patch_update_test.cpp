// A player whose file and the published one are too large together for a patch of one frame takes the segmented
// patch the mirror serves, made from the parts of its own version, and ends with the published file, signed or
// not; a damaged one takes the archive instead.
#include "update/lists/patch_index.h"
#include "update/patch/segmented_patch.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{

constexpr std::size_t kMiB = 1 << 20;

std::string Noise(std::size_t nSize, uint64_t nSeed)
{
    std::string s(nSize, '\0');
    uint64_t x = nSeed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < nSize; i += 8)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(s.data() + i, &x, std::min<std::size_t>(8, nSize - i));
    }
    return s;
}

class SegmentedPatchUpdateTest : public ::testing::TestWithParam<bool>
{
};

// Two versions of 70 MiB (over the 128 MiB of one frame together): the later one moves the earlier one's halves and
// edits them. The patch is made here at zstd's level 1, which the player cannot tell from the pack run's 19 but
// takes a second rather than a minute. (About 6 s: the versions must be this large.)
TEST_P(SegmentedPatchUpdateTest, TheSegmentedPatchMakesTheLaterVersion)
{
    const bool bSigned = GetParam();
    const std::string strEarlier = Noise(70 * kMiB, 1);
    std::string strLater = strEarlier.substr(35 * kMiB) + strEarlier.substr(0, 35 * kMiB);
    for (std::size_t i = 777; i < strLater.size(); i += 5 * kMiB)
    {
        strLater[i] ^= 0x5a;
    }
    TempDir root;
    const fs::path mirror = root / "www/mirror";
    TempDir keys;
    CReleasePublicKey publicKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(keys / "release.key", publicKey, strError)) << strError;
    ASSERT_TRUE(PublishClient(mirror, {{"data/big.bin", strLater}, {"small.txt", "a small file"}},
                              bSigned ? keys / "release.key" : fs::path()));

    // The patch, and the index that lists it.
    WriteFile(root / "later", strLater);
    const std::string strPatchName = "data/big.bin." + PatchFileName("", ReferenceSum(strEarlier)).substr(1);
    {
        CNativeFile target;
        CNativeFile out;
        ASSERT_TRUE(target.Open(root / "later", kOpenRead));
        ASSERT_TRUE(out.Open(mirror / strPatchName, kOpenWrite | kOpenCreate | kOpenTruncate, 0644));
        std::string strWhy;
        ASSERT_TRUE(MakeSegmentedPatch(strEarlier, target, strLater.size(), out, 1, {}, strWhy)) << strWhy;
    }
    const PatchIndex index = {
        {"data\\big.bin",
         {{ReferenceSum(strLater), strLater.size(), ReferenceSum(strEarlier), strEarlier.size(),
           bSigned ? CSha256::HexOf(strEarlier) : std::string(), fs::file_size(mirror / strPatchName)}}}};
    WriteFile(mirror / "patchindex.dat", WritePatchIndex(index));
    if (bSigned)
    {
        // The release lists the index, as the pack run's does.
        std::optional<CRelease> release = VerifyRelease(ReadFile(mirror / "release.dat"), publicKey, strError);
        ASSERT_TRUE(release) << strError;
        const std::string strIndex = ReadFile(mirror / "patchindex.dat");
        release->files["patchindex.dat"] = {CSha256::HexOf(strIndex), strIndex.size()};
        CReleaseSecretKey secretKey;
        ASSERT_TRUE(ReadReleaseSecretKey(keys / "release.key", secretKey, strError)) << strError;
        const std::optional<std::string> signedText = SignRelease(*release, secretKey, strError);
        ASSERT_TRUE(signedText) << strError;
        WriteFile(mirror / "release.dat", *signedText);
    }

    NginxServer server(root / "www");
    ASSERT_TRUE(server.IsRunning());
    for (const bool bDamaged : {false, true})
    {
        SCOPED_TRACE(bDamaged ? "damaged" : "whole");
        fs::remove_all(root / "install");
        WriteFile(root / "install/data/big.bin", strEarlier);
        if (bSigned)
        {
            WriteFile(root / "install/updater.ini",
                      "release_key=" + ToHex(publicKey.bytes.data(), publicKey.bytes.size()) + "\n");
        }
        if (bDamaged)
        {
            std::string strPatch = ReadFile(mirror / strPatchName);
            strPatch[strPatch.size() - 100] ^= 0x01;
            WriteFile(mirror / strPatchName, strPatch);
        }
        const std::size_t nLogBefore = server.AccessLog().size();
        const ProgramResult result = RunProgram(root / "install", {"-console", "-mirror:" + server.Host() + "/mirror"});
        ASSERT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
        EXPECT_NE(result.strOut.find("Patching: data\\big.bin\n"), std::string::npos) << result.strOut;
        EXPECT_TRUE(ReadFile(root / "install/data/big.bin") == strLater);
        server.WaitForAccessLog([&](const std::string& strLog)
                                { return strLog.find("small.txt.pack", nLogBefore) != std::string::npos; });
        const std::string strLog = server.AccessLog().substr(nLogBefore);
        EXPECT_NE(strLog.find("/mirror/" + strPatchName + " "), std::string::npos) << strLog;
        EXPECT_EQ(strLog.find("/mirror/data/big.bin.pack ") != std::string::npos, bDamaged) << strLog;
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, SegmentedPatchUpdateTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("signed") : std::string("unsigned"); });

} // namespace
