// The pack run publishes the updater's program files only when it signs the release, and only those at the top of
// the folder, each platform's under its own name; without -sign it skips them with a line. They get no patch: the
// patch index of players that know nothing of them would be refused whole.

#include "update/files/updater_files.h"
#include "update/lists/patch_index.h"
#include "update/lists/patch_list.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"

#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const std::vector<std::string> kUpdaterFiles = {kWindowsUpdaterName, kLinuxUpdaterName, kLinuxWindowLibraryName};
constexpr const char* kSkipLine = "Skipping the updater's own file (published only with -sign): ";

class UpdaterPublishTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(GenerateReleaseKey(m_keys / "release.key", m_key, strError)) << strError;
    }

    // The folder: a client file, the updater's files at the top (version nVersion), and one in a folder, which is
    // no updater a release carries.
    void WriteFolder(const fs::path& folder, int nVersion)
    {
        WriteFile(folder / "data/world.bin", RandomBytes(300000, 7) + std::to_string(nVersion));
        for (const std::string& strName : kUpdaterFiles)
        {
            WriteFile(folder / strName, RandomBytes(400000, 9) + strName + std::to_string(nVersion));
        }
        WriteFile(folder / "tools" / kWindowsUpdaterName, "an updater in a folder");
    }

    ProgramResult Pack(const fs::path& folder, bool bSign, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"-console", "-pack"};
        if (bSign)
        {
            args.push_back("-sign:" + (m_keys / "release.key").string());
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProgram(folder, args);
    }

    PatchList Manifest(const fs::path& folder) const
    {
        PatchList list;
        ReadPatchList(ReadFile(folder / "patch.dat"), list);
        return list;
    }

    TempDir m_keys;
    TempDir m_dir;
    CReleasePublicKey m_key;
};

TEST_F(UpdaterPublishTest, OnlyASignedPackRunPublishesTheUpdatersFilesAtTheTop)
{
    const fs::path folder = m_dir / "client";
    WriteFolder(folder, 1);

    const ProgramResult unsigned_ = Pack(folder, false);
    ASSERT_EQ(unsigned_.nStatus, 0) << unsigned_.strOut << unsigned_.strErr;
    const std::vector<std::string> lines = Lines(unsigned_.strOut);
    for (const std::string& strName : kUpdaterFiles)
    {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kSkipLine + strName), 1) << unsigned_.strOut;
        EXPECT_FALSE(fs::exists(folder / (strName + ".pack"))) << strName;
    }
    EXPECT_EQ(Manifest(folder).size(), 1u) << ReadFile(folder / "patch.dat");

    const ProgramResult signed_ = Pack(folder, true);
    ASSERT_EQ(signed_.nStatus, 0) << signed_.strOut << signed_.strErr;
    EXPECT_EQ(signed_.strOut.find(kSkipLine), std::string::npos) << signed_.strOut;
    const PatchList manifest = Manifest(folder);
    std::string strError;
    const std::optional<CRelease> release = VerifyRelease(ReadFile(folder / "release.dat"), m_key, strError);
    ASSERT_TRUE(release) << strError;
    for (const std::string& strName : kUpdaterFiles)
    {
        ASSERT_EQ(manifest.count(strName), 1u) << strName;
        EXPECT_EQ(manifest.at(strName), ReferenceSum(ReadFile(folder / strName))) << strName;
        ASSERT_EQ(release->files.count(strName), 1u) << strName;
        EXPECT_EQ(release->files.at(strName).nSize, fs::file_size(folder / strName)) << strName;
        // The archive holds it under its own name, as any file's.
        std::string strListing;
        ASSERT_EQ(RunTool("unzip -Z1 '" + (folder / (strName + ".pack")).string() + "'", &strListing), 0);
        EXPECT_EQ(strListing, strName + "\n");
    }
    // The one in a folder is not the updater a release carries, signed or not.
    EXPECT_EQ(manifest.count("tools\\ZentorUpdate.exe"), 0u);
    EXPECT_EQ(manifest.size(), 1u + kUpdaterFiles.size());
}

// A release published with -delete keeps the updater listed from its archive at the next signed run, as it keeps any
// file; without -sign the archive stays but the updater is not listed.
TEST_F(UpdaterPublishTest, AnUpdaterPublishedWithDeleteStaysOnlyInSignedReleases)
{
    const fs::path folder = m_dir / "client";
    WriteFolder(folder, 1);
    ASSERT_EQ(Pack(folder, true, {"-delete"}).nStatus, 0);
    ASSERT_FALSE(fs::exists(folder / kWindowsUpdaterName));
    const ProgramResult again = Pack(folder, true);
    ASSERT_EQ(again.nStatus, 0) << again.strOut << again.strErr;
    EXPECT_NE(again.strOut.find(std::string("Keeping: ") + kWindowsUpdaterName + "\n"), std::string::npos)
        << again.strOut;
    EXPECT_EQ(Manifest(folder).count(kWindowsUpdaterName), 1u);

    const ProgramResult unsigned_ = Pack(folder, false);
    ASSERT_EQ(unsigned_.nStatus, 0) << unsigned_.strOut << unsigned_.strErr;
    EXPECT_NE(unsigned_.strOut.find(kSkipLine + std::string(kWindowsUpdaterName) + "\n"), std::string::npos)
        << unsigned_.strOut;
    EXPECT_EQ(Manifest(folder).count(kWindowsUpdaterName), 0u);
    EXPECT_TRUE(fs::exists(folder / (std::string(kWindowsUpdaterName) + ".pack")));
}

TEST_F(UpdaterPublishTest, TheUpdatersFilesGetNoPatch)
{
    const fs::path earlier = m_dir / "v1";
    WriteFolder(earlier, 1);
    ASSERT_EQ(Pack(earlier, true, {"-delete"}).nStatus, 0);
    const fs::path later = m_dir / "v2";
    WriteFolder(later, 2);
    const ProgramResult result = Pack(later, true, {"-previous:" + earlier.string()});
    ASSERT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    std::string strWhy;
    const std::optional<PatchIndex> index = ReadPatchIndex(ReadFile(later / "patchindex.dat"), strWhy);
    ASSERT_TRUE(index) << strWhy;
    // The client file that changed a little has its patch; no updater file has one.
    EXPECT_EQ(index->count("data\\world.bin"), 1u);
    EXPECT_EQ(index->size(), 1u);
    for (const auto& [strPath, strBytes] : TreeContents(later))
    {
        EXPECT_FALSE(strPath.ends_with(".zpatch") && !strPath.starts_with("data/")) << strPath;
    }
}

} // namespace
