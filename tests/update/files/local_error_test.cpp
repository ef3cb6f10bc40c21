#include "update/files/local_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace
{

// Each cause a player can meet reads as what it is, and names the file.
TEST(LocalErrorDetailTest, SaysWhatTheFolderRefused)
{
    struct Case
    {
        int nErrno;
        const char* pszWords;
    };
    for (const Case& c :
         {Case{EROFS, "the install folder is on a read-only file system"},
          Case{ETXTBSY, "is in use by another program"}, Case{EBUSY, "is in use by another program"},
          Case{ENOSPC, "not enough disk space"}, Case{EDQUOT, "not enough disk space"},
          Case{ENAMETOOLONG, "the name is too long"}, Case{ELOOP, "is a link"}, Case{EIO, "Input/output error"}})
    {
        const std::string strDetail = LocalErrorDetail(c.nErrno, ".\\game.exe");
        EXPECT_NE(strDetail.find(c.pszWords), std::string::npos) << c.nErrno << ": " << strDetail;
        EXPECT_NE(strDetail.find("game.exe"), std::string::npos) << strDetail;
        EXPECT_EQ(strDetail.find(".\\"), std::string::npos) << strDetail;
    }
    // A folder below the install folder is named as such.
    EXPECT_EQ(LocalErrorDetail(EROFS, "data\\maps\\x.map"),
              "the folder data/maps is on a read-only file system: cannot write data\\maps\\x.map");
}

// The game's own program in use means the game is running: the player is told to close it.
TEST(LocalErrorDetailTest, GameProgramInUseAsksToCloseTheGame)
{
    for (const char* pszPath : {".\\system\\kelvorn.exe", "system\\KELVORN.EXE"})
    {
        const std::string strDetail = LocalErrorDetail(EBUSY, pszPath);
        EXPECT_NE(strDetail.find("the game is running"), std::string::npos) << strDetail;
        EXPECT_NE(strDetail.find("Close the game"), std::string::npos) << strDetail;
    }
    EXPECT_EQ(LocalErrorDetail(EBUSY, "system\\kelvorn.dll"), "system\\kelvorn.dll is in use by another program");
}

} // namespace
