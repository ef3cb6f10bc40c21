// Progress of the archive layer: which callbacks come, in which order, with which totals and steps.

#include "update/zip/pack_archive.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Records every call as one line of text.
class CRecordingCallback : public CArchiveCallback
{
public:
    // Both numbers come from the base class. The expected lists start with "progress 65536 done
    // 65536", so the archive has to advance m_nWorkDone before it makes this call. Returning true
    // lets the action go on.
    bool OnProgress(int nChunk) override
    {
        m_events.push_back("progress " + std::to_string(nChunk) + " done " + std::to_string(m_nWorkDone) + " of " +
                           std::to_string(m_nTotalWork));
        return true;
    }
    void BeginAction(const std::string& strNameInArchive, const std::string& strExternalPath) override
    {
        // The base version runs first, so the recorded line shows m_nActionKind as the base leaves
        // it for this action.
        CArchiveCallback::BeginAction(strNameInArchive, strExternalPath);
        m_events.push_back("begin " + std::to_string(m_nActionKind) + " " + strNameInArchive + " " + strExternalPath);
    }
    void SetTotalWork(uint64_t nTotal) override
    {
        CArchiveCallback::SetTotalWork(nTotal);
        m_events.push_back("total " + std::to_string(nTotal));
    }
    // Records the end without calling the base version, unlike the two overrides above.
    void EndAction() override { m_events.push_back("end"); }

    // Events in order of arrival. A test clears the list between steps so that each comparison
    // covers one action.
    std::vector<std::string> m_events;
};

using Events = std::vector<std::string>;

// Byte counts drive the progress of an addition, while the directory written by Close is counted
// in entries. The number after "begin" is the action kind: 1 for these additions, 128 for closing.
TEST(PackProgressTest, AddingAndClosingReportChunksAndHeaders)
{
    TempDir dir;
    WriteFile(dir / "big.bin", RandomBytes(200 * 1024, 1));
    WriteFile(dir / "empty.txt", "");
    const std::string strBig = (dir / "big.bin").string();
    const std::string strEmpty = (dir / "empty.txt").string();
    const std::string strArchive = (dir / "x.pack").string();

    CRecordingCallback callback;
    CZipFile file;
    ASSERT_TRUE(file.Open(strArchive, CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
    CPackArchive pack;
    pack.CreateOnFile(file);
    pack.SetProgressCallback(&callback, CArchiveCallback::cbAll);
    // The last argument is the buffer size and sets the step. 200 * 1024 is 204800 bytes, which
    // makes three full chunks of 65536 (196608 in all) and a last one of 8192.
    ASSERT_TRUE(pack.AddFile(strBig, "system\\big.bin", -1, 7, 65536));
    EXPECT_EQ(callback.m_events, (Events{
                                     "begin 1 system\\big.bin " + strBig,
                                     "total 204800",
                                     "progress 65536 done 65536 of 204800",
                                     "progress 65536 done 131072 of 204800",
                                     "progress 65536 done 196608 of 204800",
                                     "progress 8192 done 204800 of 204800",
                                     "end",
                                 }));
    callback.m_events.clear();
    // An empty source has nothing to read, so no progress call comes, but the begin and end calls
    // still frame the action.
    ASSERT_TRUE(pack.AddFile(strEmpty, "empty.txt", -1, 7, 65536));
    EXPECT_EQ(callback.m_events, (Events{"begin 1 empty.txt " + strEmpty, "total 0", "end"}));
    callback.m_events.clear();
    pack.Close();
    // Closing has no entry name, which leaves two spaces after 128. The total of 2 is the number
    // of entries, and the empty file counts like the big one.
    EXPECT_EQ(callback.m_events, (Events{"begin 128  " + strArchive, "total 2", "progress 1 done 1 of 2",
                                         "progress 1 done 2 of 2", "end"}));
}

// Totals are kept per action: the addition has 0 bytes to report, yet closing still has one
// directory header to write.
TEST(PackProgressTest, EmptySourceAloneEndsAtOneOfOne)
{
    TempDir dir;
    WriteFile(dir / "empty.txt", "");
    CRecordingCallback callback;
    CZipFile file;
    ASSERT_TRUE(file.Open((dir / "x.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
    CPackArchive pack;
    pack.CreateOnFile(file);
    pack.SetProgressCallback(&callback, CArchiveCallback::cbAll);
    ASSERT_TRUE(pack.AddFile((dir / "empty.txt").string(), "empty.txt", -1, 7, 65536));
    pack.Close();
    const Events expected{"begin 1 empty.txt " + (dir / "empty.txt").string(),
                          "total 0",
                          "end",
                          "begin 128  " + (dir / "x.pack").string(),
                          "total 1",
                          "progress 1 done 1 of 1",
                          "end"};
    EXPECT_EQ(callback.m_events, expected);
}

// The directory is reported after the first header, then every 256 headers, then the rest.
TEST(PackProgressTest, ClosingManyEntriesReportsInSteps)
{
    TempDir dir;
    WriteFile(dir / "a.txt", "a");
    struct Case
    {
        int nEntries;
        std::vector<uint64_t> steps;
    };
    // The steps of each row add up to its entry count. For 600 entries, 1 + 256 + 256 is 513,
    // which leaves 87. With 257 the last full step ends exactly on the total, so no step of 0
    // follows, and an empty archive has no steps.
    const Case cases[] = {{0, {}}, {2, {1, 1}}, {256, {1, 255}}, {257, {1, 256}}, {600, {1, 256, 256, 87}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.nEntries);
        CZipFile file;
        // Every case reuses the same path; modeCreate drops what the previous round left there.
        ASSERT_TRUE(file.Open((dir / "x.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
        CPackArchive pack;
        pack.CreateOnFile(file);
        for (int i = 0; i < c.nEntries; ++i)
        {
            ASSERT_TRUE(pack.AddFile((dir / "a.txt").string(), "a" + std::to_string(i) + ".txt", -1, 7, 65536));
        }
        CRecordingCallback callback;
        // Registered after the additions, and for saving alone, so the list starts with the events
        // of Close.
        pack.SetProgressCallback(&callback, CArchiveCallback::cbSave);
        pack.Close();
        Events expected{"begin 128  " + (dir / "x.pack").string(), "total " + std::to_string(c.nEntries)};
        // Running sum of the steps, matching the "done" value the recorder prints after each one.
        uint64_t nDone = 0;
        for (uint64_t nStep : c.steps)
        {
            nDone += nStep;
            expected.push_back("progress " + std::to_string(nStep) + " done " + std::to_string(nDone) + " of " +
                               std::to_string(c.nEntries));
        }
        expected.push_back("end");
        EXPECT_EQ(callback.m_events, expected);
        CPackArchive reader;
        // Reads the archive back by path to show that reporting in steps lost no header. No
        // file.Close() comes first, so Close on the archive must already have written everything
        // out.
        reader.OpenForReading((dir / "x.pack").string());
        EXPECT_EQ(reader.GetEntryCount(), c.nEntries);
    }
}

TEST(PackProgressTest, ExtractingReportsChunksWrittenAndDirectoriesWithoutSteps)
{
    TempDir dir;
    WriteFile(dir / "content" / "folder" / "big.bin", RandomBytes(150000, 2));
    // Zipping from inside content keeps names relative to it. The recursive run stores the folder
    // itself before its file, which gives the indexes 0 and 1 used below.
    ASSERT_EQ(std::system(("cd " + (dir / "content").string() + " && zip -q -r ../a.zip folder").c_str()), 0);
    CRecordingCallback callback;
    TempDir install;
    // Extraction goes to ".\\", so the current directory decides where files land. Declared after
    // install, this object is destroyed before it.
    ScopedCurrentDir cwd(install.Path());
    CPackArchive pack;
    pack.OpenForReading((dir / "a.zip").string());
    pack.SetProgressCallback(&callback, CArchiveCallback::cbAll);
    ASSERT_EQ(pack.GetEntryCount(), 2);
    // zip stores "folder/"; the reader hands the name back with a backslash, and the trailing
    // separator marks a directory.
    ASSERT_EQ(pack.GetEntryName(0), "folder\\");
    EXPECT_TRUE(pack.ExtractEntry(0, ".\\", true, nullptr, 65536));
    // 150000 bytes make two chunks of 65536 (131072) and a rest of 18928. The count is of bytes
    // written out, not of compressed bytes read.
    EXPECT_TRUE(pack.ExtractEntry(1, ".\\", true, nullptr, 65536));
    pack.Close();
    EXPECT_EQ(callback.m_events, (Events{
                                     "begin 8 folder\\ .\\folder",
                                     "total 0",
                                     "end",
                                     "begin 8 folder\\big.bin .\\folder\\big.bin",
                                     "total 150000",
                                     "progress 65536 done 65536 of 150000",
                                     "progress 65536 done 131072 of 150000",
                                     "progress 18928 done 150000 of 150000",
                                     "end",
                                 }));
}

TEST(PackProgressTest, OnlyRegisteredKindsAreReported)
{
    TempDir dir;
    WriteFile(dir / "a.txt", "some text");
    CRecordingCallback callback;
    {
        CZipFile file;
        ASSERT_TRUE(file.Open((dir / "x.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
        CPackArchive pack;
        pack.CreateOnFile(file);
        // The callback is set for extraction alone, so neither the addition nor the closing below
        // may reach it.
        pack.SetProgressCallback(&callback, CArchiveCallback::cbExtract);
        ASSERT_TRUE(pack.AddFile((dir / "a.txt").string(), "a.txt", -1, 7, 65536));
        pack.Close();
    }
    EXPECT_TRUE(callback.m_events.empty());

    TempDir install;
    ScopedCurrentDir cwd(install.Path());
    CPackArchive pack;
    pack.OpenForReading((dir / "x.pack").string());
    pack.SetProgressCallback(&callback, CArchiveCallback::cbAll);
    // The order matters: all kinds are set first, then extraction is taken out again. Swapped, the
    // cbAll call would put the callback back and extraction would be recorded.
    pack.SetProgressCallback(nullptr, CArchiveCallback::cbExtract);
    EXPECT_TRUE(pack.ExtractEntry(0, ".\\", true, nullptr, 65536));
    EXPECT_TRUE(callback.m_events.empty());
}

// A stop request (OnProgress returning false) aborts the addition; the archive stays as it was.
TEST(PackProgressTest, RefusedStepAbortsTheAddition)
{
    class CStopAtSecond : public CArchiveCallback
    {
    public:
        // The first call gives 1 < 2 and goes on; the second gives 2 < 2 and asks to stop.
        bool OnProgress(int) override { return ++m_nCalls < 2; }
        int m_nCalls = 0;
    };
    TempDir dir;
    // 300000 bytes need five chunks of 65536, so a stop at the second falls in the middle of the
    // file, after data has been processed.
    WriteFile(dir / "big.bin", RandomBytes(300000, 3));
    CStopAtSecond stop;
    CZipFile file;
    ASSERT_TRUE(file.Open((dir / "x.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
    CPackArchive pack;
    pack.CreateOnFile(file);
    pack.SetProgressCallback(&stop, CArchiveCallback::cbAll);
    try
    {
        pack.AddFile((dir / "big.bin").string(), "big.bin", -1, 7, 65536);
        FAIL() << "not aborted";
    }
    catch (const CZipException& e)
    {
        EXPECT_EQ(e.m_iCause, CZipException::abortedAction);
    }
    // Exactly two calls: once a step is refused, the addition makes no further progress call.
    EXPECT_EQ(stop.m_nCalls, 2);
    EXPECT_EQ(pack.GetEntryCount(), 0);
    // The counter is past its limit, so this callback would refuse any later step. It is removed
    // before closing.
    pack.SetProgressCallback(nullptr, CArchiveCallback::cbAll);
    pack.Close();
    // 22 bytes is the length of a ZIP end record without a comment, so nothing of the aborted
    // entry is left in the file.
    EXPECT_EQ(fs::file_size(dir / "x.pack"), 22u);
}

} // namespace
