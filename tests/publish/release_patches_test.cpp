#include "update/files/program_files.h"
#include "update/lists/patch_index.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"

#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// A data file of the earlier release and the same with scattered edits and an insertion.
std::string EarlierData()
{
    return RandomBytes(600000, 21);
}

std::string LaterData()
{
    std::string strData = EarlierData();
    for (std::size_t i = 1000; i < strData.size(); i += 70000)
    {
        strData[i] ^= 0x33;
    }
    strData.insert(300000, "an insertion of a few bytes");
    return strData;
}

class ReleasePatchesTest : public ::testing::Test
{
protected:
    // The earlier release as a mirror serves it (archives and patch.dat, no sources); the later client unpacked.
    void SetUp() override
    {
        ASSERT_TRUE(PublishClient(
            m_dir / "v1",
            {{"data/world.bin", EarlierData()}, {"notes.txt", RandomBytes(5000, 1)}, {"same.txt", "unchanged"}}));
        WriteFile(m_dir / "v2/data/world.bin", LaterData());
        WriteFile(m_dir / "v2/notes.txt", RandomBytes(5000, 2)); // changed throughout: no patch is smaller
        WriteFile(m_dir / "v2/same.txt", "unchanged");
        WriteFile(m_dir / "v2/added.txt", "new in this release");
    }

    ProgramResult Pack(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"-console", "-pack"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProgram(m_dir / "v2", args);
    }

    TempDir m_dir;
};

TEST_F(ReleasePatchesTest, AChangedFileGetsAPatchThatMakesTheNewVersionAndNothingElseChanges)
{
    // Packed first without earlier releases: what the folder serves today.
    ASSERT_EQ(Pack({}).nStatus, 0);
    const ClientFileMap today = TreeContents(m_dir / "v2");
    ASSERT_EQ(today.count("patchindex.dat"), 0u);

    const ProgramResult result = Pack({"-previous:" + (m_dir / "v1").string()});
    ASSERT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    ClientFileMap now = TreeContents(m_dir / "v2");

    // The patch index lists the one patch worth keeping.
    const uint32_t dwOld = ReferenceSum(EarlierData());
    const std::string strPatchName = "data/world.bin." + std::string(PatchFileName("", dwOld)).substr(1);
    ASSERT_EQ(now.count(strPatchName), 1u) << ::testing::PrintToString(TreeListing(m_dir / "v2"));
    const std::string strPatch = now[strPatchName];
    std::string strWhy;
    const std::optional<PatchIndex> index = ReadPatchIndex(now["patchindex.dat"], strWhy);
    ASSERT_TRUE(index) << strWhy;
    const PatchIndex expected = {
        {"data\\world.bin",
         {{ReferenceSum(LaterData()), LaterData().size(), dwOld, EarlierData().size(), "", strPatch.size()}}}};
    EXPECT_EQ(*index, expected);
    EXPECT_LT(strPatch.size() * 5, now["data/world.bin.pack"].size() * 4);

    // zstd itself turns the earlier version into the new one with it.
    WriteFile(m_dir / "earlier", EarlierData());
    ASSERT_EQ(RunTool("zstd -q -d --long=27 --patch-from=" + (m_dir / "earlier").string() + " " +
                      (m_dir / "v2" / strPatchName).string() + " -o " + (m_dir / "patched").string()),
              0);
    EXPECT_TRUE(ReadFile(m_dir / "patched") == LaterData());

    // The archives and the manifest are what they were without patches; beside the patch and its index lies only
    // the publisher's record of the patch.
    now.erase(strPatchName);
    now.erase("patchindex.dat");
    EXPECT_EQ(now.erase(kPatchRecordFileName), 1u);
    EXPECT_TRUE(now == today);

    // A pack run without the earlier release keeps the patch that still holds; once the file changes again,
    // the patch is of no listed version and the index goes.
    ASSERT_EQ(Pack({}).nStatus, 0);
    EXPECT_EQ(ReadPatchIndex(ReadFile(m_dir / "v2/patchindex.dat"), strWhy), expected);
    WriteFile(m_dir / "v2/data/world.bin", "third version");
    ASSERT_EQ(Pack({}).nStatus, 0);
    EXPECT_FALSE(fs::exists(m_dir / "v2/patchindex.dat"));
    EXPECT_FALSE(fs::exists(m_dir / "v2" / (strPatchName + ".pack")));
}

// Every file that gets no patch is named with the reason: changed throughout (its patch would not be clearly
// smaller), or new in this release; an unchanged file needs none and gets no line. The lines are the same whatever
// the number of pack threads.
TEST_F(ReleasePatchesTest, AFileThatGetsNoPatchIsNamedWithTheReason)
{
    const std::string strPrevious = "-previous:" + (m_dir / "v1").string();
    const ProgramResult result = Pack({strPrevious});
    ASSERT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    const std::string strNotes = "Not patching: notes.txt (its patch from " + (m_dir / "v1").string() + " is ";
    const std::size_t nNotes = result.strOut.find(strNotes);
    ASSERT_NE(nNotes, std::string::npos) << result.strOut;
    const std::string strNotesLine = result.strOut.substr(nNotes, result.strOut.find('\n', nNotes) - nNotes);
    EXPECT_TRUE(strNotesLine.ends_with(" bytes, not clearly smaller than its archive of " +
                                       std::to_string(fs::file_size(m_dir / "v2/notes.txt.pack")) + ")"))
        << strNotesLine;
    EXPECT_NE(result.strOut.find("Not patching: added.txt (no earlier release lists it)\n"), std::string::npos)
        << result.strOut;
    EXPECT_EQ(result.strOut.find("Not patching: same.txt"), std::string::npos) << result.strOut;
    EXPECT_EQ(result.strOut.find("Not patching: data\\world.bin"), std::string::npos) << result.strOut;

    WriteFile(m_dir / "v2/updater.ini", "pack_threads=1\n");
    const ProgramResult oneThread = Pack({strPrevious});
    ASSERT_EQ(oneThread.nStatus, 0) << oneThread.strOut << oneThread.strErr;
    EXPECT_EQ(oneThread.strOut, result.strOut);
}

TEST_F(ReleasePatchesTest, ASignedReleaseCoversThePatchIndexAndGivesTheEarlierSha256)
{
    TempDir keys;
    CReleasePublicKey publicKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(keys / "release.key", publicKey, strError)) << strError;
    const std::string strSign = "-sign:" + (keys / "release.key").string();

    ASSERT_EQ(Pack({strSign}).nStatus, 0);
    const std::optional<CRelease> plain = VerifyRelease(ReadFile(m_dir / "v2/release.dat"), publicKey, strError);
    ASSERT_TRUE(plain) << strError;
    EXPECT_EQ(plain->files.count("patchindex.dat"), 0u);

    const ProgramResult result = Pack({strSign, "-previous:" + (m_dir / "v1").string()});
    ASSERT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    const std::string strIndex = ReadFile(m_dir / "v2/patchindex.dat");
    const std::optional<CRelease> release = VerifyRelease(ReadFile(m_dir / "v2/release.dat"), publicKey, strError);
    ASSERT_TRUE(release) << strError;
    ASSERT_EQ(release->files.count("patchindex.dat"), 1u);
    EXPECT_EQ(release->files.at("patchindex.dat"), (CReleaseFileEntry{CSha256::HexOf(strIndex), strIndex.size()}));
    // Every client file is listed as before.
    CRelease withoutIndex = *release;
    withoutIndex.files.erase("patchindex.dat");
    EXPECT_EQ(withoutIndex.files, plain->files);

    const std::optional<PatchIndex> index = ReadPatchIndex(strIndex, strError);
    ASSERT_TRUE(index) << strError;
    ASSERT_EQ(index->count("data\\world.bin"), 1u);
    EXPECT_EQ(index->at("data\\world.bin").at(0).strOldSha256, CSha256::HexOf(EarlierData()));
}

// What a later pack run without the earlier release finds, and whether the patch of an earlier run stays: only
// while the folder's record proves, by SHA-256, that it still makes the very file listed now.
struct KeptPatchCase
{
    const char* pszName;
    std::function<void(const fs::path& folder, const std::string& strPatchName)> change;
    bool bKept;
};

void PrintTo(const KeptPatchCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class KeptPatchTest : public ReleasePatchesTest, public ::testing::WithParamInterface<KeptPatchCase>
{
};

TEST_P(KeptPatchTest, IsKeptOnlyWhileItsVersionsAreProven)
{
    const KeptPatchCase& c = GetParam();
    ASSERT_EQ(Pack({"-previous:" + (m_dir / "v1").string()}).nStatus, 0);
    const std::string strPatchName =
        "data/world.bin." + std::string(PatchFileName("", ReferenceSum(EarlierData()))).substr(1);
    ASSERT_TRUE(fs::exists(m_dir / "v2" / strPatchName));
    const std::string strRecord = ReadFile(m_dir / "v2" / kPatchRecordFileName);
    EXPECT_NE(strRecord.find(CSha256::HexOf(LaterData()) + " " + CSha256::HexOf(ReadFile(m_dir / "v2" / strPatchName)) +
                             " data\\world.bin\n"),
              std::string::npos)
        << strRecord;
    const std::string strIndex = ReadFile(m_dir / "v2/patchindex.dat");

    c.change(m_dir / "v2", strPatchName);
    const ProgramResult result = Pack({});
    ASSERT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    if (c.bKept)
    {
        EXPECT_EQ(ReadFile(m_dir / "v2/patchindex.dat"), strIndex);
        EXPECT_EQ(ReadFile(m_dir / "v2" / kPatchRecordFileName), strRecord);
    }
    else
    {
        // The only patch of the folder went: so did the index and its record.
        EXPECT_FALSE(fs::exists(m_dir / "v2/patchindex.dat"));
        EXPECT_FALSE(fs::exists(m_dir / "v2" / kPatchRecordFileName));
    }
    const std::set<std::string> listing = TreeListing(m_dir / "v2");
    EXPECT_EQ(listing.count(std::string(kPatchRecordFileName) + ".pack"), 0u) << "never packed";
    EXPECT_EQ(ReadFile(m_dir / "v2/patch.dat").find(kPatchRecordFileName), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptPatchTest,
    ::testing::Values(
        KeptPatchCase{"NothingChanged", [](const fs::path&, const std::string&) {}, true},
        KeptPatchCase{"TwoBlocksOfTheFileSwapped",
                      [](const fs::path& folder, const std::string&)
                      {
                          // The same checksum and size: only the SHA-256 tells.
                          std::string strData = LaterData();
                          std::swap_ranges(strData.begin() + 4096, strData.begin() + 8192, strData.begin() + 3 * 4096);
                          ASSERT_EQ(ReferenceSum(strData), ReferenceSum(LaterData()));
                          WriteFile(folder / "data/world.bin", strData);
                      },
                      false},
        KeptPatchCase{"NoRecord", // a folder packed by a program that kept none
                      [](const fs::path& folder, const std::string&) { fs::remove(folder / kPatchRecordFileName); },
                      false},
        KeptPatchCase{"ARecordThatCannotBeRead",
                      [](const fs::path& folder, const std::string&)
                      { WriteFile(folder / kPatchRecordFileName, ReadFile(folder / kPatchRecordFileName) + "junk\n"); },
                      false},
        KeptPatchCase{"ThePatchRewrittenToTheSameSize",
                      [](const fs::path& folder, const std::string& strPatchName)
                      {
                          std::string strPatch = ReadFile(folder / strPatchName);
                          strPatch[strPatch.size() / 2] ^= 0x01;
                          WriteFile(folder / strPatchName, strPatch);
                      },
                      false}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A signed run keeps the patch an unsigned run made, and gives players the earlier version's SHA-256 from the
// record, which the unsigned index did not give.
TEST_F(ReleasePatchesTest, ASignedRunKeepsAnUnsignedRunsPatchWithItsEarlierSha256)
{
    ASSERT_EQ(Pack({"-previous:" + (m_dir / "v1").string()}).nStatus, 0);
    std::string strWhy;
    const std::optional<PatchIndex> unsignedIndex = ReadPatchIndex(ReadFile(m_dir / "v2/patchindex.dat"), strWhy);
    ASSERT_TRUE(unsignedIndex) << strWhy;
    ASSERT_EQ(unsignedIndex->at("data\\world.bin").at(0).strOldSha256, "");
    TempDir keys;
    CReleasePublicKey publicKey;
    ASSERT_TRUE(GenerateReleaseKey(keys / "release.key", publicKey, strWhy)) << strWhy;
    const ProgramResult result = Pack({"-sign:" + (keys / "release.key").string()});
    ASSERT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    const std::optional<PatchIndex> signedIndex = ReadPatchIndex(ReadFile(m_dir / "v2/patchindex.dat"), strWhy);
    ASSERT_TRUE(signedIndex) << strWhy;
    CPatchSource expected = unsignedIndex->at("data\\world.bin").at(0);
    expected.strOldSha256 = CSha256::HexOf(EarlierData());
    EXPECT_EQ(signedIndex->at("data\\world.bin"), std::vector<CPatchSource>{expected});
    const std::optional<CRelease> release = VerifyRelease(ReadFile(m_dir / "v2/release.dat"), publicKey, strWhy);
    ASSERT_TRUE(release) << strWhy;
    EXPECT_EQ(release->files.count(kPatchRecordFileName), 0u) << "players never need the record";
}

TEST_F(ReleasePatchesTest, AnEarlierReleaseWithoutItsManifestEndsTheRunBeforeAnythingIsWritten)
{
    const std::set<std::string> before = TreeListing(m_dir / "v2");
    fs::create_directories(m_dir / "empty");
    const ProgramResult result =
        Pack({"-previous:" + (m_dir / "v1").string(), "-previous:" + (m_dir / "empty").string()});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_NE(result.strOut.find("Error packing: " + (m_dir / "empty").string()), std::string::npos) << result.strOut;
    EXPECT_EQ(TreeListing(m_dir / "v2"), before);
}

TEST_F(ReleasePatchesTest, PatchesAndTheIndexAreNeverPackedAsSources)
{
    WriteFile(m_dir / "v2/data/world.bin.0000abcd.zpatch", "a patch of some run");
    WriteFile(m_dir / "v2/patchindex.dat", "ZentorUpdate patches 1\n");
    ASSERT_EQ(Pack({}).nStatus, 0);
    const std::set<std::string> listing = TreeListing(m_dir / "v2");
    EXPECT_EQ(listing.count("data/world.bin.0000abcd.zpatch.pack"), 0u);
    EXPECT_EQ(listing.count("patchindex.dat.pack"), 0u);
    EXPECT_EQ(ReadFile(m_dir / "v2/patch.dat").find("zpatch"), std::string::npos);
    EXPECT_EQ(ReadFile(m_dir / "v2/patch.dat").find("patchindex"), std::string::npos);
}

} // namespace
