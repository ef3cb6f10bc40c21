/*
 * Runs NormaliseTransferUrl over a table of inputs and compares each result with the expected
 * text. A UrlCase row becomes one run of the single TEST_P body, so a new rule needs only a new
 * row. The rows pin that backslashes become slashes, that bytes unfit for a URL path are
 * percent-encoded, and that a URL already in good form comes back unchanged.
 */
#include "update/net/http_transfer_url.h"

#include <gtest/gtest.h>

namespace
{

struct UrlCase
{
    const char* pszIn;
    const char* pszOut;
};

class NormaliseTransferUrlTest : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P(NormaliseTransferUrlTest, SendsAWellFormedUrl)
{
    EXPECT_EQ(NormaliseTransferUrl(GetParam().pszIn), GetParam().pszOut);
}

// Encoding works byte by byte with upper-case hex digits: the single byte 0xE9 becomes %E9 and
// 0x01 becomes %01. The scheme, host and port keep their spelling, as HOST:443 shows, and no slash
// is added after a bare host.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormaliseTransferUrlTest,
    ::testing::Values(UrlCase{"http://mirror.example/patch.dat", "http://mirror.example/patch.dat"},
                      UrlCase{"http://127.0.0.1:8080/m1/system\\kelvorn.exe.pack",
                              "http://127.0.0.1:8080/m1/system/kelvorn.exe.pack"},
                      UrlCase{"http://host\\data\\file.pack", "http://host/data/file.pack"},
                      UrlCase{"http://host/my maps\\big map.pack", "http://host/my%20maps/big%20map.pack"},
                      // Names are literal: a '%' is a percent sign, never an escape the caller meant.
                      UrlCase{"http://host/100%.txt.pack", "http://host/100%25.txt.pack"},
                      UrlCase{"http://host/a%41.pack", "http://host/a%2541.pack"},
                      UrlCase{"http://host/track#1.ogg.pack", "http://host/track%231.ogg.pack"},
                      UrlCase{"http://host/caf\xe9\"<>^`{|}.pack", "http://host/caf%E9%22%3C%3E%5E%60%7B%7C%7D.pack"},
                      UrlCase{"http://host/a\tb\x01.pack", "http://host/a%09b%01.pack"},
                      UrlCase{"http://host/a(1)+b,c;d=e!$&'*@:~_-.pack", "http://host/a(1)+b,c;d=e!$&'*@:~_-.pack"},
                      // Names, never queries: a '?' is a byte of the name.
                      UrlCase{"http://host/what?.txt.pack", "http://host/what%3F.txt.pack"},
                      UrlCase{"http://host/page?id=a b&x=1?2\\", "http://host/page%3Fid=a%20b&x=1%3F2/"},
                      UrlCase{"https://HOST:443/x", "https://HOST:443/x"}, UrlCase{"http://host", "http://host"},
                      UrlCase{"http://host/", "http://host/"}));

} // namespace
