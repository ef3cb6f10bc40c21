// Files and folders that trade places between two releases, against a real nginx: a file that becomes a folder
// (maps -> maps\arena.map) or a folder that becomes a file installs in one run, what stood in the way leaving as
// the new file takes its place; what the player made or changed is never what leaves.
#include "update/files/program_files.h"
#include "update/update_worker.h"

#include "support/nginx_server.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace
{

class FileFolderTradeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_install);
        fs::create_directories(m_www);
        m_pServer = std::make_unique<NginxServer>(m_www);
    }

    void Publish(const ClientFileMap& client)
    {
        fs::remove_all(m_www / "mirror");
        ASSERT_TRUE(PublishClient(m_www / "mirror", client));
    }

    bool Update(CRecordingView& view)
    {
        CUpdateWorker worker;
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        return worker.Run();
    }

    // Publishes client and installs it in one run that ends with the closing line; the run's status lines.
    std::vector<std::string> Install(const ClientFileMap& client)
    {
        Publish(client);
        CRecordingView view({m_pServer->Host() + "/mirror"}, 0);
        EXPECT_TRUE(Update(view)) << ::testing::PrintToString(view.Statuses())
                                  << ::testing::PrintToString(view.Details());
        EXPECT_EQ(ClientFiles(m_install), client);
        return view.Statuses();
    }

    TempDir m_temp;
    fs::path m_www = m_temp / "www";
    fs::path m_install = m_temp / "install";
    std::unique_ptr<NginxServer> m_pServer;
};

bool Has(const std::vector<std::string>& lines, const std::string& strLine)
{
    return std::find(lines.begin(), lines.end(), strLine) != lines.end();
}

// Each way, at the top and deeper down, and both in one release: one run installs the new release, saying what
// leaves; the next run changes nothing.
TEST_F(FileFolderTradeTest, FilesAndFoldersTradePlacesInOneRun)
{
    struct Case
    {
        ClientFileMap before;
        ClientFileMap after;
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {{{"maps", "a file of maps"}, {"keep.txt", "keep"}},
         {{"maps/arena.map", "the arena"}, {"maps/b.map", "b"}, {"keep.txt", "keep"}},
         {"maps"}},
        {{{"maps/arena.map", "the arena"}, {"maps/deep/c.map", "c"}, {"keep.txt", "keep"}},
         {{"maps", "maps is a file now"}, {"keep.txt", "keep"}},
         {"maps\\arena.map", "maps\\deep\\c.map"}},
        {{{"data/sounds", "a file"}, {"data/x.bin", "x"}},
         {{"data/sounds/a/b/boom.wav", "boom"}, {"data/x.bin", "x"}},
         {"data\\sounds"}},
        {{{"Maps", "the old file"}, {"levels/1/a.lvl", "a"}, {"levels/2/b.lvl", "b"}},
         {{"maps/arena.map", "arena"}, {"levels", "levels is a file now"}},
         {"Maps", "levels\\1\\a.lvl", "levels\\2\\b.lvl"}},
    };
    for (const Case& c : cases)
    {
        fs::remove_all(m_install);
        fs::create_directories(m_install);
        Install(c.before);
        const std::vector<std::string> statuses = Install(c.after);
        for (const std::string& strRemoved : c.removed)
        {
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Removing: " + strRemoved), 1)
                << strRemoved << ": " << ::testing::PrintToString(statuses);
        }
        const std::vector<std::string> again = Install(c.after);
        for (const std::string& strStatus : again)
        {
            EXPECT_FALSE(strStatus.starts_with("Downloading: ") || strStatus.starts_with("Removing: ")) << strStatus;
        }
    }
}

// What stands in the way and is not the updater's to remove -- a file the player made or changed, a folder holding
// one, a folder the updater did not make -- stays as it is: the run ends at that file, saying what stands there.
TEST_F(FileFolderTradeTest, WhatThePlayerMadeOrChangedNeverLeaves)
{
    struct Case
    {
        const char* pszName;
        ClientFileMap before;
        std::function<void(const fs::path& install)> touch;
        ClientFileMap after;
        const char* pszFailed;
        const char* pszDetail;
    };
    const Case cases[] = {
        {"a file the player changed",
         {{"maps", "the updater's"}, {"a.txt", "a"}},
         [](const fs::path& install) { WriteFile(install / "maps", "the player's own now"); },
         {{"maps/arena.map", "arena"}, {"a.txt", "a"}},
         "maps\\arena.map",
         "a file stands where a folder is needed: maps, which the updater did not install or which changed since"},
        {"a file the player made",
         {{"a.txt", "a"}},
         [](const fs::path& install) { WriteFile(install / "maps", "the player's"); },
         {{"maps/arena.map", "arena"}, {"a.txt", "a"}},
         "maps\\arena.map",
         "a file stands where a folder is needed: maps"},
        {"a folder holding the player's file",
         {{"maps/arena.map", "arena"}, {"a.txt", "a"}},
         [](const fs::path& install) { WriteFile(install / "maps/mine.map", "the player's"); },
         {{"maps", "a file"}, {"a.txt", "a"}},
         "maps",
         "a folder stands where the file goes, holding maps\\mine.map, which the updater did not install"},
        {"a folder the updater did not make",
         {{"a.txt", "a"}},
         [](const fs::path& install) { fs::create_directories(install / "maps"); },
         {{"maps", "a file"}, {"a.txt", "a"}},
         "maps",
         "holding maps, which the updater did not make"},
    };
    for (const Case& c : cases)
    {
        fs::remove_all(m_install);
        fs::create_directories(m_install);
        Install(c.before);
        c.touch(m_install);
        const ClientFileMap touched = TreeContents(m_install);
        Publish(c.after);
        CRecordingView view({m_pServer->Host() + "/mirror"}, 0);
        EXPECT_FALSE(Update(view)) << c.pszName;
        ASSERT_FALSE(view.Statuses().empty());
        EXPECT_EQ(view.Statuses().back(), std::string("Error installing: ") + c.pszFailed) << c.pszName;
        ASSERT_EQ(view.Details().size(), 1u) << c.pszName;
        EXPECT_NE(view.Details()[0].find(c.pszDetail), std::string::npos) << c.pszName << ": " << view.Details()[0];
        EXPECT_FALSE(Has(view.Statuses(), "Removing: maps")) << c.pszName;
        // What the player had is as it was; only files of the new release may have been added.
        for (const auto& [strPath, strBytes] : touched)
        {
            if (!strPath.ends_with(".pack") && !strPath.starts_with(".zentorupdate"))
            {
                const ClientFileMap now = TreeContents(m_install);
                ASSERT_EQ(now.count(strPath), 1u) << c.pszName << ": " << strPath;
                EXPECT_EQ(now.at(strPath), strBytes) << c.pszName << ": " << strPath;
            }
        }
    }
}

// A list not proven whole (here: without the release record its pack run wrote beside it) removes nothing, and so
// makes no room either: the file the old release installed stays, and the run says why it ends.
TEST_F(FileFolderTradeTest, AListNotProvenWholeMakesNoRoom)
{
    Install({{"maps", "the old file"}, {"a.txt", "a"}});
    Publish({{"maps/arena.map", "arena"}, {"a.txt", "a"}});
    fs::remove(m_www / "mirror" / kReleaseFileName);
    CRecordingView view({m_pServer->Host() + "/mirror"}, 0);
    EXPECT_FALSE(Update(view));
    ASSERT_FALSE(view.Statuses().empty());
    EXPECT_EQ(view.Statuses().back(), "Error installing: maps\\arena.map");
    ASSERT_EQ(view.Details().size(), 1u);
    EXPECT_NE(view.Details()[0].find("a file stands where a folder is needed, and nothing is removed for a list not "
                                     "proven whole"),
              std::string::npos)
        << view.Details()[0];
    EXPECT_FALSE(Has(view.Statuses(), "Removing: maps"));
    EXPECT_EQ(ClientFiles(m_install), (ClientFileMap{{"maps", "the old file"}, {"a.txt", "a"}}));
}

} // namespace
