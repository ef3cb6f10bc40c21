#include "update/files/small_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{

// A file read whole by its path: a regular file up to the bound the caller gives, nothing for a folder, a missing
// file or a longer one.
TEST(ReadWholeFileTest, ReadsARegularFileWithinItsBound)
{
    TempDir root;
    const std::string strBytes = "line one\r\nline two\n" + std::string(100000, '\0') + "end";
    WriteFile(root / "settings.ini", strBytes);
    EXPECT_EQ(ReadWholeFile(root / "settings.ini"), strBytes);
    EXPECT_EQ(ReadWholeFile(root / "settings.ini", strBytes.size()), strBytes);
    EXPECT_EQ(ReadWholeFile(root / "settings.ini", strBytes.size() - 1), std::nullopt);
    WriteFile(root / "empty", "");
    EXPECT_EQ(ReadWholeFile(root / "empty"), std::string());
    EXPECT_EQ(ReadWholeFile(root / "missing"), std::nullopt);
    fs::create_directories(root / "folder");
    EXPECT_EQ(ReadWholeFile(root / "folder"), std::nullopt);
}

} // namespace
