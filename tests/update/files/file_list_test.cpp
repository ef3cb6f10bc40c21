/*
 * Checks how names are matched against file masks, how a file list orders the entries it is given,
 * and how a scan fills such a list from a folder tree. The scan tests mostly share a fixture that
 * builds a small tree in a temporary folder and works there with relative paths. A scan passes
 * what it finds to the list's virtual Add, which lets one test stop a scan at an exact entry.
 * Expected orders come from a separate walk of the same tree, because directory listings have no
 * fixed order. The later tests add symbolic links.
 */
#include "update/files/file_list.h"
#include "update/files/win_path.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{

struct MaskCase
{
    const char* pszMask;
    const char* pszName;
    bool bMatch;
};

// The expected results hold four rules together: letter case is ignored, a mask has to cover the
// whole name, a star may stand for nothing, and a question mark stands for exactly one character.
TEST(MatchFileMask, Table)
{
    const MaskCase cases[] = {
        {"*.*", "kelvorn.exe", true},
        {"*.*", "noext", true},
        {"*.*", ".hidden", true},
        {"*.*", "a.b.c", true},
        {"*", "anything.at.all", true},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"*.txt", "a.txt", true},
        {"*.txt", "A.TXT", true},
        {"*.TXT", "readme.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "txt", false},
        {"K*.EXE", "kelvorn.exe", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"?", "ä", true},
        {"??", "ä", false},
        {"a?", "aé", true},
        {"*.pack", "system.exe.pack", true},
        {"*a*b", "xaybzb", true},
        {"*a*b", "xaybzbc", false},
        {"*.*x", "a.bx", true},
        {"*.*x", "abx", false},
        {"a*", "", false},
        {"**a", "ba", true},
        {"data.ini", "DATA.INI", true},
        {"data.ini", "data.in", false},
    };
    for (const MaskCase& c : cases)
    {
        EXPECT_EQ(MatchFileMask(c.pszMask, c.pszName), c.bMatch) << c.pszMask << " / " << c.pszName;
    }
}

// Sets just the fields that the sort modes compare, plus a tag. The tag tells entries apart when
// their paths or sizes are equal.
CFileEntry MakeEntry(const std::string& strPath, uint64_t nSize, int nTag)
{
    CFileEntry entry;
    entry.m_strPath = strPath;
    entry.m_nSize = nSize;
    entry.m_nTag = nTag;
    return entry;
}

// One run of Add calls on an empty list. Both the returned indices and the final order are kept,
// since an index is only right for the moment of its own call: later insertions can move that
// entry.
struct AddCase
{
    const char* pszName;
    int nSortMode;
    std::vector<CFileEntry> added;
    std::vector<int> expectedIndices; // what each Add returned
    std::vector<int> expectedTags;    // the list afterwards, by tag
};

// In the sorted modes an entry goes before those equal to it. With b, a, c, b ascending, the
// second b is returned index 1 and lands ahead of the first, which gives the tags 2, 4, 1, 3.
TEST(FileListAdd, SortModes)
{
    // The first value that no longer fits in 32 bits. Cut to 32 bits, kBig would be 0 and kBig + 1
    // would be 1, so kBig would wrongly sort before the entry of size 1.
    const uint64_t kBig = uint64_t{1} << 32;
    // "b" comes twice, with tags 1 and 4, so that the place of an equal entry shows in the result.
    const std::vector<CFileEntry> paths = {MakeEntry("b", 0, 1), MakeEntry("a", 0, 2), MakeEntry("c", 0, 3),
                                           MakeEntry("b", 0, 4)};
    const std::vector<CFileEntry> sizes = {MakeEntry("x", 5, 1), MakeEntry("x", 1, 2), MakeEntry("x", 9, 3),
                                           MakeEntry("x", 5, 4)};
    // Mode numbers that name no sort order append, as 1 and 42 show. In the byte value case
    // capitals come before small letters and the bytes of "ä" come last, so bytes from 0x80 up
    // have to compare as unsigned: B, System\x, a, data.ini, ä.
    const AddCase cases[] = {
        {"append", CFileList::sortAppend, paths, {0, 1, 2, 3}, {1, 2, 3, 4}},
        {"mode 1 appends", 1, paths, {0, 1, 2, 3}, {1, 2, 3, 4}},
        {"unknown mode appends", 42, paths, {0, 1, 2, 3}, {1, 2, 3, 4}},
        {"path ascending", CFileList::sortPathAscending, paths, {0, 0, 2, 1}, {2, 4, 1, 3}},
        {"path descending", CFileList::sortPathDescending, paths, {0, 1, 0, 1}, {3, 4, 1, 2}},
        {"size ascending", CFileList::sortSizeAscending, sizes, {0, 0, 2, 1}, {2, 4, 1, 3}},
        {"size descending", CFileList::sortSizeDescending, sizes, {0, 1, 0, 1}, {3, 4, 1, 2}},
        {"sizes compare as 64-bit numbers",
         CFileList::sortSizeAscending,
         {MakeEntry("x", kBig, 1), MakeEntry("x", 1, 2), MakeEntry("x", kBig + 1, 3)},
         {0, 0, 2},
         {2, 1, 3}},
        {"paths compare by byte value",
         CFileList::sortPathAscending,
         {MakeEntry("\xC3\xA4", 0, 1), MakeEntry("a", 0, 2), MakeEntry("B", 0, 3), MakeEntry("System\\x", 0, 4),
          MakeEntry("data.ini", 0, 5)},
         {0, 0, 0, 1, 3},
         {3, 4, 2, 5, 1}},
    };
    for (const AddCase& c : cases)
    {
        // A fresh list for each case, as the expected indices count from an empty one.
        CFileList list;
        std::vector<int> indices;
        for (const CFileEntry& entry : c.added)
        {
            indices.push_back(list.Add(entry, c.nSortMode));
        }
        std::vector<int> tags;
        for (int i = 0; i < list.GetSize(); ++i)
        {
            tags.push_back(list[i].m_nTag);
        }
        EXPECT_EQ(indices, c.expectedIndices) << c.pszName;
        EXPECT_EQ(tags, c.expectedTags) << c.pszName;
    }
}

// The argument is taken from the very list that grows, so an insertion that moves its entries must
// not lose the one it is still copying.
TEST(FileListAdd, AddingAnEntryOfTheListItself)
{
    CFileList list;
    list.Add(MakeEntry("b", 0, 1), CFileList::sortPathAscending);
    list.Add(MakeEntry("c", 0, 2), CFileList::sortPathAscending);
    // The new "c" equals the one at index 1 and so goes in front of it. Both have to read "c"
    // afterwards.
    EXPECT_EQ(list.Add(list[1], CFileList::sortPathAscending), 1);
    ASSERT_EQ(list.GetSize(), 3);
    EXPECT_EQ(list[1].m_strPath, "c");
    EXPECT_EQ(list[2].m_strPath, "c");
}

// The scan's order, built independently from the same listings: for each subfolder in listing order its own
// entry (when folders are wanted) and everything below it, then the folder's files in listing order. A linked
// folder is entered unless it is the same folder as one on the way down (ancestors, the folder itself last).
void ExpectedOrder(const fs::path& folder, const std::string& strWinFolder, bool bRecursive, bool bIncludeFolders,
                   std::vector<std::string>& paths, std::vector<fs::path> ancestors = {})
{
    // The ancestors are passed by value, so each branch sees only the folders on its own way down.
    // A shared list would make two links to one folder look like a loop.
    ancestors.push_back(folder);
    // The listing is read once and kept, because it is walked twice: first for the subfolders,
    // then for the files.
    std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
    for (const fs::directory_entry& entry : entries)
    {
        // This follows links, so a link to a folder counts as a folder here.
        if (!entry.is_directory())
        {
            continue;
        }
        const std::string strName = entry.path().filename().string();
        if (bIncludeFolders)
        {
            paths.push_back(strWinFolder + strName);
        }
        // Compares the folders themselves and not their paths, so a link such as "loop" to "." is
        // recognised as the root under another name. Such a folder still gets its own entry above;
        // it is just not entered.
        const bool bLoop = std::any_of(ancestors.begin(), ancestors.end(),
                                       [&](const fs::path& above) { return fs::equivalent(above, entry.path()); });
        if (bRecursive && !bLoop)
        {
            ExpectedOrder(entry.path(), strWinFolder + strName + "\\", bRecursive, bIncludeFolders, paths, ancestors);
        }
    }
    for (const fs::directory_entry& entry : entries)
    {
        // A link whose target is missing does not exist by this test, which keeps it out of the
        // expected files.
        if (entry.exists() && !entry.is_directory())
        {
            paths.push_back(strWinFolder + entry.path().filename().string());
        }
    }
}

std::vector<std::string> PathsOf(const CFileList& list)
{
    std::vector<std::string> paths;
    for (int i = 0; i < list.GetSize(); ++i)
    {
        paths.push_back(list[i].m_strPath);
    }
    return paths;
}

// Drops the order and any duplicates. Tests that must notice an entry listed twice compare the
// sizes as well.
std::set<std::string> SetOf(const std::vector<std::string>& paths)
{
    return {paths.begin(), paths.end()};
}

// The tree holds seven files and four folders, the numbers the tests below count on. m_dir has to
// be declared before m_cwd, which is built from its path; members are destroyed in reverse, so
// m_cwd also goes first.
class FileListScan : public ::testing::Test
{
protected:
    // Some names are chosen to trip a scan: "B.TXT" has its extension in capitals, "Sub3.txt" is a
    // folder that looks like a text file, "f.bin" is empty and "sub2" is a folder with nothing in
    // it.
    void SetUp() override
    {
        WriteFile("a.txt", "abcd");
        WriteFile("B.TXT", "bb");
        WriteFile("c.bin", "c");
        WriteFile("sub1/d.txt", "dddd");
        WriteFile("sub1/deeper/e.txt", "eeeee");
        WriteFile("sub1/deeper/f.bin", "");
        fs::create_directory("sub2");
        WriteFile("Sub3.txt/g.bin", "gg");
    }

    TempDir m_dir;
    ScopedCurrentDir m_cwd{m_dir.Path()};
};

// Compares the scan with the independent walk for order and with a written-out set for content, so
// a mistake shared by the scan and the walk would still show.
TEST_F(FileListScan, RecursiveOrderFilesOnly)
{
    CFileList list;
    // Nobody requests a stop here. The token is live but unset, and the scan has to run to its
    // end.
    const std::stop_source stop;
    std::atomic<long> nCount{0};
    const int nAdded = list.Scan(".\\", "*.*", true, CFileList::sortAppend, false, stop.get_token(), &nCount);

    std::vector<std::string> expected;
    ExpectedOrder(".", ".\\", true, false, expected);
    EXPECT_EQ(PathsOf(list), expected);
    EXPECT_EQ(SetOf(expected),
              (std::set<std::string>{".\\a.txt", ".\\B.TXT", ".\\c.bin", ".\\sub1\\d.txt", ".\\sub1\\deeper\\e.txt",
                                     ".\\sub1\\deeper\\f.bin", ".\\Sub3.txt\\g.bin"}));
    EXPECT_EQ(nAdded, 7);
    EXPECT_EQ(nCount.load(), 7);

    for (int i = 0; i < list.GetSize(); ++i)
    {
        const CFileEntry& entry = list[i];
        // A scan reads no checksums: the sum, its position and the tag stay at zero until
        // something else sets them.
        EXPECT_EQ(entry.m_dwChecksum, 0u);
        EXPECT_EQ(entry.m_nChecksumPos, 0u);
        EXPECT_EQ(entry.m_nTag, 0);
        EXPECT_EQ(entry.m_dwAttributes, kFileAttributeArchive) << entry.m_strPath;
        // The list keeps paths with backslashes, which have to be resolved before the file system
        // can look them up.
        EXPECT_EQ(entry.m_nSize, fs::file_size(ResolveWinPath(entry.m_strPath))) << entry.m_strPath;
    }
}

TEST_F(FileListScan, RecursiveOrderWithFolders)
{
    CFileList list;
    // Eleven entries are the seven files and the four folders below the root. The root itself gets
    // no entry.
    const int nAdded = list.Scan(".\\", "*.*", true, CFileList::sortAppend, true, {}, nullptr);
    std::vector<std::string> expected;
    ExpectedOrder(".", ".\\", true, true, expected);
    EXPECT_EQ(PathsOf(list), expected);
    EXPECT_EQ(nAdded, 11);
    for (int i = 0; i < list.GetSize(); ++i)
    {
        const bool bFolder = SetOf({".\\sub1", ".\\sub1\\deeper", ".\\sub2", ".\\Sub3.txt"}).count(list[i].m_strPath);
        EXPECT_EQ(list[i].m_dwAttributes, bFolder ? kFileAttributeDirectory : kFileAttributeArchive)
            << list[i].m_strPath;
        if (bFolder)
        {
            EXPECT_EQ(list[i].m_nSize, 0u);
        }
    }
}

// One scan of the fixture's tree and the paths it should add, as a set because listing order
// varies between file systems.
struct ScanCase
{
    const char* pszFolder;
    const char* pszMask;
    bool bRecursive;
    bool bIncludeFolders;
    std::set<std::string> expected;
};

TEST_F(FileListScan, MasksSelectFilesOnlyAndFoldersAreAlwaysDescended)
{
    // The mask is applied to files alone. With "*.txt" and folders wanted, "sub2" is listed
    // although it does not match, while "Sub3.txt\g.bin" is not, although its folder does. Paths
    // keep the folder as the caller wrote it, so "SUB1\" finds sub1 and yields "SUB1\d.txt". A
    // missing folder, or a file given as one, adds nothing.
    const ScanCase cases[] = {
        {".\\", "*.txt", true, false, {".\\a.txt", ".\\B.TXT", ".\\sub1\\d.txt", ".\\sub1\\deeper\\e.txt"}},
        {".\\", "?.bin", true, false, {".\\c.bin", ".\\sub1\\deeper\\f.bin", ".\\Sub3.txt\\g.bin"}},
        {".\\",
         "*.txt",
         true,
         true,
         {".\\a.txt", ".\\B.TXT", ".\\sub1", ".\\sub1\\d.txt", ".\\sub1\\deeper", ".\\sub1\\deeper\\e.txt", ".\\sub2",
          ".\\Sub3.txt"}},
        {".\\", "nomatch", true, false, {}},
        {".\\", "*.*", false, false, {".\\a.txt", ".\\B.TXT", ".\\c.bin"}},
        {".\\", "*.*", false, true, {".\\a.txt", ".\\B.TXT", ".\\c.bin", ".\\sub1", ".\\sub2", ".\\Sub3.txt"}},
        {"sub1\\", "*.*", true, false, {"sub1\\d.txt", "sub1\\deeper\\e.txt", "sub1\\deeper\\f.bin"}},
        {"SUB1\\", "*.*", false, false, {"SUB1\\d.txt"}},
        {"sub2\\", "*.*", true, true, {}},
        {"missing\\", "*.*", true, true, {}},
        {"a.txt\\", "*.*", true, true, {}},
    };
    for (const ScanCase& c : cases)
    {
        CFileList list;
        // An entry put in beforehand shows that a scan adds to the list without clearing it, and
        // that its result counts the new entries only.
        list.Add(MakeEntry("already there", 0, 9), CFileList::sortAppend);
        const int nAdded =
            list.Scan(c.pszFolder, c.pszMask, c.bRecursive, CFileList::sortAppend, c.bIncludeFolders, {}, nullptr);
        std::vector<std::string> paths = PathsOf(list);
        ASSERT_EQ(paths.front(), "already there");
        paths.erase(paths.begin());
        EXPECT_EQ(SetOf(paths), c.expected) << c.pszFolder << " " << c.pszMask;
        // The set above would hide a path added twice, so the number of paths is compared too.
        EXPECT_EQ(paths.size(), c.expected.size()) << c.pszFolder << " " << c.pszMask;
        EXPECT_EQ(nAdded, static_cast<int>(c.expected.size())) << c.pszFolder << " " << c.pszMask;
    }
}

TEST_F(FileListScan, SortModePassesThrough)
{
    CFileList list;
    list.Scan(".\\", "*.*", true, CFileList::sortPathDescending, true, {}, nullptr);
    const std::vector<std::string> paths = PathsOf(list);
    EXPECT_EQ(paths.size(), 11u);
    // Read backwards, a descending list is ascending, which is what is_sorted checks.
    EXPECT_TRUE(std::is_sorted(paths.rbegin(), paths.rend()));

    CFileList bySize;
    bySize.Scan(".\\", "*.*", true, CFileList::sortSizeAscending, false, {}, nullptr);
    ASSERT_EQ(bySize.GetSize(), 7);
    for (int i = 1; i < bySize.GetSize(); ++i)
    {
        // Not strictly smaller, because sizes repeat: a.txt and d.txt both hold four bytes, B.TXT
        // and g.bin two.
        EXPECT_LE(bySize[i - 1].m_nSize, bySize[i].m_nSize);
    }
}

TEST_F(FileListScan, ScannedEntriesCanBeSummed)
{
    CFileList list;
    list.Scan(".\\", "e.txt", true, CFileList::sortAppend, false, {}, nullptr);
    ASSERT_EQ(list.GetSize(), 1);
    EXPECT_EQ(list[0].m_strPath, ".\\sub1\\deeper\\e.txt");
    // The file holds "eeeee", five bytes of 0x65. The expected sum is the first four taken as one
    // 32-bit number, plus the fifth on its own.
    EXPECT_EQ(list[0].ComputeChecksum(0, false, {}, nullptr), 0x65656565u + 0x65u);
}

// Sets the abort flag once the list holds a given number of entries, as another thread might.
class CAbortingList : public CFileList
{
public:
    explicit CAbortingList(int nAbortAt) : m_nAbortAt(nAbortAt) {}

    // The entry is added before the size is tested, so the one that reaches the limit stays in the
    // list. With a limit of 3 the stop is requested during the third Add, and a fourth should
    // never come.
    int Add(const CFileEntry& entry, int nSortMode) override
    {
        const int index = CFileList::Add(entry, nSortMode);
        if (GetSize() >= m_nAbortAt)
        {
            m_stop.request_stop();
        }
        return index;
    }

    // Public so that a test can take the token from it and hand that to the scan of this same
    // list.
    std::stop_source m_stop;

private:
    int m_nAbortAt;
};

// Tries a stop after each of the seven files. The result must be the first entries of the full
// scan in the same order, which shows that nothing is added after the stop and nothing already
// added is taken back.
TEST_F(FileListScan, AbortKeepsWhatWasAddedAndReturnsItsCount)
{
    CFileList full;
    full.Scan(".\\", "*.*", true, CFileList::sortAppend, false, {}, nullptr);
    const std::vector<std::string> fullPaths = PathsOf(full);
    ASSERT_EQ(fullPaths.size(), 7u);

    // At 7 the stop comes with the last file, and the outcome equals that of a full scan.
    for (int nAbortAt = 1; nAbortAt <= 7; ++nAbortAt)
    {
        CAbortingList list(nAbortAt);
        std::atomic<long> nCount{0};
        const int nAdded =
            list.Scan(".\\", "*.*", true, CFileList::sortAppend, false, list.m_stop.get_token(), &nCount);
        EXPECT_EQ(nAdded, nAbortAt);
        EXPECT_EQ(nCount.load(), nAbortAt);
        EXPECT_EQ(PathsOf(list), std::vector<std::string>(fullPaths.begin(), fullPaths.begin() + nAbortAt));
    }

    // Set before the scan starts: the files of a folder are never listed.
    std::stop_source stop;
    stop.request_stop();
    CFileList list;
    EXPECT_EQ(list.Scan(".\\", "*.*", true, CFileList::sortAppend, false, stop.get_token(), nullptr), 0);
    EXPECT_EQ(list.GetSize(), 0);
}

// "linked" leads to sub1, which is not on its own way down, so its files are listed a second time
// under ".\linked\". "loop" leads to the root it lies in: it is listed as a folder and reported,
// but not entered.
TEST_F(FileListScan, LinksToFilesAreFilesAndLinkedFoldersAreEntered)
{
    fs::create_symlink("a.txt", "flink.txt");
    fs::create_symlink(".", "loop");
    fs::create_symlink("sub1", "linked");
    fs::create_symlink("nowhere", "dangling.txt");

    CFileList list;
    std::vector<std::string> loops;
    list.Scan(".\\", "*.*", true, CFileList::sortAppend, true, {}, nullptr, &loops);
    const std::vector<std::string> paths = PathsOf(list);
    std::vector<std::string> expected;
    ExpectedOrder(".", ".\\", true, true, expected);
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(loops, (std::vector<std::string>{".\\loop"}));

    const std::set<std::string> found = SetOf(paths);
    EXPECT_EQ(found.count(".\\flink.txt"), 1u);
    EXPECT_EQ(found.count(".\\loop"), 1u);
    EXPECT_EQ(found.count(".\\linked"), 1u);
    EXPECT_EQ(found.count(".\\linked\\deeper\\e.txt"), 1u);
    EXPECT_EQ(found.count(".\\dangling.txt"), 0u);
    for (const std::string& strPath : paths)
    {
        // rfind with position 0 looks only at the start of the string, so it returns 0 exactly
        // when the path begins with the prefix.
        EXPECT_NE(strPath.rfind(".\\loop\\", 0), 0u) << strPath;
    }
    for (int i = 0; i < list.GetSize(); ++i)
    {
        if (list[i].m_strPath == ".\\flink.txt")
        {
            // Four bytes is the size of a.txt, the link's target, and not that of the link.
            EXPECT_EQ(list[i].m_nSize, 4u);
            EXPECT_EQ(list[i].m_dwAttributes, kFileAttributeArchive);
        }
        if (list[i].m_strPath == ".\\loop")
        {
            EXPECT_EQ(list[i].m_dwAttributes, kFileAttributeDirectory);
        }
    }
}

// The links to create in the fixture's tree, and what they change in the result of a scan that
// lists files only.
struct LinkCase
{
    const char* pszName;
    std::vector<std::pair<std::string, std::string>> links; // link (relative to the root) -> target as written
    bool bRecursive;
    std::set<std::string> added; // files found besides the fixture's own
    std::vector<std::string> loops;
};

// Google Test finds this overload through the parameter's type and prints the case's name with it,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const LinkCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

// Each parameter runs as a test of its own with a fresh tree, so the links of one case cannot
// reach the next.
class FileListLinkScan : public FileListScan, public ::testing::WithParamInterface<LinkCase>
{
};

// "@outside" in a target stands for a folder beside the scanned one, holding x.txt.
TEST_P(FileListLinkScan, LinkedFoldersAreEnteredAndLoopsReported)
{
    TempDir outside;
    WriteFile(outside / "x.txt", "x");
    for (const auto& [strLink, strTarget] : GetParam().links)
    {
        const std::string strResolved = strTarget == "@outside" ? outside.Path().string() : strTarget;
        // A relative target is resolved from the folder the link lies in, not from the current
        // one, which is why the links in sub2 point to "../Sub3.txt".
        fs::create_directory_symlink(strResolved, strLink);
    }
    std::set<std::string> expected = {".\\a.txt",
                                      ".\\B.TXT",
                                      ".\\c.bin",
                                      ".\\sub1\\d.txt",
                                      ".\\sub1\\deeper\\e.txt",
                                      ".\\sub1\\deeper\\f.bin",
                                      ".\\Sub3.txt\\g.bin"};
    // Without recursion only the files of the root remain. Links to folders are then neither
    // entered nor reported as loops, even "loop", which leads to the root itself.
    if (!GetParam().bRecursive)
    {
        expected = {".\\a.txt", ".\\B.TXT", ".\\c.bin"};
    }
    expected.insert(GetParam().added.begin(), GetParam().added.end());

    CFileList list;
    std::vector<std::string> loops;
    const int nAdded =
        list.Scan(".\\", "*.*", GetParam().bRecursive, CFileList::sortAppend, false, {}, nullptr, &loops);
    const std::vector<std::string> paths = PathsOf(list);
    EXPECT_EQ(SetOf(paths), expected);
    EXPECT_EQ(paths.size(), expected.size());
    EXPECT_EQ(nAdded, static_cast<int>(expected.size()));
    EXPECT_EQ(SetOf(loops), SetOf(GetParam().loops));
    // Comparing the counts as well makes sure that no loop is reported twice.
    EXPECT_EQ(loops.size(), GetParam().loops.size());
}

// In LoopThroughALinkedFolder, "sub1/back" leads to the root and is met twice, under sub1 and
// under linked, so both paths are reported. Two links to one folder are no loop, as neither lies
// on the way down to the other, and its file is listed under both. The last argument names each
// test after its case, so those names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileListLinkScan,
    ::testing::Values(LinkCase{"LinkedFolder",
                               {{"linked", "sub1"}},
                               true,
                               {".\\linked\\d.txt", ".\\linked\\deeper\\e.txt", ".\\linked\\deeper\\f.bin"},
                               {}},
                      LinkCase{"LinkedFolderOutside", {{"sub2/ext", "@outside"}}, true, {".\\sub2\\ext\\x.txt"}, {}},
                      LinkCase{"TwoLinksToOneFolder",
                               {{"sub2/one", "../Sub3.txt"}, {"sub2/two", "../Sub3.txt"}},
                               true,
                               {".\\sub2\\one\\g.bin", ".\\sub2\\two\\g.bin"},
                               {}},
                      LinkCase{"LoopToTheRoot", {{"sub1/deeper/up", "../.."}}, true, {}, {".\\sub1\\deeper\\up"}},
                      LinkCase{"LoopToItself", {{"sub2/self", "."}}, true, {}, {".\\sub2\\self"}},
                      LinkCase{"LoopThroughALinkedFolder",
                               {{"linked", "sub1"}, {"sub1/back", ".."}},
                               true,
                               {".\\linked\\d.txt", ".\\linked\\deeper\\e.txt", ".\\linked\\deeper\\f.bin"},
                               {".\\sub1\\back", ".\\linked\\back"}},
                      LinkCase{"NotRecursive", {{"linked", "sub1"}, {"loop", "."}}, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(FileListScan, NamesThatCannotBeWinPathsAreLeftOut)
{
    // On a POSIX system this is one file whose name contains a backslash. Written as a path of the
    // list, it would read as name.txt in a folder "odd".
    WriteFile("odd\\name.txt", "x");
    CFileList list;
    list.Scan(".\\", "*.*", false, CFileList::sortAppend, false, {}, nullptr);
    EXPECT_EQ(SetOf(PathsOf(list)), (std::set<std::string>{".\\a.txt", ".\\B.TXT", ".\\c.bin"}));
}

} // namespace

namespace
{

// Looking for links inside the scanned folder: every shape of link a published tree holds. A link to a file or a
// folder inside (directly or through another link, from inside or from a folder outside that a link leads to) is
// reported with the place it leads to and neither listed nor entered; one to a place whose file is gone but whose
// archive stands is reported too; a link that leads out of the folder is followed as before; one that leads back
// to a folder it lies in is a loop; one to nothing inside, or to nothing outside, is passed over.
TEST(FileListLinksInside, AreReportedOnceAndWhatTheyLeadToIsListedUnderItsOwnPath)
{
    TempDir root;
    TempDir outside;
    // The scanned folder lies one level below the temporary root, which leaves room for a place
    // that is outside it but still cleaned up with the rest.
    const fs::path folder = root / "client";
    WriteFile(folder / "real.txt", "real");
    WriteFile(folder / "dir/x.txt", "x");
    WriteFile(folder / "gone.txt.pack", "an archive whose source went");
    WriteFile(outside / "o.txt", "o");
    fs::create_symlink("real.txt", folder / "flink");
    fs::create_directory_symlink("dir", folder / "dlink");
    // chain1 leads to chain2 and that to real.txt by way of "dir/..". Both are expected with
    // ".\real.txt", the final place in its shortest form, and not with the next link.
    fs::create_symlink("chain2", folder / "chain1");
    fs::create_symlink("dir/../real.txt", folder / "chain2");
    fs::create_symlink(outside / "o.txt", folder / "out");
    fs::create_directory_symlink(outside.Path(), folder / "outdir");
    // This link lies outside but leads back in. The scan meets it only through "outdir", so it is
    // reported as ".\outdir\back.txt".
    fs::create_symlink(folder / "real.txt", outside / "back.txt");
    fs::create_directory_symlink("..", folder / "dir/up");
    fs::create_symlink("nothing.txt", folder / "dangling");
    fs::create_symlink(root / "nothing-outside.txt", folder / "danglingout");
    // gone.txt itself does not exist, but gone.txt.pack does, and that makes this link one to
    // report. "dangling" has neither and is passed over.
    fs::create_symlink("gone.txt", folder / "gone");
    ScopedCurrentDir cd(folder);

    CFileList list;
    std::vector<std::string> loops;
    std::vector<CFileList::CPassedOver> passedOver;
    std::vector<CFileList::CLinkInside> linksInside;
    list.Scan(".\\", "*.*", true, CFileList::sortAppend, false, {}, nullptr, &loops, &passedOver, &linksInside);

    std::set<std::string> paths;
    for (int i = 0; i < list.GetSize(); ++i)
    {
        paths.insert(list[i].m_strPath);
    }
    // "out" and "outdir" lead out of the folder, so what they lead to is listed under the link's
    // path. Nothing appears under ".\dlink\", because x.txt is already listed under ".\dir\".
    EXPECT_EQ(paths, (std::set<std::string>{".\\real.txt", ".\\dir\\x.txt", ".\\gone.txt.pack", ".\\out",
                                            ".\\outdir\\o.txt"}));
    std::set<std::pair<std::string, std::string>> links;
    for (const CFileList::CLinkInside& link : linksInside)
    {
        links.insert({link.strPath, link.strTarget});
    }
    EXPECT_EQ(links, (std::set<std::pair<std::string, std::string>>{{".\\flink", ".\\real.txt"},
                                                                    {".\\dlink", ".\\dir"},
                                                                    {".\\chain1", ".\\real.txt"},
                                                                    {".\\chain2", ".\\real.txt"},
                                                                    {".\\outdir\\back.txt", ".\\real.txt"},
                                                                    {".\\gone", ".\\gone.txt"}}));
    EXPECT_EQ(linksInside.size(), links.size()) << "each once";
    EXPECT_EQ(loops, std::vector<std::string>{".\\dir\\up"});
    std::set<std::string> passed;
    for (const CFileList::CPassedOver& name : passedOver)
    {
        passed.insert(name.strPath + ": " + name.strWhy);
    }
    // The two reasons differ: for a target inside the folder the text names the missing place, for
    // one outside it gives the system's error message.
    EXPECT_EQ(passed, (std::set<std::string>{".\\dangling: a link that leads nowhere (nothing at nothing.txt)",
                                             ".\\danglingout: a link that leads nowhere (No such file or directory)"}));

    // Without asking for them, every link is followed, as the scan has always done.
    CFileList all;
    // Now links such as "flink" and "dlink" are followed too, so real.txt and x.txt appear under
    // further paths and the list grows.
    all.Scan(".\\", "*.*", true, CFileList::sortAppend, false, {}, nullptr);
    EXPECT_GT(all.GetSize(), list.GetSize());
}

} // namespace
