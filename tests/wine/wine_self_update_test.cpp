// The Windows program replaces itself with the new one a release signed on Linux carries, through wine: the new
// updater is the same build (stripped, as published) with a marker appended, which a PE program ignores. A running
// program's file can be renamed but not replaced on Windows (and under wine): the console run, whose first process
// waits for the new one and ends with its status, renames its file aside; the kill matrix kills the run at every
// step of the swap and at random moments of a rate-limited run, and one more start follows each kill.

#include "update/files/updater_files.h"
#include "update/run/worker.h"
#include "update/self_update.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tools.h"
#include "wine/wine_test.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace
{

const std::string kMarker = "\nzentorupdate test marker: the new updater\n";
// Each case runs this many times under wine, on a fresh install each time: a crash that comes now and then fails it.
constexpr int kRuns = 2;
constexpr const char* kProgram = kWindowsUpdaterName;
// This test runs on Linux; the names are the Windows program's.
constexpr const char* kNew = kWindowsNewProgramName;
constexpr const char* kAside = kWindowsOldProgramName;

ClientFileMap MakeClient()
{
    ClientFileMap client;
    client["Kelvorn.ini"] = "[game]\nversion=2\n";
    client["system/kelvorn.exe"] = RandomBytes(200000, 31);
    client["data/big.bin"] = RandomBytes(2 << 20, 32);
    for (int i = 0; i < 10; ++i)
    {
        client["small/f" + std::to_string(i) + ".txt"] = "small file " + std::to_string(i) + ", version 2\n";
    }
    return client;
}

ClientFileMap Installed(const fs::path& install)
{
    ClientFileMap files = ClientFiles(install);
    for (auto it = files.begin(); it != files.end();)
    {
        const std::string& strPath = it->first;
        const bool bOwn = strPath == kProgram || strPath == "Varnholt Patcher.exe" || strPath == "updater.ini" ||
                          strPath.starts_with(".zentorupdate") || strPath.ends_with(".pack") ||
                          strPath.ends_with(".tmp");
        it = bOwn ? files.erase(it) : std::next(it);
    }
    return files;
}

std::vector<std::string> SwapLeftovers(const fs::path& install)
{
    std::vector<std::string> names;
    for (const char* pszName : {kSwapRecordName, kNew, kAside})
    {
        if (fs::exists(install / pszName))
        {
            names.push_back(pszName);
        }
    }
    return names;
}

// The Windows lock is a file that goes with its last holder.
bool FolderIsFree(const fs::path& install)
{
    return !fs::exists(install / ".zentorupdate.lock");
}

struct Shared
{
    TempDir root;
    std::string strPublicKey;
    std::string strOld;
    std::string strNew;
    ClientFileMap client;
    std::unique_ptr<NginxServer> server;
};

Shared* g_pShared = nullptr;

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
        std::cout << "kill matrix (wine): " << Outcomes()["kills"] << " kills\n";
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

class WineSelfUpdateTest : public CWineTest
{
protected:
    static void SetUpTestSuite()
    {
        if (!CWineSession::Get().SkipReason().empty())
        {
            return;
        }
        g_pShared = new Shared;
        Shared& s = *g_pShared;
        const ProgramResult keygen = RunProgram(s.root.Path(), {"-console", "-keygen:" + (s.root / "key").string()});
        ASSERT_EQ(keygen.nStatus, 0) << keygen.strErr;
        s.strPublicKey = Lines(keygen.strOut).at(0);
        // What ships is stripped: the old updater and the new one (the same program, marked) alike.
        const fs::path stripped = s.root / "stripped.exe";
        ASSERT_EQ(RunTool("x86_64-w64-mingw32-strip -o '" + stripped.string() + "' '" +
                          CWineSession::Get().Program().string() + "'"),
                  0);
        s.strOld = ReadFile(stripped);
        s.strNew = s.strOld + kMarker;
        s.client = MakeClient();
        const fs::path helpers = CWineSession::Get().HoldFile().parent_path();
        const std::pair<const char*, std::string> broken[] = {
            {"ExitsAtOnce", ReadFile(helpers / "exits_at_once.exe")},
            {"Damaged", s.strNew.substr(0, 6000)},
            // The Linux program where the Windows one should be.
            {"WrongPlatform", ReadFile(VARNHOLT_PROGRAM)},
        };
        for (const auto& [pszName, strBytes] : broken)
        {
            ASSERT_FALSE(strBytes.empty()) << pszName;
            ClientFileMap release = s.client;
            release[kProgram] = strBytes;
            ASSERT_TRUE(PublishClient(s.root / "www" / pszName, release, s.root / "key"));
        }
        ClientFileMap release = s.client;
        release[kProgram] = s.strNew;
        ASSERT_TRUE(PublishClient(s.root / "www/signed", release, s.root / "key"));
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
        CWineTest::SetUp();
        if (!IsSkipped())
        {
            ASSERT_NE(g_pShared, nullptr);
        }
    }

    static Shared& S() { return *g_pShared; }
    fs::path Install() const { return m_pRoot->Path() / "install"; }
    void FreshRoot() { m_pRoot = std::make_unique<TempDir>(); }

    void MakeInstall(const std::string& strName = kProgram)
    {
        m_strName = strName;
        ClientFileMap old = S().client;
        old["Kelvorn.ini"] = "[game]\nversion=1\n";
        old["data/big.bin"] = RandomBytes(2 << 20, 33);
        old.erase("small/f3.txt");
        for (const auto& [strPath, strBytes] : old)
        {
            WriteFile(Install() / strPath, strBytes);
        }
        WriteFile(Install() / strName, S().strOld);
        WriteFile(Install() / "updater.ini", "release_key=" + S().strPublicKey + "\n");
    }

    std::vector<std::string> Args(const std::string& strMirror, std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args{"-console", "-mirror:" + S().server->Host() + "/" + strMirror};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The program in the install folder through wine, with the test variables of environment.
    std::unique_ptr<CProgram> Start(const std::string& strMirror, const std::vector<std::string>& environment = {},
                                    std::vector<std::string> more = {}, const fs::path& output = {})
    {
        return Wine().Start(Install(), Args(strMirror, std::move(more)), Install() / m_strName, environment, output);
    }
    ProgramResult Run(const std::string& strMirror, const std::vector<std::string>& environment = {})
    {
        const std::unique_ptr<CProgram> program = Start(strMirror, environment);
        if (!WaitUntil([&] { return !program->IsRunning(); }, 120000))
        {
            KillProcessesIn(Install());
        }
        ProgramResult result = program->Wait();
        result.strOut = WithUnixLineEnds(result.strOut);
        result.strErr = WithUnixLineEnds(result.strErr);
        return result;
    }

    const char* Program() const
    {
        if (!fs::exists(Install() / m_strName))
        {
            return "missing";
        }
        const std::string strNow = ReadFile(Install() / m_strName);
        return strNow == S().strOld ? "old" : strNow == S().strNew ? "new" : "other";
    }

    bool ProgramRuns() const
    {
        const std::unique_ptr<CProgram> help =
            Wine().Start(Install(), {"-console", "-help"}, Install() / m_strName, {}, m_pRoot->Path() / "help");
        const ProgramResult result = help->Wait();
        return result.nStatus == 0 && result.strOut.starts_with("usage:");
    }

    void ExpectUpdated(const ProgramResult& run, const std::string& strWhere)
    {
        ExpectNoCrash(run);
        EXPECT_EQ(run.nStatus, 0) << strWhere << "\n" << run.strOut << run.strErr;
        ASSERT_FALSE(Lines(run.strOut).empty()) << strWhere;
        EXPECT_EQ(Lines(run.strOut).back(), kClosingLine) << strWhere << "\n" << run.strOut;
        EXPECT_STREQ(Program(), "new") << strWhere;
        EXPECT_EQ(Installed(Install()), S().client) << strWhere;
        // The old program's file renamed aside goes at a later start, once no process runs from it.
        std::vector<std::string> left = SwapLeftovers(Install());
        left.erase(std::remove(left.begin(), left.end(), kAside), left.end());
        EXPECT_EQ(left, std::vector<std::string>{}) << strWhere;
    }

    // After a kill: the run's processes gone, one updater in the folder under the program's name that runs, old
    // or new; then the next start ends the job.
    void ExpectOneUpdaterThenHealed(const std::string& strWhere)
    {
        KillProcessesIn(Install());
        ASSERT_TRUE(WaitUntil([&] { return FolderIsFree(Install()); }, 60000)) << strWhere << ": still locked";
        const std::string strProgram = Program();
        const bool bRecord = fs::exists(Install() / kSwapRecordName);
        ++Outcomes()["kills"];
        ++Outcomes()["after the kill: program " + strProgram + (bRecord ? ", swap record" : "")];
        EXPECT_TRUE(strProgram == "old" || strProgram == "new") << strWhere << ": the program is " << strProgram;
        if (strProgram != "old" && strProgram != "new")
        {
            return;
        }
        EXPECT_TRUE(ProgramRuns()) << strWhere;
        const ProgramResult next = Run("signed");
        ExpectUpdated(next, strWhere + ", the next start");
        ++Outcomes()[::testing::Test::HasFailure() ? "next start: not healed" : "next start: healed"];
    }

    std::unique_ptr<TempDir> m_pRoot = std::make_unique<TempDir>();
    std::string m_strName = kProgram;
};

TEST_F(WineSelfUpdateTest, TakesTheNewUpdaterFirstAndKeepsTheProgramsName)
{
    for (int nRun = 0; nRun < kRuns; ++nRun)
    {
        for (const std::string strName : {kProgram, "Varnholt Patcher.exe"})
        {
            FreshRoot();
            MakeInstall(strName);
            const ProgramResult run = Run("signed");
            ExpectUpdated(run, strName);
            const std::vector<std::string> lines = Lines(run.strOut);
            ASSERT_GE(lines.size(), 3u) << run.strOut;
            EXPECT_EQ(lines[0], "Downloading update information");
            EXPECT_EQ(lines[1], kUpdatingUpdaterLine);
            EXPECT_EQ(lines[2], "Downloading update information");
            if (strName != kProgram)
            {
                EXPECT_FALSE(fs::exists(Install() / kProgram)) << "the release's name was used";
            }
            // The next start finds its updater current, and removes the aside file.
            const ProgramResult again = Run("signed");
            ExpectUpdated(again, strName + ", the next start");
            EXPECT_EQ(again.strOut.find(kUpdatingUpdaterLine), std::string::npos) << again.strOut;
            EXPECT_EQ(SwapLeftovers(Install()), std::vector<std::string>{}) << strName;
        }
    }
}

class WineBrokenUpdaterTest : public WineSelfUpdateTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(WineBrokenUpdaterTest, LeavesTheOldOneWorking)
{
    for (int nRun = 0; nRun < kRuns && !::testing::Test::HasFailure(); ++nRun)
    {
        FreshRoot();
        MakeInstall();
        const ProgramResult run = Run(GetParam());
        ExpectNoCrash(run);
        EXPECT_EQ(run.nStatus, 0) << run.strOut << run.strErr;
        const std::vector<std::string> lines = Lines(run.strOut);
        ASSERT_GE(lines.size(), 3u) << run.strOut;
        EXPECT_EQ(lines[1], kUpdatingUpdaterLine);
        EXPECT_TRUE(lines[2].starts_with("The new updater did not start (") &&
                    lines[2].ends_with("); this one goes on with the update"))
            << lines[2];
        EXPECT_EQ(lines.back(), kClosingLine);
        EXPECT_STREQ(Program(), "old");
        EXPECT_TRUE(ProgramRuns());
        EXPECT_EQ(Installed(Install()), S().client);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WineBrokenUpdaterTest, ::testing::Values("ExitsAtOnce", "Damaged", "WrongPlatform"));

struct WineKillStep
{
    const char* pszStep;
    bool bOldGoesOn; // the new process ended before it reported in: the old one goes on and ends the run well
};

class WineKillAtStepTest : public WineSelfUpdateTest, public ::testing::WithParamInterface<WineKillStep>
{
protected:
    void KillAtStep();
};

TEST_P(WineKillAtStepTest, LeavesOneUpdaterAndTheNextStartFinishes)
{
    for (int nRun = 0; nRun < kRuns && !::testing::Test::HasFailure(); ++nRun)
    {
        FreshRoot();
        KillAtStep();
    }
}

void WineKillAtStepTest::KillAtStep()
{
    MakeInstall();
    const std::string strWhere = std::string("killed at ") + GetParam().pszStep;
    const ProgramResult killed = Run("signed", {std::string("ZENTORUPDATE_TEST_KILL_AT=") + GetParam().pszStep});
    ExpectNoCrash(killed);
    EXPECT_EQ(killed.nStatus, GetParam().bOldGoesOn ? 0 : 137) << strWhere << "\n" << killed.strOut << killed.strErr;
    if (std::string_view(GetParam().pszStep) == "aside")
    {
        // The one moment without the program's name: in the console the old process waits for the new one, so its
        // file can only be renamed aside, and the new one is moved in right after. Killed between the two, both
        // programs lie whole beside the record; once any updater runs in the folder again (here the old one, put
        // back by hand as a player would), the start settles it.
        KillProcessesIn(Install());
        ASSERT_TRUE(WaitUntil([&] { return FolderIsFree(Install()); }, 60000));
        EXPECT_STREQ(Program(), "missing");
        EXPECT_TRUE(ReadFile(Install() / kAside) == S().strOld) << "the old program lies aside whole";
        EXPECT_TRUE(ReadFile(Install() / kNew) == S().strNew) << "the new program waits whole";
        EXPECT_TRUE(fs::exists(Install() / kSwapRecordName));
        ++Outcomes()["kills"];
        ++Outcomes()["after the kill: program only under the aside name, swap record (console, between the renames)"];
        fs::copy_file(Install() / kAside, Install() / m_strName);
        const ProgramResult next = Run("signed");
        ExpectUpdated(next, strWhere + ", a start of the old program put back");
        ++Outcomes()[::testing::Test::HasFailure() ? "next start: not healed" : "next start: healed"];
        return;
    }
    ExpectOneUpdaterThenHealed(strWhere);
}

INSTANTIATE_TEST_SUITE_P(Steps, WineKillAtStepTest,
                         ::testing::Values(WineKillStep{"verified", false}, WineKillStep{"recorded", false},
                                           WineKillStep{"started", false}, WineKillStep{"taking-over", true},
                                           WineKillStep{"reporting", true}, WineKillStep{"reported", false},
                                           WineKillStep{"aside", false}, WineKillStep{"placed-program", false},
                                           WineKillStep{"placed", false}),
                         [](const ::testing::TestParamInfo<WineKillStep>& info)
                         {
                             std::string strName = info.param.pszStep;
                             std::replace(strName.begin(), strName.end(), '-', '_');
                             return strName;
                         });

TEST_F(WineSelfUpdateTest, RandomKillsLeaveOneUpdater)
{
    const char* pszRounds = std::getenv("KILL_ROUNDS");
    const int nRounds = pszRounds != nullptr ? std::max(1, std::atoi(pszRounds)) : 4;
    const char* pszSeed = std::getenv("KILL_SEED");
    std::mt19937 random(pszSeed != nullptr ? static_cast<unsigned>(std::atoi(pszSeed)) : std::random_device{}());
    for (int nRound = 0; nRound < nRounds && !::testing::Test::HasFailure(); ++nRound)
    {
        FreshRoot();
        MakeInstall();
        const int nDelayMs = std::uniform_int_distribution<int>(50, 3000)(random);
        {
            const std::unique_ptr<CProgram> run = Start("signed", {}, {"-rate:2048"});
            std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
            KillProcessesIn(Install());
            run->Signal(SIGKILL);
            run->Wait();
        }
        ExpectOneUpdaterThenHealed("round " + std::to_string(nRound) + ", killed after " + std::to_string(nDelayMs) +
                                   " ms");
    }
}

// The lock passes by the inherited handle of the lock file: a start racing the handover, with the old process gone
// and the new one not yet taken over, finds the folder held.
TEST_F(WineSelfUpdateTest, AThirdStartRacingTheHandoverTouchesNothing)
{
    MakeInstall();
    const std::unique_ptr<CProgram> first =
        Start("signed", {"ZENTORUPDATE_TEST_KILL_AT=started", "ZENTORUPDATE_TEST_PAUSE_AT=taking-over"});
    ASSERT_TRUE(WaitUntil([&] { return !first->IsRunning(); }, 60000));
    int nRefused = 0;
    while (!FolderIsFree(Install()) && nRefused < 50)
    {
        const std::unique_ptr<CProgram> racing = Start("signed", {}, {}, m_pRoot->Path() / "racing");
        ProgramResult result = racing->Wait();
        if (result.nStatus == 0)
        {
            break; // the new updater had finished: this start ran on its own
        }
        EXPECT_EQ(result.nStatus, 1) << result.strOut << result.strErr;
        EXPECT_EQ(WithUnixLineEnds(result.strErr), "The updater is already running in this folder.\n");
        ++nRefused;
    }
    EXPECT_GE(nRefused, 1) << "no start raced the handover";
    ASSERT_TRUE(WaitUntil([&] { return FolderIsFree(Install()); }, 60000));
    EXPECT_STREQ(Program(), "new");
    EXPECT_EQ(Installed(Install()), S().client);
}

} // namespace
