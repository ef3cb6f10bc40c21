/*
 * Exercises the install index, a text record of the files in an install folder that lets a later
 * check skip files which have not changed. FormatIndex turns a CIndexContent into text closed by a
 * hash line, and ParseIndex takes it back for a folder of the same device and inode.
 * WriteIndexFile and LoadIndexFile do the same through the disk, where loading also picks up the
 * index file's own stamp. IsTrusted, IsRacy and RecordsContent then decide from a loaded entry
 * whether a file still counts as the recorded one. Fixed sample stats drive the parsing and time
 * rules, while the stamp tests use real files.
 */
#include "update/install_index.h"

#include "support/temp_dir.h"
#include "update/files/program_files.h"
#include "update/sign/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// Index times are counted in nanoseconds, so 5 * kSecond is five seconds after the epoch.
constexpr int64_t kSecond = 1'000'000'000;

// Device and inode are the parts ParseIndex is tested on; the size and the two five-second times
// are filler.
CIndexStat FolderStat(uint64_t nDevice, uint64_t nInode)
{
    return CIndexStat{true, 0, 5 * kSecond, 5 * kSecond, nDevice, nInode};
}

// The two entries cover both forms of the optional fields: one has a hash and a true flag, the
// other an empty hash and a false flag. The first path also holds a space and a backslash, which
// the text format must carry unharmed.
CIndexContent SampleContent()
{
    CIndexContent content;
    content.nFolderDevice = 2049;
    content.nFolderInode = 77;
    content.entries.push_back({"data\\tube 1.spm",
                               {false, 123456, 1700000000123456789, 1700000001000000001, 2049, 12},
                               1700000100 * kSecond,
                               0x0000beef,
                               std::string(64, 'a'),
                               true});
    content.entries.push_back(
        {"empty.txt", {false, 0, 17 * kSecond, 18 * kSecond, 2049, 13}, 90 * kSecond, 0, "", false});
    content.folders.push_back({"data", 2049, 99});
    return content;
}

// The text with its sum line made again, as a program of this format would write it.
std::string Resummed(std::string strText)
{
    // The hash covers all text before the last "sum ", so the old sum line is cut off first. The
    // text must contain one: with no match, rfind gives npos and the resize throws.
    const std::size_t nSum = strText.rfind("sum ");
    strText.resize(nSum);
    return strText + "sum " + CSha256::HexOf(strText) + "\n";
}

} // namespace

TEST(InstallIndexTest, WrittenAndReadBackIsTheSameContent)
{
    const CIndexContent content = SampleContent();
    const std::string strText = FormatIndex(content);
    // After the size come modification time, change time, device, inode, the moment of recording,
    // the checksum as eight hex digits and the hash. The moment 1700000100 * kSecond appears as
    // 1700000100000000000.
    EXPECT_TRUE(strText.starts_with("ZentorUpdate index 1\nfolder 2049 77\nfile 123456 1700000000123456789 "
                                    "1700000001000000001 2049 12 1700000100000000000 0000beef aaaa"));
    // An empty hash and a false flag are each written as "-", so the number of fields before the
    // path stays the same. The path comes last because it may hold spaces.
    EXPECT_NE(strText.find(" - - empty.txt\n"), std::string::npos);
    EXPECT_NE(strText.find("\nmade 2049 99 data\n"), std::string::npos);
    CIndexContent read;
    ASSERT_EQ(ParseIndex(strText, FolderStat(2049, 77), read), EIndexLoad::Loaded);
    EXPECT_EQ(read.nFolderDevice, 2049u);
    EXPECT_EQ(read.nFolderInode, 77u);
    EXPECT_EQ(read.entries, content.entries);
    EXPECT_EQ(read.folders, content.folders);
}

// Any damage refuses the index whole: nothing of it is used.
TEST(InstallIndexTest, IsRefusedWholeWhenDamagedOfAnotherVersionOrOfAnotherFolder)
{
    const std::string strGood = FormatIndex(SampleContent());
    std::string strFlipped = strGood;
    strFlipped[strGood.find("0000beef")] = '1'; // a checksum changed, the sum left as it was
    std::string strBadField = strGood;
    // Swaps the flag field "i" of the first entry for an unknown letter. Its case makes the sum
    // again, so the hash matches and the refusal has to come from reading the field itself.
    strBadField.replace(strBadField.find(" i data"), 3, " x ");
    // The unsummed "version 2" case expects OtherVersion rather than Damaged, so the version line
    // must be judged before the sum. The OtherFolder cases use undamaged text and differ in the
    // folder's identity alone; a folder with device 0 and inode 0 matches nothing recorded here.
    const struct
    {
        const char* pszCase;
        std::string strText;
        CIndexStat folder;
        EIndexLoad expected;
    } cases[] = {
        {"one byte changed", strFlipped, FolderStat(2049, 77), EIndexLoad::Damaged},
        {"cut short", strGood.substr(0, strGood.size() / 2), FolderStat(2049, 77), EIndexLoad::Damaged},
        {"sum line missing", strGood.substr(0, strGood.rfind("sum ")), FolderStat(2049, 77), EIndexLoad::Damaged},
        {"a line appended", strGood + "file 1 2 3 4 5 6 00000000 - - x\n", FolderStat(2049, 77), EIndexLoad::Damaged},
        {"an unknown field, summed", Resummed(strBadField), FolderStat(2049, 77), EIndexLoad::Damaged},
        {"empty", "", FolderStat(2049, 77), EIndexLoad::Damaged},
        {"another program's file", "[game]\nserver=x\n", FolderStat(2049, 77), EIndexLoad::Damaged},
        {"version 2", "ZentorUpdate index 2\nwhatever follows\n", FolderStat(2049, 77), EIndexLoad::OtherVersion},
        {"version 2, summed", Resummed("ZentorUpdate index 2" + strGood.substr(strGood.find('\n'))),
         FolderStat(2049, 77), EIndexLoad::OtherVersion},
        {"another folder's inode", strGood, FolderStat(2049, 78), EIndexLoad::OtherFolder},
        {"another folder's device", strGood, FolderStat(2050, 77), EIndexLoad::OtherFolder},
        {"a folder without identity", strGood, FolderStat(0, 0), EIndexLoad::OtherFolder},
    };
    for (const auto& c : cases)
    {
        // Starts filled, so the case also proves that a refusal empties what the caller passed in;
        // stale entries left there could be taken for loaded ones.
        CIndexContent read = SampleContent();
        EXPECT_EQ(ParseIndex(c.strText, c.folder, read), c.expected) << c.pszCase;
        EXPECT_TRUE(read.entries.empty() && read.folders.empty()) << c.pszCase;
    }
}

TEST(InstallIndexTest, FileIsWrittenWholeAndReadFromDisk)
{
    TempDir temp;
    const fs::path file = temp / ".zentorupdate.index";
    CIndexContent content;
    // An index that does not exist yet is reported apart from a damaged one.
    EXPECT_EQ(LoadIndexFile(file, FolderStat(2049, 77), content), EIndexLoad::Missing);
    const std::string strText = FormatIndex(SampleContent());
    ASSERT_TRUE(WriteIndexFile(file, strText));
    std::string strRead;
    // The optional last argument receives the text as read, which must equal what was written.
    ASSERT_EQ(LoadIndexFile(file, FolderStat(2049, 77), content, &strRead), EIndexLoad::Loaded);
    EXPECT_EQ(strRead, strText);
    EXPECT_EQ(content.entries, SampleContent().entries);
    // No temporary file stays beside it.
    EXPECT_EQ(TreeListing(temp.Path()), (std::set<std::string>{".zentorupdate.index"}));
    // Something is present at this path but cannot be read as an index, so the result is Damaged
    // and not Missing.
    fs::create_directory(temp / "folder");
    EXPECT_EQ(LoadIndexFile(temp / "folder", FolderStat(2049, 77), content), EIndexLoad::Damaged);
}

// The trust rule: size, both times and identity as recorded, all of them usable, and the entry not racy.
TEST(InstallIndexTest, TrustsOnlyAnUnchangedFileWhoseTimesAreClearlyOlderThanItsEntry)
{
    const CIndexStat recorded{false, 1000, 100 * kSecond, 101 * kSecond, 7, 42};
    // This is 99 seconds after the change time, far enough that the age rule passes and a refusal
    // comes from the one changed field.
    const int64_t nLongAfter = 200 * kSecond;
    // Copies the recorded stat and applies one change, so the cases stay independent of each
    // other.
    const auto with = [&](auto change)
    {
        CIndexStat stat = recorded;
        change(stat);
        return stat;
    };
    // The margin is exact: with a change time of 101 s, an entry made at 101 s + kRacyMarginNs - 1
    // is refused and one made a nanosecond later is accepted. The "no times" and "no identity"
    // cases change both stats alike, so they match and must be refused for holding zeros.
    const struct
    {
        const char* pszCase;
        CIndexStat entryStat;
        int64_t nRecordedNs;
        CIndexStat now;
        bool bTrusted;
    } cases[] = {
        {"unchanged", recorded, nLongAfter, recorded, true},
        {"another size", recorded, nLongAfter, with([](CIndexStat& s) { s.nSize = 999; }), false},
        {"another mtime", recorded, nLongAfter, with([](CIndexStat& s) { s.nModifiedNs += 1; }), false},
        {"another ctime (mtime restored)", recorded, nLongAfter, with([](CIndexStat& s) { s.nChangedNs += 1; }), false},
        {"another inode (replaced by a rename)", recorded, nLongAfter, with([](CIndexStat& s) { s.nInode = 43; }),
         false},
        {"another device", recorded, nLongAfter, with([](CIndexStat& s) { s.nDevice = 8; }), false},
        {"a folder now", recorded, nLongAfter, with([](CIndexStat& s) { s.bFolder = true; }), false},
        {"mtime in the same tick as the entry", recorded, 100 * kSecond, recorded, false},
        {"ctime in the same tick as the entry", recorded, 101 * kSecond, recorded, false},
        {"ctime within the margin of a coarse clock", recorded, 101 * kSecond + kRacyMarginNs - 1, recorded, false},
        {"ctime just clearly older", recorded, 101 * kSecond + kRacyMarginNs, recorded, true},
        {"times after the entry (a clock set back)", recorded, 50 * kSecond, recorded, false},
        {"no times", with([](CIndexStat& s) { s.nModifiedNs = s.nChangedNs = 0; }), nLongAfter,
         with([](CIndexStat& s) { s.nModifiedNs = s.nChangedNs = 0; }), false},
        {"no identity", with([](CIndexStat& s) { s.nInode = 0; }), nLongAfter,
         with([](CIndexStat& s) { s.nInode = 0; }), false},
    };
    for (const auto& c : cases)
    {
        const CIndexEntry entry{"a.bin", c.entryStat, c.nRecordedNs, 0x1234, "", false};
        EXPECT_EQ(IsTrusted(entry, c.now), c.bTrusted) << c.pszCase;
    }
}

// With the index's own stamp (its modification time, on the file system of the entry's file) the change time is
// compared with that stamp rather than held to a margin before the entry's moment: a file put in place moments
// before the index was written is trusted, one whose change time is not older than the index is not.
TEST(InstallIndexTest, ComparesTheChangeTimeWithTheIndexStampOnItsFileSystem)
{
    // mtime long before the entry (an archive's time), ctime the moment the file was put in place.
    const CIndexStat recorded{false, 1000, 10 * kSecond, 101 * kSecond, 7, 42};
    // One nanosecond after the change time, so the margin alone would refuse the entry; accepting
    // it needs a stamp from the same device.
    const int64_t nRecordedNs = 101 * kSecond + 1;
    // A stamp is a time and a device. On device 7, a change time of 101 s passes against a stamp
    // of 101 s + 1 ns but fails against exactly 101 s. A stamp on device 8 is ignored, and the
    // margin decides. The modification time is held to the margin even when the stamp applies: 100
    // s against an entry at 101 s + 1 ns is too close.
    const struct
    {
        const char* pszCase;
        CIndexStat entryStat;
        int64_t nRecordedNs;
        CIndexStamp stamp;
        bool bTrusted;
    } cases[] = {
        {"ctime older than the stamp", recorded, nRecordedNs, {101 * kSecond + 1, 7}, true},
        {"ctime in the stamp's tick", recorded, nRecordedNs, {101 * kSecond, 7}, false},
        {"ctime after the stamp", recorded, nRecordedNs, {100 * kSecond, 7}, false},
        {"stamp of another file system: the margin", recorded, nRecordedNs, {200 * kSecond, 8}, false},
        {"another file system, clearly older", recorded, 101 * kSecond + kRacyMarginNs, {200 * kSecond, 8}, true},
        {"no stamp: the margin", recorded, nRecordedNs, {}, false},
        {"mtime within the margin of the entry's moment",
         {false, 1000, 100 * kSecond, 101 * kSecond, 7, 42},
         nRecordedNs,
         {200 * kSecond, 7},
         false},
        {"mtime after the stamp",
         {false, 1000, 300 * kSecond, 101 * kSecond, 7, 42},
         400 * kSecond,
         {200 * kSecond, 7},
         false},
    };
    for (const auto& c : cases)
    {
        const CIndexEntry entry{"a.bin", c.entryStat, c.nRecordedNs, 0x1234, "", false};
        // The entry's own stat is passed as the current one, so nothing differs and the time rules
        // alone decide.
        EXPECT_EQ(IsTrusted(entry, c.entryStat, c.stamp), c.bTrusted) << c.pszCase;
        // With a matching, usable stat, being racy is the one ground left for refusal, so the two
        // answers must be opposites.
        EXPECT_EQ(IsRacy(entry, c.stamp), !c.bTrusted) << c.pszCase;
    }
}

// The index's stamp is what the file system says of the index file itself, read with it.
TEST(InstallIndexTest, LoadingTakesTheIndexFilesOwnStamp)
{
    TempDir temp;
    const fs::path file = temp / kInstallIndexFileName;
    ASSERT_TRUE(WriteIndexFile(file, FormatIndex(SampleContent())));
    CIndexContent content;
    ASSERT_EQ(LoadIndexFile(file, FolderStat(2049, 77), content), EIndexLoad::Loaded);
    // Nothing writes the index between the load and this call, so both see the same modification
    // time and device.
    const std::optional<CIndexStat> stat = StatForIndex(file);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(content.stamp.nModifiedNs, stat->nModifiedNs);
    EXPECT_EQ(content.stamp.nDevice, stat->nDevice);
}

// An index written right after its files changed gets a stamp later than each of their times on its file system,
// so none of them is racy.
TEST(InstallIndexTest, TheWrittenStampIsLaterThanTheTimesOfTheEntriesOnItsFileSystem)
{
    TempDir temp;
    const fs::path file = temp / kInstallIndexFileName;
    CIndexContent content = SampleContent();
    for (int i = 0; i < 20; ++i)
    {
        const fs::path written = temp / ("f" + std::to_string(i));
        WriteFile(written, "x");
        const CIndexStat stat = *StatForIndex(written);
        // Recorded clearly after its modification, as a file put in place with its archive's time is.
        content.entries.push_back({"f" + std::to_string(i), stat, stat.nModifiedNs + 10 * kSecond, 0, "", true});
    }
    // The entries are handed over along with the text, since the stamp must end up later than
    // their change times even though the files were written moments ago.
    ASSERT_TRUE(WriteIndexFile(file, FormatIndex(content), content.entries));
    CIndexContent read;
    ASSERT_EQ(LoadIndexFile(file, FolderStat(2049, 77), read), EIndexLoad::Loaded);
    for (const CIndexEntry& entry : content.entries)
    {
        // Skips the two sample entries, whose device and times are made up and belong to no file
        // here.
        if (entry.strPath.starts_with("f"))
        {
            // The stamp can be compared with a change time only when both come from one file
            // system.
            ASSERT_EQ(entry.stat.nDevice, read.stamp.nDevice);
            // Strictly later, because a change time equal to the stamp still counts as racy.
            EXPECT_GT(read.stamp.nModifiedNs, entry.stat.nChangedNs) << entry.strPath;
            EXPECT_FALSE(IsRacy(entry, read.stamp)) << entry.strPath;
        }
    }
}

TEST(InstallIndexTest, RecordsContentComparesTheChecksumAndWithAKeyTheSignedSizeAndHash)
{
    const CIndexEntry entry{"a.bin", {false, 10, 1, 1, 1, 1}, 9, 0xabc, std::string(64, 'e'), false};
    const CIndexEntry unsigned_{"a.bin", {false, 10, 1, 1, 1, 1}, 9, 0xabc, "", false};
    // Without a signed entry the checksum decides alone, and the recorded hash is not consulted.
    EXPECT_TRUE(RecordsContent(entry, 0xabc, nullptr));
    EXPECT_FALSE(RecordsContent(entry, 0xabd, nullptr));
    const CReleaseFileEntry signedEntry{std::string(64, 'e'), 10};
    EXPECT_TRUE(RecordsContent(entry, 0xabc, &signedEntry));
    // Each of these differs from the recorded file in one field while the checksum still matches,
    // so hash and size must each be able to refuse on their own.
    const CReleaseFileEntry otherHash{std::string(64, 'f'), 10};
    const CReleaseFileEntry otherSize{std::string(64, 'e'), 11};
    EXPECT_FALSE(RecordsContent(entry, 0xabc, &otherHash));
    EXPECT_FALSE(RecordsContent(entry, 0xabc, &otherSize));
    // An entry recorded without a key vouches for no signed file.
    EXPECT_FALSE(RecordsContent(unsigned_, 0xabc, &signedEntry));
}
