// A release in which files and folders trade places (maps -> maps\arena.map, data\ -> data), installed by the real
// program against nginx and killed outright (SIGKILL) at points of that run: what the new release lists is never
// lost, nothing is left half written, and the next run installs the release.

#include "update/run/worker.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace
{

using Files = std::map<std::string, std::string>;

// A file below folder whose name holds strPart and ends in strSuffix, with more than 0 and fewer than nBelow bytes.
bool HasPartialFile(const fs::path& folder, const std::string& strPart, const std::string& strSuffix, uint64_t nBelow)
{
    // The program under test creates, renames and removes files while this polls, so errors go to
    // error codes, not exceptions. A folder that can't be opened, or an iteration that fails,
    // counts as not reached yet. Only the folder's own entries are looked at, not those of its
    // subfolders.
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    {
        const std::string strName = it->path().filename().string();
        std::error_code ecSize;
        // An entry can vanish between being listed and being measured; ecSize is then set and the
        // entry is passed over.
        const uint64_t nSize = fs::file_size(it->path(), ecSize);
        // Both bounds are strict: an empty file has been created but not written to, and one of
        // nBelow bytes or more is no longer partial. With 24 << 20, sizes from 1 to 25165823
        // match.
        if (strName.find(strPart) != std::string::npos && strName.ends_with(strSuffix) && !ecSize && nSize > 0 &&
            nSize < nBelow)
        {
            return true;
        }
    }
    return false;
}

struct KillPoint
{
    const char* pszName;
    // Called repeatedly while the program runs, so it must only observe the install folder and
    // must tolerate files changing under it.
    std::function<bool(const fs::path& install)> reached;
    bool bCertain; // the run always passes the point (others come and go within microseconds)
};

// GoogleTest finds this through the argument's namespace and prints the point's name for the
// parameter instead of its raw bytes.
void PrintTo(const KillPoint& point, std::ostream* pOut)
{
    *pOut << point.pszName;
}

class FileFolderKillTest : public ::testing::TestWithParam<KillPoint>
{
protected:
    void SetUp() override
    {
        // The two sets clash on purpose: "maps" is a file here and a folder in m_after, "data" the
        // reverse. Only keep.txt has the same path and bytes in both.
        m_before = {{"maps", "maps was a file\n"},
                    {"data/a.txt", "a of release 1\n"},
                    {"data/sub/b.txt", "b of release 1\n"},
                    {"keep.txt", "kept in both\n"}};
        m_after = {{"maps/arena.map", RandomBytes(24 << 20, 41)},
                   {"maps/b.map", "b of release 2\n"},
                   {"data", RandomBytes(8 << 20, 42)},
                   {"keep.txt", "kept in both\n"}};
        // The order matters: the mirror and the install folder must exist before the first run,
        // and release 1 must be installed before release 2 replaces it on the mirror. The run in
        // the test body then starts as an update.
        Publish(m_before);
        m_pServer = std::make_unique<NginxServer>(m_root / "www");
        const ProgramResult first = RunProgram(Install(), Args());
        ASSERT_EQ(first.nStatus, 0) << first.strOut << first.strErr;
        ASSERT_EQ(ClientFilesIn(Install()), m_before);
        Publish(m_after);
    }

    void Publish(const Files& client)
    {
        const fs::path mirror = m_root / "www/mirror";
        // Without emptying the mirror, the old file "maps" would stand in the way of
        // maps/arena.map, and the old folder "data" in the way of the new file.
        fs::remove_all(mirror);
        for (const auto& [strPath, strBytes] : client)
        {
            WriteFile(mirror / strPath, strBytes);
        }
        const ProgramResult pack = RunProgram(mirror, {"-console", "-pack", "-delete"});
        ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
        fs::create_directories(Install());
    }

    fs::path Install() const { return m_root / "install"; }
    // Reads the server's host, so m_pServer must be set before this is called.
    std::vector<std::string> Args() const { return {"-console", "-mirror:" + m_pServer->Host() + "/mirror"}; }

    TempDir m_root;
    Files m_before;
    Files m_after;
    // Declared after m_root so that it is destroyed first, before the directory it serves from.
    std::unique_ptr<NginxServer> m_pServer;
};

TEST_P(FileFolderKillTest, NeverLosesAListedFileAndTheNextRunInstallsTheRelease)
{
    const KillPoint& point = GetParam();
    {
        // The inner scope ends the program object's life before the install folder is inspected.
        CProgram program(Install(), Args());
        const bool bKilled = KillWhen(program, [&] { return point.reached(Install()); });
        // If an uncertain point is missed, the run may simply finish; the checks below hold for a
        // completed update too.
        if (point.bCertain)
        {
            EXPECT_TRUE(bKilled) << "the run ended before " << point.pszName << "\n" << program.Out();
        }
    }
    // Every file of the new release is whole or not there; what both releases list is there; of the old release's
    // files, those that are there are whole.
    const Files now = ClientFilesIn(Install());
    EXPECT_EQ(now.count("keep.txt"), 1u) << point.pszName;
    for (const auto& [strPath, strBytes] : now)
    {
        // A path may match either release, but only with that release's exact bytes: a truncated
        // maps/arena.map matches neither and fails, while an absent one is accepted.
        const auto itAfter = m_after.find(strPath);
        const auto itBefore = m_before.find(strPath);
        EXPECT_TRUE((itAfter != m_after.end() && itAfter->second == strBytes) ||
                    (itBefore != m_before.end() && itBefore->second == strBytes))
            << point.pszName << ": " << strPath << " is neither of release 1 nor of release 2";
    }

    const ProgramResult next = RunProgram(Install(), Args());
    EXPECT_EQ(next.nStatus, 0) << point.pszName << "\n" << next.strOut << next.strErr;
    EXPECT_EQ(Lines(next.strOut).back(), kClosingLine) << point.pszName;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print both maps, about 32 MiB of
    // random bytes, on failure. Equality also rules out leftovers of release 1 such as data/a.txt.
    EXPECT_TRUE(ClientFilesIn(Install()) == m_after) << point.pszName;
    for (const auto& [strPath, strBytes] : TreeContents(Install()))
    {
        EXPECT_FALSE(strPath.ends_with(".pack") || strPath.ends_with(".tmp")) << point.pszName << ": " << strPath;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, FileFolderKillTest,
    ::testing::Values(
        KillPoint{"mid-download of the file below the old file",
                  [](const fs::path& install) { return HasPartialFile(install, "arena.map", ".pack", 24 << 20); },
                  true},
        KillPoint{"mid-extraction of the file below the old file",
                  [](const fs::path& install) { return HasPartialFile(install, ".arena.map.", ".tmp", 24 << 20); },
                  true},
        KillPoint{"mid-extraction of the file in the old folder's place",
                  [](const fs::path& install) { return HasPartialFile(install, ".data.", ".tmp", 8 << 20); }, true},
        KillPoint{"once the old folder has left",
                  [](const fs::path& install)
                  {
                      std::error_code ec;
                      // Also true once the new file "data" is in place, not just in the gap
                      // between the two. symlink_status judges the entry itself without following
                      // a link.
                      return !fs::is_directory(fs::symlink_status(install / "data", ec));
                  },
                  false},
        KillPoint{"once the old file has left",
                  [](const fs::path& install)
                  {
                      std::error_code ec;
                      // Likewise true both while "maps" is missing and after it has become a
                      // folder.
                      return !fs::is_regular_file(fs::symlink_status(install / "maps", ec));
                  },
                  false}),
    [](const ::testing::TestParamInfo<KillPoint>& info)
    {
        std::string strName;
        for (const char* p = info.param.pszName; *p != '\0'; ++p)
        {
            // GoogleTest accepts only letters, digits and underscores in these names, so
            // "mid-download of" becomes "mid_download_of". The cast keeps isalnum defined for
            // negative char values.
            strName.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        }
        return strName;
    });

} // namespace
