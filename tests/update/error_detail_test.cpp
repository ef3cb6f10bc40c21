// Every way a mirror (or what stands between it and the player) can fail a run ends with its own detail line,
// which says what happened: a body without a length, in chunks, in an encoding nobody asked for, not a manifest,
// an empty one, a certificate that is not trusted, no secure connection at all, a redirect loop, a proxy nobody answers
// at, a damaged archive, an archive of another version. And a cache that keeps the previous release's archives is asked
// past once.
#include "update/files/program_files.h"
#include "update/net/http_transfer.h"
#include "update/update_worker.h"

#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <zlib.h>

namespace fs = std::filesystem;

namespace
{

constexpr const char* kInfoError = "Error downloading update information";

// Bytes in the gzip format, as a server that compresses what it sends would send them.
std::string Gzip(const std::string& strBytes)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string strOut(deflateBound(&stream, static_cast<uLong>(strBytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strBytes.data()));
    stream.avail_in = static_cast<uInt>(strBytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(strOut.data());
    stream.avail_out = static_cast<uInt>(strOut.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    strOut.resize(stream.total_out);
    deflateEnd(&stream);
    return strOut;
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* pszName, const char* pszValue) : m_strName(pszName)
    {
        if (const char* pszOld = std::getenv(pszName))
        {
            m_old = pszOld;
        }
        pszValue != nullptr ? ::setenv(pszName, pszValue, 1) : ::unsetenv(pszName);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_strName.c_str(), m_old->c_str(), 1) : ::unsetenv(m_strName.c_str()); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_strName;
    std::optional<std::string> m_old;
};

class ErrorDetailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The mirror's https side has a certificate nobody trusts: made here, signed by itself.
        std::string strOutput;
        ASSERT_EQ(RunTool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj /CN=127.0.0.1 -keyout '" +
                              (m_temp / "key.pem").string() + "' -out '" + (m_temp / "cert.pem").string() + "'",
                          &strOutput),
                  0)
            << strOutput;
        ASSERT_TRUE(PublishClient(m_www / "m", m_client));
        m_server.emplace(m_www,
                         NginxExtra{"location /spa/ { try_files $uri /spa/index.html; }\n"
                                    "location /loop/ { return 302 $uri; }\n"
                                    "location /tls/ { return 302 https://127.0.0.1:{port2}$uri; }\n"
                                    "location /plain/ { return 302 https://127.0.0.1:{port}$uri; }\n"
                                    "location /zipped/ { add_header Content-Encoding gzip; }\n"
                                    "location ~ ^/zippedpacks/.*\\.pack$ { add_header Content-Encoding gzip; }\n",
                                    "server { listen 127.0.0.1:{port2} ssl; root {root}; ssl_certificate " +
                                        (m_temp / "cert.pem").string() + "; ssl_certificate_key " +
                                        (m_temp / "key.pem").string() + "; }\n"});
        fs::create_directories(m_install);
    }

    // A mirror folder holding what the published one does, as the case then changes it.
    fs::path CopyOfMirror(const std::string& strFolder)
    {
        fs::create_directories((m_www / strFolder).parent_path());
        fs::copy(m_www / "m", m_www / strFolder, fs::copy_options::recursive);
        return m_www / strFolder;
    }
    std::string Host(const std::string& strFolder) const { return m_server->Host() + "/" + strFolder; }

    struct CRun
    {
        bool bOk = false;
        std::vector<std::string> statuses;
        std::vector<std::string> details;
    };
    CRun Update(const std::string& strHost)
    {
        CRecordingView view({strHost}, 0);
        CUpdateWorker worker;
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        CRun run;
        run.bOk = worker.Run();
        run.statuses = view.Statuses();
        run.details = view.Details();
        return run;
    }

    TempDir m_temp;
    fs::path m_www = m_temp / "www";
    fs::path m_install = m_temp / "install";
    const ClientFileMap m_client = {{"a.txt", RandomBytes(3000, 5)}};
    std::optional<NginxServer> m_server;
    std::unique_ptr<FaultServer> m_pFault;
};

// What one case sets up: the mirror the run is pointed at, and what its detail then says.
struct CMirrorSetup
{
    std::string strHost;
    std::string strDetail;
};

struct DetailCase
{
    const char* pszName;
    std::function<CMirrorSetup(ErrorDetailTest& test)> mirror;
    std::string strLine;
};

void PrintTo(const DetailCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ErrorDetailCaseTest : public ErrorDetailTest, public ::testing::WithParamInterface<DetailCase>
{
public:
    using ErrorDetailTest::CopyOfMirror;
    using ErrorDetailTest::Host;
    using ErrorDetailTest::m_pFault;
    using ErrorDetailTest::m_www;
};

TEST_P(ErrorDetailCaseTest, EndsWithItsOwnDetail)
{
    ScopedEnv allProxy("all_proxy", nullptr);
    ScopedEnv noProxy("no_proxy", nullptr);
    ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    const std::string strDeadProxy = "127.0.0.1:" + std::to_string(FindFreePort());
    const bool bThroughProxy = std::string(GetParam().pszName) == "AProxyNobodyAnswersAt";
    ScopedEnv httpProxy("http_proxy", bThroughProxy ? ("http://" + strDeadProxy).c_str() : nullptr);
    CMirrorSetup setup = GetParam().mirror(*this);
    if (bThroughProxy)
    {
        setup.strDetail = "the proxy " + strDeadProxy + " refused the connection";
    }
    const CRun run = Update(setup.strHost);
    EXPECT_FALSE(run.bOk);
    ASSERT_FALSE(run.statuses.empty());
    EXPECT_EQ(run.statuses.back(), GetParam().strLine) << ::testing::PrintToString(run.statuses);
    EXPECT_EQ(run.details, std::vector<std::string>{setup.strDetail});
    EXPECT_TRUE(ClientFiles(m_install).empty());
}

// The published manifest and archive, as a fault server plays them.
std::string Manifest(ErrorDetailCaseTest& test)
{
    return ReadFile(test.m_www / "m/patch.dat");
}
std::string Archive(ErrorDetailCaseTest& test)
{
    return ReadFile(test.m_www / "m/a.txt.pack");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorDetailCaseTest,
    ::testing::Values(
        DetailCase{"AManifestWithoutALength",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       test.m_pFault = std::make_unique<FaultServer>(
                           std::vector<FaultReply>{{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + Manifest(test)}});
                       return CMirrorSetup{test.m_pFault->Host(), "the mirror sent patch.dat without a Content-Length"};
                   },
                   kInfoError},
        DetailCase{"AManifestInChunks",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       const std::string strText = Manifest(test);
                       char sz[16];
                       std::snprintf(sz, sizeof(sz), "%zx\r\n", strText.size());
                       test.m_pFault = std::make_unique<FaultServer>(std::vector<FaultReply>{
                           {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                            std::string(sz) + strText + "\r\n0\r\n\r\n"}});
                       return CMirrorSetup{test.m_pFault->Host(),
                                           "the mirror sent patch.dat in chunks, without a Content-Length"};
                   },
                   kInfoError},
        DetailCase{"AManifestInAnEncodingNobodyAskedFor",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       const fs::path zipped = test.CopyOfMirror("zipped/m");
                       WriteFile(zipped / "patch.dat", Gzip(ReadFile(zipped / "patch.dat")));
                       return CMirrorSetup{test.Host("zipped/m"),
                                           "the mirror sent patch.dat in the gzip encoding, which was not asked for"};
                   },
                   kInfoError},
        DetailCase{"AWebPageForTheManifest",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       WriteFile(test.m_www / "spa/index.html", "<html><body>Our new site!</body></html>\n");
                       return CMirrorSetup{test.Host("spa"),
                                           "what the mirror sent as patch.dat is not a manifest (a web page)"};
                   },
                   kInfoError},
        DetailCase{"AnEmptyManifest",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       WriteFile(test.CopyOfMirror("empty") / "patch.dat", "");
                       return CMirrorSetup{test.Host("empty"), "the mirror's patch.dat is empty"};
                   },
                   kInfoError},
        DetailCase{"ACertificateNobodyTrusts",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       test.CopyOfMirror("tls/m");
                       return CMirrorSetup{test.Host("tls/m"),
                                           "the certificate the mirror showed for patch.dat is not trusted"};
                   },
                   kInfoError},
        // https to a port that speaks plain HTTP: the handshake cannot even begin.
        DetailCase{"NoSecureConnection",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       test.CopyOfMirror("plain/m");
                       return CMirrorSetup{test.Host("plain/m"),
                                           "no secure (TLS) connection to the mirror could be set up for patch.dat"};
                   },
                   kInfoError},
        DetailCase{"ARedirectLoop",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       return CMirrorSetup{
                           test.Host("loop/m"),
                           "the mirror redirected the request for patch.dat more than 5 times (a redirect loop)"};
                   },
                   kInfoError},
        DetailCase{"AProxyNobodyAnswersAt",
                   [](ErrorDetailTest& base) {
                       return CMirrorSetup{static_cast<ErrorDetailCaseTest&>(base).Host("m"), {}};
                   },
                   kInfoError},
        DetailCase{"AnArchiveWithoutALength",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       // patch.dat, then the patch index (there is none), then the archive.
                       test.m_pFault = std::make_unique<FaultServer>(
                           std::vector<FaultReply>{{ResponseHead(200, Manifest(test).size()) + Manifest(test)},
                                                   {ResponseHead(404, 0)},
                                                   {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + Archive(test)}});
                       return CMirrorSetup{test.m_pFault->Host(), "the mirror sent a.txt without a Content-Length"};
                   },
                   "Error downloading: a.txt"},
        DetailCase{"AnArchiveInAnEncodingNobodyAskedFor",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       const fs::path zipped = test.CopyOfMirror("zippedpacks/m");
                       WriteFile(zipped / "a.txt.pack", Gzip(ReadFile(zipped / "a.txt.pack")));
                       return CMirrorSetup{test.Host("zippedpacks/m"),
                                           "the mirror sent a.txt in the gzip encoding, which was not asked for"};
                   },
                   "Error downloading: a.txt"},
        // The end record's offset of the central directory overwritten: the archive's length is as listed.
        DetailCase{"ADamagedArchiveEnd",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       const fs::path damaged = test.CopyOfMirror("damaged");
                       std::string strArchive = ReadFile(damaged / "a.txt.pack");
                       strArchive.replace(strArchive.size() - 6, 4, "\xff\xff\xff\x7f");
                       WriteFile(damaged / "a.txt.pack", strArchive);
                       return CMirrorSetup{test.Host("damaged"), "the archive the mirror sent for a.txt is damaged "
                                                                 "(the central directory is not where the end record "
                                                                 "puts it)"};
                   },
                   "Error installing: a.txt"},
        DetailCase{"AnArchiveOfAnotherVersion",
                   [](ErrorDetailTest& base)
                   {
                       auto& test = static_cast<ErrorDetailCaseTest&>(base);
                       const fs::path other = test.CopyOfMirror("other");
                       EXPECT_TRUE(PublishClient(test.m_www / "older", {{"a.txt", "the previous release's a.txt"}}));
                       fs::copy_file(test.m_www / "older/a.txt.pack", other / "a.txt.pack",
                                     fs::copy_options::overwrite_existing);
                       return CMirrorSetup{test.Host("other"), "the mirror serves another version of this file"};
                   },
                   "Error installing: a.txt"}),
    [](const ::testing::TestParamInfo<DetailCase>& info) { return std::string(info.param.pszName); });

// A cache in front of the mirror (nginx's proxy cache here, which like Varnish pays no heed to a request's
// no-cache) still holds the previous release's archive after the mirror was published anew. The first answer
// makes another version of the file; the second request, with a query the cache has no answer to, gets the
// mirror's own archive, and the install is healed in the same run.
TEST(CacheInFrontOfTheMirrorTest, ServesThePreviousReleaseOnceAndTheQueryHealsTheInstall)
{
    TempDir temp;
    const fs::path www = temp / "www";
    const ClientFileMap first = {{"a.txt", "release one's a.txt"}, {"b.txt", "b stays the same"}};
    ASSERT_TRUE(PublishClient(www / "m", first));
    // The cache answers on the second port, keeps every archive it fetched for an hour, and passes patch.dat on.
    NginxServer server(www, {{},
                             "proxy_cache_path {work}/cache keys_zone=archives:1m;\n"
                             "server {\n"
                             "    listen 127.0.0.1:{port2};\n"
                             "    location ~ \\.pack$ { proxy_pass http://127.0.0.1:{port}; proxy_cache archives;\n"
                             "        proxy_cache_valid 200 1h; add_header X-Cache $upstream_cache_status; }\n"
                             "    location / { proxy_pass http://127.0.0.1:{port}; }\n"
                             "}\n"});
    const std::string strCache = "127.0.0.1:" + std::to_string(server.Port2()) + "/m";
    const auto update = [&](const fs::path& install)
    {
        fs::create_directories(install);
        CRecordingView view({strCache}, 0);
        CUpdateWorker worker;
        ScopedCurrentDir cd(install);
        worker.SetMainWindow(&view);
        const bool bOk = worker.Run();
        return std::pair(bOk, view.Statuses());
    };
    ASSERT_TRUE(update(temp / "earlier").first);
    ASSERT_EQ(ClientFiles(temp / "earlier"), first);

    const ClientFileMap second = {{"a.txt", "release two's a.txt, longer than before"}, {"b.txt", "b stays the same"}};
    ASSERT_TRUE(PublishClient(www / "m", second));
    // The cache still answers with the first release's archive.
    const CDownload cached = DownloadBody("http://" + strCache + "/a.txt.pack");
    ASSERT_TRUE(cached.body);
    EXPECT_TRUE(*cached.body != ReadFile(www / "m/a.txt.pack"));

    const auto [bOk, statuses] = update(temp / "player");
    ASSERT_TRUE(bOk) << ::testing::PrintToString(statuses);
    EXPECT_EQ(ClientFiles(temp / "player"), second);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Downloading: a.txt"), 2);
    EXPECT_TRUE(server.Requested("GET /m/a.txt.pack?fresh="));
    // The query reaches the mirror itself; what the cache holds under the plain name is still the old archive.
    EXPECT_TRUE(*DownloadBody("http://" + strCache + "/a.txt.pack").body == *cached.body);
}

} // namespace
