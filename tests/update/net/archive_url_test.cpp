#include "update/files/program_files.h"
#include "update/files/text.h"
#include "update/net/http_transfer_url.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The bytes a server finds in a URL path: escapes decoded.
std::string DecodeUrlPath(const std::string& strPath)
{
    std::string out;
    for (std::size_t i = 0; i < strPath.size(); ++i)
    {
        if (strPath[i] == '%' && i + 2 < strPath.size())
        {
            out.push_back(static_cast<char>(HexDigitValue(strPath[i + 1]) * 16 + HexDigitValue(strPath[i + 2])));
            i += 2;
        }
        else
        {
            out.push_back(strPath[i]);
        }
    }
    return out;
}

// Every manifest path reaches the server as itself (backslashes as '/'): the transfer percent-encodes the
// archive's address, and a space, '%', '?' and '#' are bytes of the name, never the start of an escape, a query
// or a fragment.
TEST(ArchiveUrl, NamesTheVeryFileWhateverItsNameHolds)
{
    const struct
    {
        const char* pszPath;
        const char* pszUrl; // as sent
    } cases[] = {
        {"system\\kelvorn.exe", "http://m:81/x/system/kelvorn.exe.pack"},
        {"tracks\\xr591\\tube 1.spm", "http://m:81/x/tracks/xr591/tube%201.spm.pack"},
        {"100%.txt", "http://m:81/x/100%25.txt.pack"},
        {"a%41.txt", "http://m:81/x/a%2541.txt.pack"},
        {"what?.txt", "http://m:81/x/what%3F.txt.pack"},
        {"track#1.ogg", "http://m:81/x/track%231.ogg.pack"},
        {"caf\xc3\xa9 (1)+.dat", "http://m:81/x/caf%C3%A9%20(1)+.dat.pack"},
    };
    for (const auto& c : cases)
    {
        const std::string strSent = NormaliseTransferUrl(ArchiveUrl("m:81/x", c.pszPath));
        EXPECT_EQ(strSent, c.pszUrl) << c.pszPath;
        std::string strExpected = std::string(c.pszPath) + ".pack";
        for (char& ch : strExpected)
        {
            ch = ch == '\\' ? '/' : ch;
        }
        const std::string strPrefix = "http://m:81/x/";
        ASSERT_EQ(strSent.rfind(strPrefix, 0), 0u);
        EXPECT_EQ(DecodeUrlPath(strSent.substr(strPrefix.size())), strExpected) << c.pszPath;
    }
    EXPECT_EQ(NormaliseTransferUrl(MirrorFileUrl("m", kManifestFileName)), "http://m/patch.dat");
}

} // namespace
