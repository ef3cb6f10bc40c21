#include "win32_info.h"

#include "update/files/native_fs.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Which reparse points count as a link that kOpenNoFollow refuses: those that stand for another name. Wine makes
// no reparse point (its symbolic links are the Linux side's, which it follows), so the decision is tested on the
// tags Windows gives.
TEST(ReparseTest, NameSurrogatesAreLinksOtherReparsePointsAreData)
{
    struct Case
    {
        DWORD dwAttributes;
        DWORD dwTag;
        EReparse eExpected;
    };
    constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
    for (const Case& c : {
             Case{FILE_ATTRIBUTE_NORMAL, 0, EReparse::None},
             Case{FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, EReparse::None}, // a tag without the attribute
             Case{kReparse, IO_REPARSE_TAG_SYMLINK, EReparse::Link},
             Case{kReparse | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, EReparse::Link}, // a junction
             Case{kReparse, 0xA000001D, EReparse::Link}, // IO_REPARSE_TAG_LX_SYMLINK (WSL)
             Case{kReparse, 0x9000001A, EReparse::Data}, // IO_REPARSE_TAG_CLOUD_6 (OneDrive)
             Case{kReparse, IO_REPARSE_TAG_DEDUP, EReparse::Data},
             Case{kReparse, 0x80000017, EReparse::Data}, // IO_REPARSE_TAG_WOF (compressed system files)
             Case{kReparse, 0x8000001B, EReparse::Data}, // IO_REPARSE_TAG_APPEXECLINK: opens as no file anyway
         })
    {
        EXPECT_EQ(ReparseOf(c.dwAttributes, c.dwTag), c.eExpected) << std::hex << c.dwAttributes << " " << c.dwTag;
    }
}

// A second name of a file (a hard link, which wine makes) is refused when the file is opened to write without
// following links, and the file it also names keeps its bytes.
TEST(ReparseTest, AHardLinkIsRefusedWhenWritten)
{
    TempDir root;
    const fs::path outside = root / "outside.txt";
    WriteFile(outside, "outside\n");
    ASSERT_TRUE(CreateHardLinkW((root / "own.pack").wstring().c_str(), outside.wstring().c_str(), nullptr));
    CNativeFile file;
    EXPECT_FALSE(file.Open(root / "own.pack", kOpenWrite | kOpenCreate | kOpenTruncate | kOpenNoFollow));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(file.Open(root / "own.pack", kOpenWrite | kOpenAppend | kOpenNoFollow));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(file.Open(root / "own.pack", kOpenRead | kOpenNoFollow)) << errno;
    file.Reset();
    EXPECT_EQ(ReadFile(outside), "outside\n");
    // A file of one name opens, and is emptied only after the look.
    WriteFile(root / "alone.pack", "0123456789");
    ASSERT_TRUE(file.Open(root / "alone.pack", kOpenWrite | kOpenCreate | kOpenTruncate | kOpenNoFollow)) << errno;
    uint64_t nSize = 1;
    EXPECT_TRUE(file.Size(nSize));
    EXPECT_EQ(nSize, 0u);
}

} // namespace
