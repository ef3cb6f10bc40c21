// The updater replaces itself with the new one a signed release carries: the real program against a real nginx,
// the new updater being the same build (stripped) with a marker appended, which an ELF program ignores. Killed at
// every step of the swap and at random moments of a rate-limited run, each kill followed by one more start: the
// folder always holds one updater that runs, and the next start finishes the job.

#include "update/files/updater_files.h"
#include "update/run/worker.h"
#include "update/self_update.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

const std::string kMarker = "\nzentorupdate test marker: the new updater\n";
constexpr const char* kBusyLine = "The updater is already running in this folder.";
constexpr const char* kProgram = kLinuxUpdaterName;
constexpr const char* kLibrary = kLinuxWindowLibraryName;

ClientFileMap MakeClient()
{
    ClientFileMap client;
    client["Kelvorn.ini"] = "[game]\nversion=2\n";
    client["system/kelvorn.exe"] = RandomBytes(300000, 11);
    client["data/big.bin"] = RandomBytes(3 << 20, 12);
    for (int i = 0; i < 20; ++i)
    {
        client["small/f" + std::to_string(i) + ".txt"] = "small file " + std::to_string(i) + ", version 2\n";
    }
    return client;
}

ClientFileMap MakeOldClient(const ClientFileMap& client)
{
    ClientFileMap old = client;
    old["Kelvorn.ini"] = "[game]\nversion=1\n";
    old["data/big.bin"] = RandomBytes(3 << 20, 13);
    old.erase("small/f3.txt");
    return old;
}

// The install's client files: everything but the updater's program files and the program's own files.
ClientFileMap InstalledClient(const fs::path& install)
{
    ClientFileMap files = ClientFiles(install);
    for (auto it = files.begin(); it != files.end();)
    {
        const std::string& strPath = it->first;
        const bool bOwn = strPath == kProgram || strPath == kLibrary || strPath == "Varnholt Patcher" ||
                          strPath == "updater.ini" || strPath.starts_with(".zentorupdate") ||
                          strPath.ends_with(".pack") || strPath.ends_with(".tmp");
        it = bOwn ? files.erase(it) : std::next(it);
    }
    return files;
}

// The swap's own names in the top folder that are there.
std::vector<std::string> SwapLeftovers(const fs::path& install)
{
    std::vector<std::string> names;
    for (const char* pszName : {kSwapRecordName, kNewProgramName, kOldProgramName, kNewLibraryName, kOldLibraryName})
    {
        if (fs::exists(fs::symlink_status(install / pszName)))
        {
            names.push_back(pszName);
        }
    }
    return names;
}

// Whether no process holds the folder's lock (the updater locks the folder itself).
bool FolderIsFree(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    const bool bFree = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return bFree;
}

// What the program's file and the library beside it are.
enum class EHeld
{
    Old,
    New,
    Missing,
    Other,
};

const char* Name(EHeld e)
{
    switch (e)
    {
    case EHeld::Old:
        return "old";
    case EHeld::New:
        return "new";
    case EHeld::Missing:
        return "missing";
    case EHeld::Other:
        break;
    }
    return "other";
}

// The mirrors and programs every case shares: made once for the suite (packing the new updater takes a moment).
struct Shared
{
    TempDir root;
    std::string strPublicKey;
    std::string strOldProgram;
    std::string strOldLibrary; // empty: the build has no window library
    std::string strNewProgram;
    std::string strNewLibrary;
    ClientFileMap client;
    ClientFileMap oldClient;
    std::unique_ptr<NginxServer> server;
    std::string strPackOut; // what the unsigned pack run said
};

Shared* g_pShared = nullptr;

// A tiny "program" a release may carry as the updater, which is no working updater.
struct Broken
{
    const char* pszName;
    std::string strBytes;
};

std::vector<Broken> BrokenUpdaters()
{
    return {
        {"ExitsAtOnce", "#!/bin/sh\necho 'broken updater' >&2\nexit 3\n"},
        {"Crashes", "#!/bin/sh\nkill -SEGV $$\n"},
        // A Windows program where a Linux one should be: the system cannot run it.
        {"WrongPlatform", "MZ\x90" + RandomBytes(4000, 21)},
        // The real program, cut short: not a program the system can load.
        {"Damaged", ""},
    };
}

// A mirror of the signed release that answers its new updater's archive with something else.
struct BadArchive
{
    const char* pszName;
    std::function<std::string(const std::string& strArchive, const fs::path& www)> make;
};

std::vector<BadArchive> BadArchives()
{
    return {
        {"HtmlPage", [](const std::string&, const fs::path&)
         { return std::string("<!DOCTYPE html>\n<html><body><h1>502 Bad Gateway</h1></body></html>\n"); }},
        {"HalfArchive",
         [](const std::string& strArchive, const fs::path&) { return strArchive.substr(0, strArchive.size() / 2); }},
        // A whole archive of that name, but of another program than the release signs.
        {"OtherProgram", [](const std::string&, const fs::path& www)
         { return ReadFile(www / "ExitsAtOnce" / (std::string(kProgram) + ".pack")); }},
    };
}

class SelfUpdateTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_pShared = new Shared;
        Shared& s = *g_pShared;
        const ProgramResult keygen = RunProgram(s.root.Path(), {"-console", "-keygen:" + (s.root / "key").string()});
        ASSERT_EQ(keygen.nStatus, 0) << keygen.strErr;
        s.strPublicKey = Lines(keygen.strOut).at(0);
        s.strOldProgram = ReadFile(VARNHOLT_PROGRAM);
#ifdef VARNHOLT_WINDOW_LIBRARY
        s.strOldLibrary = ReadFile(VARNHOLT_WINDOW_LIBRARY);
#endif
        // The new updater: this build, stripped (small, and still the same program), with the marker after it.
        const fs::path stripped = s.root / "stripped";
        if (RunTool("strip -o '" + stripped.string() + "' '" + std::string(VARNHOLT_PROGRAM) + "'") != 0)
        {
            fs::copy_file(VARNHOLT_PROGRAM, stripped);
        }
        s.strNewProgram = ReadFile(stripped) + kMarker;
        if (!s.strOldLibrary.empty())
        {
            s.strNewLibrary = s.strOldLibrary + kMarker;
        }
        s.client = MakeClient();
        s.oldClient = MakeOldClient(s.client);

        // The releases with a broken updater first: the signed one is the newest, so an install that took one of
        // them still takes it.
        for (const Broken& broken : BrokenUpdaters())
        {
            ClientFileMap release = s.client;
            release[kProgram] = broken.strBytes.empty() ? s.strNewProgram.substr(0, 6000) : broken.strBytes;
            if (!s.strNewLibrary.empty())
            {
                release[kLibrary] = s.strNewLibrary;
            }
            ASSERT_TRUE(PublishClient(s.root / "www" / broken.pszName, release, s.root / "key"));
        }
        ClientFileMap withUpdater = s.client;
        withUpdater[kProgram] = s.strNewProgram;
        if (!s.strNewLibrary.empty())
        {
            withUpdater[kLibrary] = s.strNewLibrary;
        }
        ASSERT_TRUE(PublishClient(s.root / "www/signed", withUpdater, s.root / "key"));
        // Mirrors of that release whose archive of the new updater is not the signed program.
        for (const BadArchive& bad : BadArchives())
        {
            const fs::path mirror = s.root / "www" / bad.pszName;
            fs::copy(s.root / "www/signed", mirror, fs::copy_options::recursive);
            const fs::path archive = mirror / (std::string(kProgram) + ".pack");
            WriteFile(archive, bad.make(ReadFile(archive), s.root / "www"));
        }
        // Without -sign the pack run skips the updater's files.
        for (const auto& [strPath, strBytes] : withUpdater)
        {
            WriteFile(s.root / "www/unsigned" / strPath, strBytes);
        }
        const ProgramResult pack = RunProgram(s.root / "www/unsigned", {"-console", "-pack", "-delete"});
        ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
        s.strPackOut = pack.strOut;
        s.server = std::make_unique<NginxServer>(s.root / "www");
        ASSERT_TRUE(s.server->IsRunning());
    }

    static void TearDownTestSuite()
    {
        delete g_pShared;
        g_pShared = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(g_pShared, nullptr);
    }

    static Shared& S()
    {
        return *g_pShared;
    }
    fs::path Install() const
    {
        return m_pRoot->Path() / "install";
    }
    // A new install folder, the last one gone.
    void FreshRoot()
    {
        m_pRoot = std::make_unique<TempDir>();
    }

    // An install of the old client with the old updater under strName (and the window library beside it), and a
    // release key, or none when bKey is false.
    void MakeInstall(const std::string& strName = kProgram, bool bKey = true)
    {
        m_strName = strName;
        for (const auto& [strPath, strBytes] : S().oldClient)
        {
            WriteFile(Install() / strPath, strBytes);
        }
        WriteFile(Install() / strName, S().strOldProgram);
        fs::permissions(Install() / strName, fs::perms(0755));
        if (!S().strOldLibrary.empty())
        {
            WriteFile(Install() / kLibrary, S().strOldLibrary);
        }
        WriteFile(Install() / "updater.ini", bKey ? "release_key=" + S().strPublicKey + "\n" : "");
    }

    std::vector<std::string> Args(const std::string& strMirror, std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args{"-console", "-mirror:" + g_pShared->server->Host() + "/" + strMirror};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    ProgramResult Run(const std::string& strMirror, const std::vector<std::string>& environment = {},
                      std::vector<std::string> more = {})
    {
        return RunProgram(Install(), Args(strMirror, std::move(more)), Install() / m_strName, environment);
    }

    EHeld Program() const
    {
        return Held(m_strName, S().strOldProgram, S().strNewProgram);
    }
    EHeld Library() const
    {
        return Held(kLibrary, S().strOldLibrary, S().strNewLibrary);
    }
    EHeld Held(const std::string& strName, const std::string& strOld, const std::string& strNew) const
    {
        if (!fs::exists(Install() / strName))
        {
            return EHeld::Missing;
        }
        const std::string strNow = ReadFile(Install() / strName);
        return strNow == strOld ? EHeld::Old : strNow == strNew ? EHeld::New : EHeld::Other;
    }

    // The program in the folder runs (its usage, which touches nothing).
    bool ProgramRuns() const
    {
        const ProgramResult help = RunProgram(Install(), {"-console", "-help"}, Install() / m_strName);
        return help.nStatus == 0 && help.strOut.starts_with("usage:");
    }

    // After a run that should have ended well: the closing line, the new updater's pair in place, the client, and
    // nothing of the swap left.
    void ExpectUpdated(const ProgramResult& run, const std::string& strWhere)
    {
        EXPECT_EQ(run.nStatus, 0) << strWhere << "\n" << run.strOut << run.strErr;
        ASSERT_FALSE(Lines(run.strOut).empty()) << strWhere;
        EXPECT_EQ(Lines(run.strOut).back(), kClosingLine) << strWhere << "\n" << run.strOut;
        EXPECT_EQ(Program(), EHeld::New) << strWhere;
        if (!S().strOldLibrary.empty())
        {
            EXPECT_EQ(Library(), EHeld::New) << strWhere;
        }
        EXPECT_EQ(InstalledClient(Install()), S().client) << strWhere;
        EXPECT_EQ(SwapLeftovers(Install()), std::vector<std::string>{}) << strWhere;
    }

    std::unique_ptr<TempDir> m_pRoot = std::make_unique<TempDir>();
    std::string m_strName = kProgram;
};

TEST_F(SelfUpdateTest, TakesTheNewUpdaterFirstAndTheNewOneRunsTheUpdate)
{
    MakeInstall();
    const ProgramResult run = Run("signed");
    ExpectUpdated(run, "the first start");
    const std::vector<std::string> lines = Lines(run.strOut);
    // The swap comes right after the release is verified, before any game file is looked at; the new program
    // then fetches the update information again and does the rest.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Downloading update information");
    EXPECT_EQ(lines[1], kUpdatingUpdaterLine);
    EXPECT_EQ(lines[2], "Downloading update information");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kUpdatingUpdaterLine), 1);
    // Neither updater file is a client file of the run.
    for (const std::string& strLine : lines)
    {
        EXPECT_EQ(strLine.find(kProgram + std::string(" ")), std::string::npos) << strLine;
        EXPECT_EQ(strLine.find(std::string(": ") + kProgram), std::string::npos) << strLine;
    }

    // The next start finds its updater current.
    const ProgramResult again = Run("signed");
    ExpectUpdated(again, "the next start");
    const std::vector<std::string> againLines = Lines(again.strOut);
    EXPECT_EQ(std::count(againLines.begin(), againLines.end(), kUpdatingUpdaterLine), 0) << again.strOut;
}

TEST_F(SelfUpdateTest, AProgramNamedOtherwiseKeepsItsName)
{
    MakeInstall("Varnholt Patcher");
    const ProgramResult run = Run("signed");
    ExpectUpdated(run, "Varnholt Patcher");
    EXPECT_FALSE(fs::exists(Install() / kProgram)) << "the release's name was used";
    EXPECT_TRUE((fs::status(Install() / "Varnholt Patcher").permissions() & fs::perms::owner_exec) != fs::perms::none);
}

// Where the release is not signed, or the player has no key, the updater is never replaced.
TEST_F(SelfUpdateTest, AnUnsignedUpdaterIsNeverInstalled)
{
    // The pack run without -sign leaves the updater's files out, saying so.
    EXPECT_NE(S().strPackOut.find(std::string("Skipping the updater's own file (published only with -sign): ") +
                                  kProgram + "\n"),
              std::string::npos)
        << S().strPackOut;
    EXPECT_FALSE(fs::exists(S().root / "www/unsigned" / (std::string(kProgram) + ".pack")));

    struct Case
    {
        const char* pszWhere;
        const char* pszMirror;
        bool bKey;
        int nStatus;
    };
    for (const Case& c :
         {Case{"no key, signed mirror", "signed", false, 0}, Case{"no key, unsigned", "unsigned", false, 0},
          Case{"key, unsigned mirror", "unsigned", true, 1}})
    {
        FreshRoot();
        MakeInstall(kProgram, c.bKey);
        const ProgramResult run = Run(c.pszMirror);
        EXPECT_EQ(run.nStatus, c.nStatus) << c.pszWhere << "\n" << run.strOut << run.strErr;
        EXPECT_EQ(Program(), EHeld::Old) << c.pszWhere;
        if (!S().strOldLibrary.empty())
        {
            EXPECT_EQ(Library(), EHeld::Old) << c.pszWhere;
        }
        EXPECT_EQ(run.strOut.find(kUpdatingUpdaterLine), std::string::npos) << c.pszWhere;
        if (c.nStatus == 0)
        {
            EXPECT_EQ(InstalledClient(Install()), S().client) << c.pszWhere;
        }
        EXPECT_EQ(SwapLeftovers(Install()), std::vector<std::string>{}) << c.pszWhere;
    }
}

class BrokenUpdaterTest : public SelfUpdateTest, public ::testing::WithParamInterface<Broken>
{
};

// A new updater that does not start leaves the old one in charge: its file goes back, it says so, and it runs the
// update itself.
TEST_P(BrokenUpdaterTest, LeavesTheOldOneWorking)
{
    MakeInstall();
    const ProgramResult run = Run(GetParam().pszName);
    EXPECT_EQ(run.nStatus, 0) << run.strOut << run.strErr;
    const std::vector<std::string> lines = Lines(run.strOut);
    ASSERT_GE(lines.size(), 3u) << run.strOut;
    EXPECT_EQ(lines[1], kUpdatingUpdaterLine);
    EXPECT_TRUE(lines[2].starts_with("The new updater did not start (") &&
                lines[2].ends_with("); this one goes on with the update"))
        << lines[2];
    EXPECT_EQ(lines.back(), kClosingLine);
    EXPECT_EQ(Program(), EHeld::Old);
    if (!S().strOldLibrary.empty())
    {
        EXPECT_EQ(Library(), EHeld::Old);
    }
    EXPECT_TRUE(ProgramRuns());
    EXPECT_EQ(InstalledClient(Install()), S().client);
    EXPECT_EQ(SwapLeftovers(Install()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenUpdaterTest, ::testing::ValuesIn(BrokenUpdaters()),
                         [](const ::testing::TestParamInfo<Broken>& info) { return std::string(info.param.pszName); });

class BadArchiveTest : public SelfUpdateTest, public ::testing::WithParamInterface<BadArchive>
{
};

// An archive of the new updater that does not make the signed program is never installed nor started: the old one
// says so and runs the update itself, and leaves nothing of it behind.
TEST_P(BadArchiveTest, IsNeverStartedAndTheOldOneGoesOn)
{
    MakeInstall();
    const ProgramResult run = Run(GetParam().pszName);
    EXPECT_EQ(run.nStatus, 0) << run.strOut << run.strErr;
    const std::vector<std::string> lines = Lines(run.strOut);
    ASSERT_GE(lines.size(), 3u) << run.strOut;
    EXPECT_EQ(lines[1], kUpdatingUpdaterLine);
    EXPECT_TRUE(
        lines[2].starts_with(std::string("Not updating the updater: the archive the mirror sent for ") + kProgram))
        << lines[2];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& strLine) { return strLine.starts_with("Not updating the updater"); }),
              1)
        << run.strOut;
    EXPECT_EQ(run.strOut.find("The new updater did not start"), std::string::npos) << run.strOut;
    EXPECT_EQ(lines.back(), kClosingLine);
    EXPECT_EQ(Program(), EHeld::Old);
    if (!S().strOldLibrary.empty())
    {
        EXPECT_EQ(Library(), EHeld::Old);
    }
    EXPECT_TRUE(ProgramRuns());
    EXPECT_EQ(InstalledClient(Install()), S().client);
    EXPECT_EQ(SwapLeftovers(Install()), std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(Install()))
    {
        EXPECT_NE(entry.path().extension(), ".pack") << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadArchiveTest, ::testing::ValuesIn(BadArchives()),
                         [](const ::testing::TestParamInfo<BadArchive>& info)
                         { return std::string(info.param.pszName); });

// The outcomes of the kill matrix, printed once the process's tests have run.
std::map<std::string, int>& Outcomes()
{
    static std::map<std::string, int> outcomes;
    return outcomes;
}

class CPrintOutcomes : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (Outcomes().empty())
        {
            return;
        }
        std::cout << "kill matrix (Linux): " << Outcomes()["kills"] << " kills\n";
        for (const auto& [strOutcome, nCount] : Outcomes())
        {
            if (strOutcome != "kills")
            {
                std::cout << "  " << strOutcome << ": " << nCount << "\n";
            }
        }
    }
};

[[maybe_unused]] ::testing::Environment* const g_pPrintOutcomes =
    ::testing::AddGlobalTestEnvironment(new CPrintOutcomes);

class KillMatrixTest : public SelfUpdateTest
{
protected:
    // After a kill: the processes of the run have ended; the folder holds one updater that runs, old or new, and
    // the window library is the program's own build unless a swap record tells the next start to settle it; the
    // next start ends the job.
    void ExpectOneUpdaterThenHealed(const std::string& strWhere)
    {
        ASSERT_TRUE(WaitUntil([&] { return FolderIsFree(Install()); }, 60000)) << strWhere << ": still locked";
        const EHeld program = Program();
        const EHeld library = Library();
        EXPECT_TRUE(program == EHeld::Old || program == EHeld::New) << strWhere << ": the program is " << Name(program);
        EXPECT_TRUE(ProgramRuns()) << strWhere;
        const bool bRecord = fs::exists(Install() / kSwapRecordName);
        if (!S().strOldLibrary.empty() && !bRecord)
        {
            EXPECT_EQ(library, program) << strWhere << ": the library is " << Name(library) << ", the program "
                                        << Name(program);
        }
        ++Outcomes()["kills"];
        ++Outcomes()[std::string("after the kill: program ") + Name(program) + ", library " +
                     (S().strOldLibrary.empty() ? "none" : Name(library)) + (bRecord ? ", swap record" : "")];
        const ProgramResult next = Run("signed");
        ExpectUpdated(next, strWhere + ", the next start");
        ++Outcomes()[::testing::Test::HasFailure() ? "next start: not healed" : "next start: healed"];
    }
};

// A step of the swap, and whether the old process, seeing the new one end there before it reported in, goes on with
// the run itself (and ends it with the closing line) rather than ending with the killed one's status.
struct KillStep
{
    const char* pszStep;
    bool bOldGoesOn;
};

class KillAtStepTest : public KillMatrixTest, public ::testing::WithParamInterface<KillStep>
{
};

TEST_P(KillAtStepTest, LeavesOneUpdaterAndTheNextStartFinishes)
{
    MakeInstall();
    const KillStep& step = GetParam();
    const ProgramResult killed = Run("signed", {std::string("ZENTORUPDATE_TEST_KILL_AT=") + step.pszStep});
    const std::string strWhere = std::string("killed at ") + step.pszStep;
    if (step.bOldGoesOn)
    {
        EXPECT_EQ(killed.nStatus, 0) << strWhere << "\n" << killed.strOut << killed.strErr;
        EXPECT_NE(killed.strOut.find("The new updater did not start (it ended with exit status 137 before it reported "
                                     "in); this one goes on with the update\n"),
                  std::string::npos)
            << strWhere << "\n"
            << killed.strOut;
    }
    else
    {
        // Killed itself there: the old process, or the new one, whose status the old one ends with.
        EXPECT_EQ(killed.nStatus, 128 + SIGKILL) << strWhere << "\n" << killed.strOut << killed.strErr;
    }
    ExpectOneUpdaterThenHealed(strWhere);
}

INSTANTIATE_TEST_SUITE_P(Steps, KillAtStepTest,
                         ::testing::Values(KillStep{"verified", false}, KillStep{"recorded", false},
                                           KillStep{"started", false}, KillStep{"taking-over", true},
                                           KillStep{"reporting", true}, KillStep{"reported", false},
                                           KillStep{"placed-program", false}, KillStep{"placed", false}),
                         [](const ::testing::TestParamInfo<KillStep>& info)
                         {
                             std::string strName = info.param.pszStep;
                             std::replace(strName.begin(), strName.end(), '-', '_');
                             return strName;
                         });

// The old program killed as it takes over again from a new one that did not start.
TEST_F(KillMatrixTest, KilledAsTheOldOneTakesOverAgainLeavesOneUpdater)
{
    MakeInstall();
    const ProgramResult killed = Run("ExitsAtOnce", {"ZENTORUPDATE_TEST_KILL_AT=abandoning"});
    EXPECT_EQ(killed.nStatus, 128 + SIGKILL) << killed.strOut << killed.strErr;
    EXPECT_EQ(Program(), EHeld::Old);
    ExpectOneUpdaterThenHealed("killed as the old one takes over again");
}

// Killed at random moments of a run whose transfers the bandwidth limit slows: the new updater's archive is fetched
// for about a second and the client's large file for about another.
TEST_F(KillMatrixTest, RandomKillsLeaveOneUpdater)
{
    const char* pszRounds = std::getenv("KILL_ROUNDS");
    const int nRounds = pszRounds != nullptr ? std::max(1, std::atoi(pszRounds)) : 6;
    const char* pszSeed = std::getenv("KILL_SEED");
    std::mt19937 random(pszSeed != nullptr ? static_cast<unsigned>(std::atoi(pszSeed)) : std::random_device{}());
    for (int nRound = 0; nRound < nRounds; ++nRound)
    {
        FreshRoot();
        MakeInstall();
        const int nDelayMs = std::uniform_int_distribution<int>(20, 2500)(random);
        const std::string strWhere =
            "round " + std::to_string(nRound) + ", killed after " + std::to_string(nDelayMs) + " ms";
        {
            CProgram program(Install(), Args("signed", {"-rate:4096"}), Install() / m_strName);
            std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
            // The old process and whatever it started, the new updater among them.
            KillProcessesIn(Install());
            program.Signal(SIGKILL);
            program.Wait();
        }
        ExpectOneUpdaterThenHealed(strWhere);
        if (::testing::Test::HasFailure())
        {
            break;
        }
    }
}

// A start racing the handover finds the folder held throughout: the lock passes from the old process to the new one
// with no moment between, even when the old one is gone before the new one has taken it over.
TEST_F(KillMatrixTest, AThirdStartRacingTheHandoverTouchesNothing)
{
    MakeInstall();
    // The old process ends as soon as the new one is started; the new one waits 1.5 s before it takes the lock over.
    CProgram first(Install(), Args("signed"), Install() / m_strName,
                   {"ZENTORUPDATE_TEST_KILL_AT=started", "ZENTORUPDATE_TEST_PAUSE_AT=taking-over"});
    ASSERT_TRUE(WaitUntil([&] { return !first.IsRunning(); }, 60000));
    int nRefused = 0;
    while (!FolderIsFree(Install()) && nRefused < 200)
    {
        CProgram start(Install(), Args("signed"), Install() / m_strName, {}, m_pRoot->Path() / "racing");
        const ProgramResult racing = start.Wait();
        if (FolderIsFree(Install()) && racing.nStatus == 0)
        {
            break; // the new updater had finished: this start ran on its own
        }
        EXPECT_EQ(racing.nStatus, 1) << racing.strOut << racing.strErr;
        EXPECT_EQ(racing.strOut, "");
        EXPECT_EQ(racing.strErr, std::string(kBusyLine) + "\n");
        ++nRefused;
    }
    EXPECT_GE(nRefused, 2) << "no start raced the handover";
    ASSERT_TRUE(WaitUntil([&] { return FolderIsFree(Install()); }, 60000));
    EXPECT_EQ(Program(), EHeld::New);
    EXPECT_EQ(InstalledClient(Install()), S().client);
    const ProgramResult next = Run("signed");
    ExpectUpdated(next, "after the race");
}

} // namespace
