#include "update/run_index.h"

#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "update/files/program_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kLater = 600 * kSecond; // a moment well after every file of a test was written

// A list the run has proven complete.
std::optional<std::string> Proven()
{
    return std::nullopt;
}

// A run's index in the test's folder with a clock that says what the test sets.
class RunIndexTest : public ::testing::Test
{
protected:
    RunIndexTest() : m_cd(m_temp.Path()) {}

    std::function<int64_t()> Clock()
    {
        return [this] { return m_nNow; };
    }
    // Checks a file against a run's index; m_nReads counts the files it had to read.
    bool Check(CRunIndex& index, const std::string& strPath, uint32_t dwChecksum, bool bCurrentByReading = true)
    {
        return index.CheckFile(strPath, dwChecksum, nullptr,
                               [&]
                               {
                                   ++m_nReads;
                                   return bCurrentByReading;
                               });
    }
    // One run over files: the index read, each file checked, the index written.
    void Run(const PatchList& files, bool bFullVerify = false)
    {
        CRunIndex index(bFullVerify, Clock());
        index.Load();
        for (const auto& [strPath, dwChecksum] : files)
        {
            Check(index, strPath, dwChecksum);
        }
        CRecordingView view;
        ASSERT_FALSE(index.Finish(view, files, Proven));
        StampIndex();
    }
    // The index file's own time stamp, which its entries' change times are compared with, as the moment of the
    // test's clock: the index was written when the test says it was.
    void StampIndex()
    {
        const timespec times[2] = {{m_nNow / kSecond, m_nNow % kSecond}, {m_nNow / kSecond, m_nNow % kSecond}};
        if (fs::exists(kInstallIndexFileName))
        {
            ASSERT_EQ(::utimensat(AT_FDCWD, kInstallIndexFileName, times, 0), 0);
        }
    }
    int64_t FileTimeNs(const fs::path& path) { return StatForIndex(path)->nChangedNs; }

    TempDir m_temp;
    ScopedCurrentDir m_cd;
    int64_t m_nNow = IndexClockNs() + kLater;
    int m_nReads = 0;
};

} // namespace

TEST_F(RunIndexTest, AFileRecordedByReadingIsTrustedByTheNextRunUntilItChanges)
{
    WriteFile("data/a.bin", "alpha");
    WriteFile("b.bin", "beta");
    const PatchList files = {{"data\\a.bin", 1}, {"b.bin", 2}};
    Run(files);
    EXPECT_EQ(m_nReads, 2);
    ASSERT_TRUE(fs::exists(kInstallIndexFileName));

    m_nReads = 0;
    {
        CRunIndex index(false, Clock());
        ASSERT_EQ(index.Load(), EIndexLoad::Loaded);
        EXPECT_TRUE(Check(index, "data\\a.bin", 1, false)); // trusted: readFile would have said stale
        EXPECT_TRUE(Check(index, "DATA\\A.BIN", 1, false)); // the same file in another letter case
        EXPECT_FALSE(Check(index, "b.bin", 3, false));      // the manifest lists another checksum now
        EXPECT_EQ(m_nReads, 1);
    }
    // A full verify reads every file, whatever the index says.
    m_nReads = 0;
    {
        CRunIndex index(true, Clock());
        ASSERT_EQ(index.Load(), EIndexLoad::Loaded);
        EXPECT_FALSE(Check(index, "data\\a.bin", 1, false));
        EXPECT_EQ(m_nReads, 1);
    }
    // Rewritten with the same size: its times tell.
    WriteFile("data/a.bin", "ALPHA");
    m_nReads = 0;
    {
        CRunIndex index(false, Clock());
        index.Load();
        EXPECT_FALSE(Check(index, "data\\a.bin", 1, false));
        EXPECT_EQ(m_nReads, 1);
    }
}

// An entry recorded in the same clock tick as its file's last change is read again, and once it is recorded
// clearly later, trusted: the index does not stay racy.
TEST_F(RunIndexTest, ARacyEntryIsReadAgainAndRecordedAfresh)
{
    WriteFile("a.bin", "alpha");
    const PatchList files = {{"a.bin", 1}};
    m_nNow = FileTimeNs("a.bin"); // the entry is recorded in the very tick the file was written
    Run(files);
    m_nNow += kLater;
    m_nReads = 0;
    Run(files);
    EXPECT_EQ(m_nReads, 1);
    const std::string strRewritten = ReadFile(kInstallIndexFileName);
    m_nReads = 0;
    Run(files);
    EXPECT_EQ(m_nReads, 0);
    // Nothing changed: the index stays byte for byte as it was.
    EXPECT_EQ(ReadFile(kInstallIndexFileName), strRewritten);
}

TEST_F(RunIndexTest, ADamagedIndexOrOneOfAnotherFolderIsNotUsed)
{
    WriteFile("a.bin", "alpha");
    const PatchList files = {{"a.bin", 1}};
    Run(files);
    std::string strIndex = ReadFile(kInstallIndexFileName);
    strIndex[strIndex.size() / 2] ^= 1;
    WriteFile(kInstallIndexFileName, strIndex);
    m_nReads = 0;
    {
        CRunIndex index(false, Clock());
        EXPECT_EQ(index.Load(), EIndexLoad::Damaged);
        Check(index, "a.bin", 1);
    }
    EXPECT_EQ(m_nReads, 1);

    // The same files seen from a copy of the folder (another folder identity).
    Run(files);
    fs::copy(m_temp.Path(), m_temp / "../copy", fs::copy_options::recursive);
    {
        ScopedCurrentDir cd(m_temp / "../copy");
        CRunIndex index(false, Clock());
        EXPECT_EQ(index.Load(), EIndexLoad::OtherFolder);
    }
    fs::remove_all(m_temp / "../copy");
}

// A file the run puts in place is recorded from its stat after the rename, as installed by the program.
TEST_F(RunIndexTest, FilesPutInPlaceAreRecordedFromTheirStatOnceTheBatchIsInPlace)
{
    CRunIndex index(false, Clock());
    index.Load();
    index.NoteInstalling("new\\deep\\x.bin");
    index.NoteUnpacked("new\\deep\\x.bin", 0x77, nullptr, 2);
    EXPECT_TRUE(index.Recorded().empty());
    WriteFile("new/deep/x.bin", "xx");
    index.RecordPutInPlace();
    const std::vector<CIndexEntry> recorded = index.Recorded();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].strPath, "new\\deep\\x.bin");
    EXPECT_EQ(recorded[0].stat, *StatForIndex("new/deep/x.bin"));
    EXPECT_EQ(recorded[0].dwChecksum, 0x77u);
    EXPECT_EQ(recorded[0].nRecordedNs, m_nNow);
    EXPECT_TRUE(recorded[0].bInstalled);
    CRecordingView view;
    ASSERT_FALSE(index.Finish(view, {{"new\\deep\\x.bin", 0x77}}, Proven));
    const std::string strIndex = ReadFile(kInstallIndexFileName);
    EXPECT_NE(strIndex.find(" new\n"), std::string::npos) << strIndex;
    EXPECT_NE(strIndex.find(" new\\deep\n"), std::string::npos) << strIndex;
}

// A file a release drops goes only when the program installed it and nobody changed it since; its folders go
// with it when the program made them and they are left empty.
TEST_F(RunIndexTest, DroppedFilesAreRemovedOnlyWhenInstalledByTheProgramAndUnchanged)
{
    fs::create_directory("players");
    {
        CRunIndex index(false, Clock());
        index.Load();
        for (const char* pszPath : {"gone\\sub\\ours.bin", "changed.bin", "players\\ours.bin", "kept.bin"})
        {
            index.NoteInstalling(pszPath);
            std::string strNative = pszPath;
            std::replace(strNative.begin(), strNative.end(), '\\', '/');
            WriteFile(strNative, "");
            index.NoteUnpacked(pszPath, 0, nullptr, 0);
        }
        index.RecordPutInPlace();
        CRecordingView view;
        ASSERT_FALSE(index.Finish(view, {}, Proven));
        StampIndex();
    }
    ASSERT_TRUE(fs::exists("gone/sub/ours.bin"));
    WriteFile("changed.bin", "the player's");
    WriteFile("players/mine.txt", "the player's own");
    m_nNow += kLater;
    CRunIndex index(false, Clock());
    ASSERT_EQ(index.Load(), EIndexLoad::Loaded);
    CRecordingView view;
    const PatchList next = {{"KEPT.BIN", 0}};
    Check(index, "KEPT.BIN", 0);
    ASSERT_FALSE(index.Finish(view, next, Proven));
    EXPECT_EQ(view.Statuses(),
              (std::vector<std::string>{"Removing: gone\\sub\\ours.bin", "Removing: players\\ours.bin"}));
    EXPECT_FALSE(fs::exists("gone"));
    EXPECT_EQ(ReadFile("changed.bin"), "the player's");
    EXPECT_EQ(ReadFile("players/mine.txt"), "the player's own");
    EXPECT_TRUE(fs::exists("kept.bin"));
    EXPECT_TRUE(fs::exists("players"));
}

namespace
{

// A file as a run puts it in place: its bytes, and its archive's modification time, long ago.
void PutInPlace(const std::string& strNative, const std::string& strData)
{
    WriteFile(strNative, strData);
    const timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, strNative.c_str(), times, 0), 0);
}

} // namespace

// The files a run has just put in place, in the very clock tick its index is written in, are not read again by the
// next start: the index's own stamp is later than each of their change times.
TEST_F(RunIndexTest, FilesJustPutInPlaceAreTrustedByTheNextStart)
{
    PatchList files;
    {
        CRunIndex index(false, Clock());
        index.Load();
        for (int i = 0; i < 50; ++i)
        {
            const std::string strPath = "d\\f" + std::to_string(i) + ".bin";
            files.emplace(strPath, static_cast<uint32_t>(i));
            index.NoteInstalling(strPath);
            PutInPlace("d/f" + std::to_string(i) + ".bin", "data " + std::to_string(i));
            index.NoteUnpacked(strPath, static_cast<uint32_t>(i), nullptr, 0);
        }
        index.RecordPutInPlace();
        CRecordingView view;
        ASSERT_FALSE(index.Finish(view, files, Proven));
    }
    m_nNow += kLater;
    CRunIndex index(false, Clock());
    ASSERT_EQ(index.Load(), EIndexLoad::Loaded);
    for (const auto& [strPath, dwChecksum] : files)
    {
        EXPECT_TRUE(Check(index, strPath, dwChecksum, false)) << strPath;
    }
    EXPECT_EQ(m_nReads, 0);
}

// A file changed right after the index was written, in the same clock tick and with its size and modification time
// kept, is still read again: its change time is not older than the index's stamp.
TEST_F(RunIndexTest, AFileChangedRightAfterTheIndexWasWrittenIsReadAgain)
{
    const PatchList files = {{"a.bin", 1}, {"b.bin", 2}};
    {
        CRunIndex index(false, Clock());
        index.Load();
        for (const auto& [strPath, dwChecksum] : files)
        {
            index.NoteInstalling(strPath);
            PutInPlace(strPath, "same");
            index.NoteUnpacked(strPath, dwChecksum, nullptr, 4);
        }
        index.RecordPutInPlace();
        CRecordingView view;
        ASSERT_FALSE(index.Finish(view, files, Proven));
    }
    const CIndexStat before = *StatForIndex("a.bin");
    PutInPlace("a.bin", "SAME");
    const CIndexStat after = *StatForIndex("a.bin");
    // Only the change time can tell: size, modification time and identity are as recorded.
    ASSERT_EQ(after.nSize, before.nSize);
    ASSERT_EQ(after.nModifiedNs, before.nModifiedNs);
    ASSERT_EQ(after.nInode, before.nInode);
    m_nNow += kLater;
    CRunIndex index(false, Clock());
    ASSERT_EQ(index.Load(), EIndexLoad::Loaded);
    EXPECT_FALSE(Check(index, "a.bin", 1, false));
    EXPECT_EQ(m_nReads, 1);
    EXPECT_TRUE(Check(index, "b.bin", 2, false));
    EXPECT_EQ(m_nReads, 1);
}
