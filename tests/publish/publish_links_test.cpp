// A client folder with links in it, published with -pack -delete and installed by a player from nginx: what a
// link inside the folder leads to is published once, under its own path; a link out of the folder is published as
// what it leads to; nothing is published twice, and the pack run heals a folder an earlier version left half done.
#include "update/files/program_files.h"
#include "update/run/worker.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

std::set<std::string> ManifestPaths(const fs::path& manifest)
{
    std::set<std::string> paths;
    for (const std::string& strLine : Lines(ReadFile(manifest)))
    {
        paths.insert(strLine.substr(strLine.find('\t') + 1));
    }
    return paths;
}

bool Said(const ProgramResult& result, const std::string& strLine)
{
    const std::vector<std::string> lines = Lines(result.strOut);
    return std::find(lines.begin(), lines.end(), strLine) != lines.end();
}

class PublishLinksTest : public ::testing::Test
{
protected:
    // Every shape of link: to a file, to a folder, a chain, out of the folder (a file and a folder) and to nothing.
    void SetUp() override
    {
        WriteFile(Client() / "real.txt", "real");
        WriteFile(Client() / "game/kelvorn.dat", RandomBytes(30000, 1));
        WriteFile(Client() / "data/maps/a.map", "map a");
        WriteFile(Client() / "data/maps/b.map", "map b");
        WriteFile(m_root / "outside/o.txt", "outside file");
        WriteFile(m_root / "outside/shared/s.txt", "outside folder's file");
        fs::create_symlink("kelvorn.dat", Client() / "game/alias.dat");
        fs::create_directory_symlink("data/maps", Client() / "mapsalias");
        fs::create_symlink("chain2", Client() / "chain1");
        fs::create_symlink("real.txt", Client() / "chain2");
        fs::create_symlink(m_root / "outside/o.txt", Client() / "out.txt");
        fs::create_directory_symlink(m_root / "outside/shared", Client() / "shared");
        fs::create_symlink("nothing.txt", Client() / "dangling");
    }

    fs::path Client() const { return m_root / "www/client"; }

    ProgramResult PackDelete() const { return RunProgram(Client(), {"-console", "-pack", "-delete"}); }

    // A fresh install from the published folder, which must end with the closing line and every published file.
    void ExpectAPlayerInstallsIt()
    {
        const fs::path install = m_root / ("install" + std::to_string(++m_nInstalls));
        fs::create_directories(install);
        const ProgramResult result = RunProgram(install, {"-console", "-mirror:" + m_server.Host() + "/client"});
        EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
        EXPECT_EQ(Lines(result.strOut).back(), kClosingLine);
        EXPECT_EQ(ClientFiles(install), m_published);
    }

    TempDir m_temp;
    fs::path m_root = m_temp.Path();
    NginxServer m_server{m_root / "www"};
    // Each file once, under its own path; the links out as what they lead to.
    const ClientFileMap m_published = {
        {"real.txt", "real"},         {"game/kelvorn.dat", RandomBytes(30000, 1)},
        {"data/maps/a.map", "map a"}, {"data/maps/b.map", "map b"},
        {"out.txt", "outside file"},  {"shared/s.txt", "outside folder's file"},
    };
    int m_nInstalls = 0;
};

TEST_F(PublishLinksTest, EachFileIsPublishedOnceAndThePackRunCanRunAgain)
{
    const ProgramResult packed = PackDelete();
    ASSERT_EQ(packed.nStatus, 0) << packed.strOut << packed.strErr;
    for (const char* pszLine : {"Skipping a link inside the folder: game\\alias.dat (published as game\\kelvorn.dat)",
                                "Skipping a link inside the folder: mapsalias (published as data\\maps)",
                                "Skipping a link inside the folder: chain1 (published as real.txt)",
                                "Skipping a link inside the folder: chain2 (published as real.txt)",
                                "Skipping a link that leads nowhere (nothing at nothing.txt): dangling",
                                "Not removing (outside the folder): shared\\s.txt"})
    {
        EXPECT_TRUE(Said(packed, pszLine)) << pszLine << "\n" << packed.strOut;
    }
    EXPECT_EQ(ManifestPaths(Client() / kManifestFileName),
              (std::set<std::string>{"real.txt", "game\\kelvorn.dat", "data\\maps\\a.map", "data\\maps\\b.map",
                                     "out.txt", "shared\\s.txt"}));
    // Sources inside are gone, the links inside stay, what lies outside stays whole (the link out goes).
    EXPECT_FALSE(fs::exists(Client() / "real.txt"));
    EXPECT_FALSE(fs::exists(Client() / "data/maps/a.map"));
    EXPECT_TRUE(fs::is_symlink(Client() / "game/alias.dat"));
    EXPECT_TRUE(fs::is_symlink(Client() / "mapsalias"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Client() / "out.txt")));
    EXPECT_EQ(ReadFile(m_root / "outside/o.txt"), "outside file");
    EXPECT_EQ(ReadFile(m_root / "outside/shared/s.txt"), "outside folder's file");

    // Packed again, the folder publishes the same.
    const std::string strManifest = ReadFile(Client() / kManifestFileName);
    const ProgramResult again = PackDelete();
    ASSERT_EQ(again.nStatus, 0) << again.strOut << again.strErr;
    EXPECT_EQ(ReadFile(Client() / kManifestFileName), strManifest);
    EXPECT_TRUE(Said(again, "Skipping a link inside the folder: chain1 (published as real.txt)")) << again.strOut;
    ExpectAPlayerInstallsIt();
}

// An earlier version packed every name of a linked file and stopped halfway through -delete: the archive of
// data\maps\a.map holds it as mapsalias\a.map (the folder link's name, packed last over the same archive), the
// link game\alias.dat has an archive of its own, and the manifest lists both names. The next run restores the file
// from its archive, packs it under its own name, lists every file once and leaves a folder a player installs.
TEST_F(PublishLinksTest, AFolderAnEarlierVersionLeftHalfDoneIsHealed)
{
    ASSERT_EQ(PackDelete().nStatus, 0);
    const fs::path old = m_root / "old";
    WriteFile(old / "mapsalias/a.map", "map a");
    WriteFile(old / "game/alias.dat", RandomBytes(30000, 1));
    ASSERT_EQ(RunProgram(old, {"-console", "-pack"}).nStatus, 0);
    fs::copy_file(old / "mapsalias/a.map.pack", Client() / "data/maps/a.map.pack",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(old / "game/alias.dat.pack", Client() / "game/alias.dat.pack");
    WriteFile(Client() / kManifestFileName, ReadFile(Client() / kManifestFileName) + ReadFile(old / kManifestFileName));

    const ProgramResult healed = PackDelete();
    ASSERT_EQ(healed.nStatus, 0) << healed.strOut << healed.strErr;
    EXPECT_TRUE(Said(healed, "Restoring from its archive (packed as mapsalias\\a.map): data\\maps\\a.map"))
        << healed.strOut;
    EXPECT_TRUE(Said(healed, "Packing: data\\maps\\a.map")) << healed.strOut;
    EXPECT_EQ(ManifestPaths(Client() / kManifestFileName),
              (std::set<std::string>{"real.txt", "game\\kelvorn.dat", "data\\maps\\a.map", "data\\maps\\b.map",
                                     "out.txt", "shared\\s.txt"}));
    std::string strEntries;
    ASSERT_EQ(RunTool("zipinfo -1 '" + (Client() / "data/maps/a.map.pack").string() + "'", &strEntries), 0);
    EXPECT_EQ(strEntries, "data/maps/a.map\n");
    EXPECT_FALSE(fs::exists(Client() / "data/maps/a.map")) << "the restored source went again with -delete";
    ExpectAPlayerInstallsIt();
}

} // namespace
