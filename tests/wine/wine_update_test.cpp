// The Windows program as a player runs it, through wine, against a real nginx mirror on loopback: what it installs
// is checked byte for byte on the Linux side of wine's Z: drive, and its status lines against those of the Linux
// program run on a copy of the same install.

#include "update/files/program_files.h"
#include "update/run/worker.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "wine/installed_files.h"
#include "wine/wine_test.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace
{

// Every file the run leaves that is not the player's: local archives, temporaries.
std::string Leftovers(const fs::path& install)
{
    std::string strLeft;
    for (const auto& [strPath, strBytes] : TreeContents(install))
    {
        if (strPath.ends_with(".pack") || strPath.ends_with(".tmp"))
        {
            strLeft += strPath + "\n";
        }
    }
    return strLeft;
}

void WriteFiles(const fs::path& folder, const ClientFileMap& files)
{
    for (const auto& [strPath, strBytes] : files)
    {
        WriteFile(folder / strPath, strBytes);
    }
}

// A client published by the Linux program's -pack -delete (signed with keyFile when it is given) into
// www/<mirror>, served by nginx from www.
class WineUpdateTest : public CWineTest
{
protected:
    // links: made in the folder before it is packed (link -> target as written); the client is what they lead to.
    void Publish(const ClientFileMap& client, const fs::path& keyFile = {}, const std::string& strMirror = "mirror",
                 const std::vector<std::pair<std::string, std::string>>& links = {})
    {
        m_client = client;
        m_strMirror = strMirror;
        WriteFiles(m_www / strMirror, client);
        for (const auto& [strLink, strTarget] : links)
        {
            fs::create_symlink(strTarget, m_www / strMirror / strLink);
        }
        std::vector<std::string> args = {"-console", "-pack", "-delete"};
        if (!keyFile.empty())
        {
            args.push_back("-sign:" + keyFile.string());
        }
        const ProgramResult pack = RunProgram(m_www / strMirror, args);
        ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
        m_pServer = std::make_unique<NginxServer>(m_www);
        fs::create_directories(m_install);
    }

    std::vector<std::string> UpdateArgs() const
    {
        return {"-console", "-mirror:" + m_pServer->Host() + "/" + m_strMirror};
    }

    // The Windows program's run in the install folder, and the Linux program's in a copy of the folder as it was
    // before: the same exit status and the same lines (Windows' CR LF aside), and the client installed by both.
    ProgramResult RunBesideLinux()
    {
        const fs::path twin = m_root / "linux-install";
        fs::remove_all(twin);
        fs::copy(m_install, twin, fs::copy_options::recursive);
        const ProgramResult windows = Wine().Run(m_install, UpdateArgs());
        const ProgramResult linux = RunProgram(twin, UpdateArgs());
        EXPECT_EQ(windows.nStatus, linux.nStatus) << windows.strOut << windows.strErr;
        EXPECT_EQ(WithUnixLineEnds(windows.strOut), linux.strOut);
        EXPECT_EQ(WithUnixLineEnds(windows.strErr), linux.strErr);
        EXPECT_EQ(DifferingPaths(InstalledFiles(twin), InstalledFiles(m_install)), "");
        return windows;
    }

    void ExpectInstalled(const ProgramResult& result, const ClientFileMap& expected)
    {
        EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
        const std::vector<std::string> lines = Lines(WithUnixLineEnds(result.strOut));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Downloading update information");
        EXPECT_EQ(lines.back(), kClosingLine);
        EXPECT_EQ(DifferingPaths(InstalledFiles(m_install), expected), "");
        EXPECT_EQ(Leftovers(m_install), "");
    }

    TempDir m_root;
    fs::path m_www = m_root / "www";
    fs::path m_install = m_root / "install";
    ClientFileMap m_client;
    std::string m_strMirror;
    std::unique_ptr<NginxServer> m_pServer;
};

ClientFileMap SmallClient()
{
    return {
        {"Kelvorn.ini", "[game]\nversion=2\n"},        {"data/a.bin", RandomBytes(200000, 1)},
        {"data/sub/b.txt", "bbb version 2\n"},         {"empty.txt", ""},
        {"system/kelvorn.exe", RandomBytes(70000, 2)},
    };
}

TEST_F(WineUpdateTest, AFreshInstall)
{
    Publish(SmallClient());
    const ProgramResult result = RunBesideLinux();
    ExpectInstalled(result, m_client);
    EXPECT_EQ(Lines(WithUnixLineEnds(result.strOut)).size(), 2 + 3 * m_client.size());
}

// Changed, cut short and missing files are fetched again, current ones are kept, and the player's own files stay.
TEST_F(WineUpdateTest, AStaleInstallIsHealed)
{
    Publish(SmallClient());
    ClientFileMap stale = m_client;
    stale["Kelvorn.ini"] = "[game]\nversion=1\n";
    stale["data/a.bin"].resize(stale["data/a.bin"].size() / 2);
    stale.erase("data/sub/b.txt");
    stale.erase("empty.txt");
    stale["saves/slot1.sav"] = "the player's own";
    WriteFiles(m_install, stale);
    const ProgramResult result = RunBesideLinux();
    ClientFileMap expected = m_client;
    expected["saves/slot1.sav"] = "the player's own";
    ExpectInstalled(result, expected);
    // The current game program was verified and not fetched.
    EXPECT_FALSE(m_pServer->Logged("kelvorn.exe.pack"));
}

// A run killed outright while a large archive trickles in (nginx's /slow/ location) leaves the install whole; the
// next run goes on from what arrived, with a range request, and ends with the client installed.
TEST_F(WineUpdateTest, AKilledRunIsHealed)
{
    ClientFileMap client = SmallClient();
    client["data/big.bin"] = RandomBytes(8 << 20, 3);
    Publish(client, {}, "slow");
    const uint64_t nArchive = fs::file_size(m_www / "slow/data/big.bin.pack");
    ClientFileMap old = client;
    old["data/big.bin"] = RandomBytes(8 << 20, 4);
    old["Kelvorn.ini"] = "[game]\nversion=1\n";
    WriteFiles(m_install, old);

    const auto partialArchive = [&]
    {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(m_install, ec))
        {
            const std::string strName = entry.path().filename().string();
            std::error_code ecSize;
            const uint64_t nSize = fs::file_size(entry.path(), ecSize);
            // Its resume record ("<nginx's strong ETag, in quotes>\n<length>\n") is written beside it once 1 MiB
            // has arrived, just after those bytes: a kill before it is whole leaves nothing to continue from.
            if (strName.starts_with("big.bin.") && strName.ends_with(".pack") && !ecSize && nSize > (1u << 20) &&
                nSize < nArchive)
            {
                const std::string strRecord =
                    ReadFile(entry.path().parent_path() / ("." + strName + kResumeSideSuffix));
                const std::size_t nLineEnd = strRecord.find('\n');
                return nLineEnd != std::string::npos && nLineEnd > 2 && strRecord.front() == '"' &&
                       strRecord[nLineEnd - 1] == '"' &&
                       strRecord == strRecord.substr(0, nLineEnd + 1) + std::to_string(nArchive) + "\n";
            }
        }
        return false;
    };
    {
        const std::unique_ptr<CProgram> run = Wine().Start(m_install, UpdateArgs(), Wine().Program());
        ASSERT_TRUE(WaitUntil([&] { return partialArchive() || !run->IsRunning(); }, 60000));
        ASSERT_TRUE(run->IsRunning()) << "the run ended before the kill: " << run->Out() << run->Err();
        run->Signal(SIGKILL);
        const ProgramResult killed = run->Wait();
        EXPECT_EQ(killed.nStatus, 128 + SIGKILL);
        ExpectNoCrash(killed);
    }
    // Every client file is its old or its new self.
    for (const auto& [strPath, strBytes] : InstalledFiles(m_install))
    {
        EXPECT_TRUE(strBytes == client[strPath] || strBytes == old[strPath]) << strPath << " is neither old nor new";
    }
    EXPECT_TRUE(partialArchive()) << "what arrived of the large archive stays for the next run";

    const ProgramResult healed = Wine().Run(m_install, UpdateArgs());
    ExpectInstalled(healed, client);
    EXPECT_TRUE(m_pServer->Requested("GET /slow/data/big.bin.pack HTTP/1.1 \"bytes="))
        << "the next run continues the archive:\n"
        << m_pServer->AccessLog();
}

// A release signed on Linux (key from -keygen, published with -pack -sign) is verified and installed by the
// Windows program with the public key in updater.ini; an archive that sums like the published file but holds
// other bytes is refused, and nothing of that run takes a file's place.
TEST_F(WineUpdateTest, ASignedReleaseIsInstalledAndAForgedOneRefused)
{
    const fs::path keys = m_root / "keys";
    fs::create_directories(keys);
    const ProgramResult keygen = RunProgram(keys, {"-console", "-keygen:release.key"});
    ASSERT_EQ(keygen.nStatus, 0) << keygen.strErr;
    const std::string strPublicKey = keygen.strOut.substr(0, 64);
    Publish(SmallClient(), keys / "release.key");
    ASSERT_TRUE(fs::exists(m_www / "mirror/release.dat"));
    const std::string strIni = "release_key=" + strPublicKey + "\n";
    WriteFile(m_install / "updater.ini", strIni);

    const ProgramResult signedRun = RunBesideLinux();
    ClientFileMap expected = m_client;
    expected["updater.ini"] = strIni;
    ExpectInstalled(signedRun, expected);
    EXPECT_TRUE(m_pServer->Requested("GET /mirror/release.dat "));
    EXPECT_FALSE(ReadFile(m_install / kAcceptedReleaseFileName).empty());

    // The mirror serves another data/a.bin that the manifest's checksum cannot tell from the published one.
    const std::string strForged = ForgeChecksum(m_client["data/a.bin"], "forged bytes of a.bin");
    ASSERT_EQ(ReferenceSum(strForged), ReferenceSum(m_client["data/a.bin"]));
    const fs::path forgery = m_root / "forgery";
    WriteFile(forgery / "data/a.bin", strForged);
    const ProgramResult pack = RunProgram(forgery, {"-console", "-pack"});
    ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
    fs::copy_file(forgery / "data/a.bin.pack", m_www / "mirror/data/a.bin.pack", fs::copy_options::overwrite_existing);
    WriteFile(m_install / "data/a.bin", "the player's older a.bin");
    WriteFile(m_install / "Kelvorn.ini", "[game]\nversion=1\n");
    const ProgramResult forged = RunBesideLinux();
    EXPECT_EQ(forged.nStatus, 1) << forged.strOut << forged.strErr;
    const std::vector<std::string> lines = Lines(WithUnixLineEnds(forged.strOut));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error verifying: data\\a.bin");
    EXPECT_EQ(ReadFile(m_install / "data/a.bin"), "the player's older a.bin");
    EXPECT_EQ(ReadFile(m_install / "Kelvorn.ini"), "[game]\nversion=1\n") << "nothing of the run took its place";
    EXPECT_EQ(Leftovers(m_install), "");
}

// A client folder with links inside it (to a file, to a folder, a chain) published on Linux: the Windows program
// installs each file once, under its own path, as the Linux program does.
TEST_F(WineUpdateTest, AFolderWithLinksInsideIsInstalledOnce)
{
    Publish(SmallClient(), {}, "mirror",
            {{"system/game.exe", "kelvorn.exe"},
             {"maps", "data/sub"},
             {"first.ini", "second.ini"},
             {"second.ini", "Kelvorn.ini"}});
    const ProgramResult result = RunBesideLinux();
    ExpectInstalled(result, m_client);
    EXPECT_EQ(Lines(ReadFile(m_www / "mirror/patch.dat")).size(), m_client.size());
}

// Names with letters beyond ASCII (German, Chinese) and a path that is longer than MAX_PATH once it is joined to
// the install folder: the files arrive under the same UTF-8 names on the Linux side, with their bytes.
TEST_F(WineUpdateTest, NamesBeyondAsciiAndAPathOverMaxPathAreInstalled)
{
    const std::string strSegment(50, 'x');
    const std::string strLong = "deep/" + strSegment + "1/" + strSegment + "2/" + strSegment + "3/" + strSegment +
                                "4/the end of a long path.txt";
    Publish({
        {"Grüße/Ärger.txt", "Ärger über Grüße\n"},
        {"数据/文件.txt", RandomBytes(3000, 5)},
        {"Kelvorn.ini", "[game]\n"},
        {strLong, "far down\n"},
    });
    m_install = m_root / ("install with a long name " + std::string(40, 'i'));
    fs::create_directories(m_install);
    ASSERT_GT(WindowsPath(m_install / strLong).size(), 260u);
    const ProgramResult result = RunBesideLinux();
    ExpectInstalled(result, m_client);
    EXPECT_NE(WithUnixLineEnds(result.strOut).find("\nUnpacking: Grüße\\Ärger.txt\n"), std::string::npos)
        << result.strOut;
}

} // namespace
