// A mirror that lies, or a client that a publisher made awkward: update runs against a real nginx whose folders
// have been tampered with, each checking the one property a player depends on.
#include "update/files/program_files.h"
#include "update/lists/patch_list.h"
#include "update/net/http_transfer.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/update_worker.h"
#include "update/zip/pack_archive.h"

#include "app/mirror_list.h"
#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/zip_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace
{

// The process's peak resident memory in bytes since the last ResetPeakMemory; 0 when it cannot be read.
uint64_t PeakMemory()
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
    {
        if (strLine.starts_with("VmHWM:"))
        {
            return std::stoull(strLine.substr(6)) * 1024;
        }
    }
    return 0;
}

uint64_t CurrentMemory()
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
    {
        if (strLine.starts_with("VmRSS:"))
        {
            return std::stoull(strLine.substr(6)) * 1024;
        }
    }
    return 0;
}

// Starts the peak over from the memory in use now; false when the system cannot.
bool ResetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// Watches a folder while a run works in it and remembers the largest file it saw there (archives aside).
class CLargestFileWatch
{
public:
    explicit CLargestFileWatch(fs::path folder) : m_folder(std::move(folder))
    {
        m_thread = std::thread(
            [this]
            {
                while (!m_bStop.load())
                {
                    std::error_code ec;
                    for (fs::recursive_directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec))
                    {
                        std::error_code ecSize;
                        const uintmax_t nSize = it->is_regular_file(ecSize) ? it->file_size(ecSize) : 0;
                        if (!ecSize && !it->path().string().ends_with(kArchiveSuffix) && nSize > m_nLargest.load())
                        {
                            m_nLargest.store(nSize);
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
    }
    ~CLargestFileWatch() { Stop(); }
    CLargestFileWatch(const CLargestFileWatch&) = delete;
    CLargestFileWatch& operator=(const CLargestFileWatch&) = delete;

    uint64_t Stop()
    {
        m_bStop.store(true);
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        return m_nLargest.load();
    }

private:
    fs::path m_folder;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_nLargest{0};
    std::thread m_thread;
};

class HostileMirrorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(GenerateReleaseKey(m_keyFile, m_publicKey, strError)) << strError;
        fs::create_directories(m_install);
        fs::create_directories(m_www);
        m_pServer = std::make_unique<NginxServer>(m_www);
    }

    void Publish(const ClientFileMap& client, const std::string& strMirror = "m1", bool bSigned = false)
    {
        m_client = client;
        ASSERT_TRUE(PublishClient(m_www / strMirror, client, bSigned ? m_keyFile : fs::path()));
    }

    // One run from the mirrors named (the first selected); the view it reported to.
    bool Update(CRecordingView& view, bool bWithKey = false)
    {
        CUpdateWorker worker;
        worker.SetReleaseKey(bWithKey ? std::optional(m_publicKey) : std::nullopt);
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        return worker.Run();
    }

    std::string Host(const std::string& strMirror) const { return m_pServer->Host() + "/" + strMirror; }

    // Every request line of the access log for an archive, by path.
    std::map<std::string, int> ArchiveRequests() const
    {
        std::map<std::string, int> requests;
        for (const std::string& strLine : Lines(m_pServer->AccessLog()))
        {
            const std::size_t nEnd = strLine.find(".pack ");
            if (strLine.starts_with("GET ") && nEnd != std::string::npos)
            {
                ++requests[strLine.substr(4, nEnd + 5 - 4)];
            }
        }
        return requests;
    }

    TempDir m_temp;
    fs::path m_keyFile = m_temp / "publisher.key";
    fs::path m_www = m_temp / "www";
    fs::path m_install = m_temp / "install";
    CReleasePublicKey m_publicKey;
    ClientFileMap m_client;
    std::unique_ptr<NginxServer> m_pServer;
};

// Names that differ only in letter case name one file on Windows: the run refuses the list before it fetches
// anything, and says which two names clash.
TEST_F(HostileMirrorTest, NamesDifferingOnlyInLetterCaseEndTheRunBeforeAnyFetch)
{
    Publish({{"Readme.txt", "first\n"}, {"data/x.bin", "x\n"}});
    const std::string strOther = "second\n";
    WriteFile(
        m_www / "m1/patch.dat", ReadFile(m_www / "m1/patch.dat") + "0x" +
                                    [&]
                                    {
                                        char sz[16];
                                        std::snprintf(sz, sizeof(sz), "%x", ReferenceSum(strOther));
                                        return std::string(sz);
                                    }() +
                                    "\treadme.txt\n");
    CRecordingView view({Host("m1")}, 0);
    EXPECT_FALSE(Update(view));
    ASSERT_FALSE(view.Statuses().empty());
    EXPECT_EQ(view.Statuses().back(), "Error downloading update information");
    ASSERT_EQ(view.Details().size(), 1u);
    EXPECT_NE(view.Details()[0].find("Readme.txt"), std::string::npos) << view.Details()[0];
    EXPECT_NE(view.Details()[0].find("readme.txt"), std::string::npos) << view.Details()[0];
    m_pServer->WaitForAccessLogLines(1);
    EXPECT_TRUE(ArchiveRequests().empty());
    EXPECT_TRUE(ClientFiles(m_install).empty());
}

struct OversizedCase
{
    const char* pszName;
    const char* pszFile; // below www/m1
    bool bWithKey;
};

class OversizedListTest : public HostileMirrorTest, public ::testing::WithParamInterface<OversizedCase>
{
};

// A list of 1 GiB is refused at its head: the run (or the mirror selector) ends without reading it, and the
// process's memory does not grow with it.
TEST_P(OversizedListTest, IsRefusedWithoutReadingIt)
{
    const OversizedCase& c = GetParam();
    Publish({{"a.txt", "alpha\n"}}, "m1", true);
    const fs::path list = m_www / "m1" / c.pszFile;
    fs::create_directories(list.parent_path());
    {
        std::ofstream create(list, std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(list, 1ull << 30); // sparse: no disk used
    if (!ResetPeakMemory())
    {
        GTEST_SKIP() << "this system cannot reset the peak memory count (/proc/self/clear_refs)";
    }
    const uint64_t nBefore = CurrentMemory();
    if (std::string(c.pszFile).ends_with("mirror.dat"))
    {
        const MirrorListResult result = LoadMirrorList(Host("m1"));
        EXPECT_FALSE(result.bFetched);
        EXPECT_TRUE(result.file.hosts.empty());
    }
    else
    {
        CRecordingView view({Host("m1")}, 0);
        EXPECT_FALSE(Update(view, c.bWithKey));
        ASSERT_FALSE(view.Statuses().empty());
        EXPECT_TRUE(view.Statuses().back().starts_with("Error ")) << view.Statuses().back();
        ASSERT_EQ(view.Details().size(), 1u);
        EXPECT_NE(view.Details()[0].find(c.pszFile), std::string::npos) << view.Details()[0];
        EXPECT_TRUE(ClientFiles(m_install).empty());
    }
    EXPECT_LT(PeakMemory(), nBefore + (64u << 20)) << "before: " << nBefore;
}

INSTANTIATE_TEST_SUITE_P(Cases, OversizedListTest,
                         ::testing::Values(OversizedCase{"Manifest", "patch.dat", false},
                                           OversizedCase{"Release", "release.dat", true},
                                           OversizedCase{"MirrorList", "varnholt/updates/mirror.dat", false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A one-entry ZIP archive of nSize zeros, deflated (run-length: fast, and about 1,000 to 1): an inflation bomb.
// nDeclared, when not 0, is the uncompressed size its headers claim instead of the real one.
std::string ZerosArchive(const std::string& strName, uint64_t nSize, uint32_t nDeclared)
{
    static std::map<uint64_t, std::pair<std::string, uint32_t>> cache; // size to deflate stream and CRC-32
    auto& [strData, dwCrc] = cache[nSize];
    if (strData.empty())
    {
        z_stream z{};
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK)
        {
            return {};
        }
        std::vector<unsigned char> zeros(1u << 20, 0);
        std::vector<unsigned char> out(1u << 16);
        uLong crc = crc32(0, nullptr, 0);
        for (uint64_t nDone = 0; nDone < nSize;)
        {
            const auto nTake = static_cast<uInt>(std::min<uint64_t>(zeros.size(), nSize - nDone));
            crc = crc32(crc, zeros.data(), nTake);
            nDone += nTake;
            z.next_in = zeros.data();
            z.avail_in = nTake;
            const int nFlush = nDone == nSize ? Z_FINISH : Z_NO_FLUSH;
            do
            {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, nFlush);
                strData.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        dwCrc = static_cast<uint32_t>(crc);
    }
    CHandEntry entry(strName, "", true);
    entry.strCompressed = strData;
    entry.crc = dwCrc;
    entry.nUncompressed = nDeclared != 0 ? nDeclared : static_cast<uint32_t>(nSize);
    entry.nMadeBy = 0x0014;
    entry.dwExternal = 0x20;
    return HandArchive({entry});
}

struct BombCase
{
    const char* pszName;
    bool bWithKey;
    bool bDeclareSmall; // the archive claims the file's real size, though its data inflates far beyond it
    const char* pszErrorLine;
    const char* pszDetail;      // a part of the error detail; empty: none is asked for
    bool bWithinTheCap = false; // a bomb small enough to pass the signed size's cap: 3 MiB of zeros
};

class InflationBombTest : public HostileMirrorTest, public ::testing::WithParamInterface<BombCase>
{
};

// An archive of about 1.5 MB that inflates to 1.5 GiB, served for a file of 3,000 bytes: the run refuses it
// with little memory and without a large file on disk.
TEST_P(InflationBombTest, CostsNeitherMemoryNorDisk)
{
    const BombCase& c = GetParam();
    Publish({{"a.txt", "alpha\n"}, {"bomb.bin", RandomBytes(3000, 7)}}, "m1", true);
    std::string strBomb = ZerosArchive("bomb.bin", c.bWithinTheCap ? 3u << 20 : 3ull << 29, c.bDeclareSmall ? 3000 : 0);
    if (c.bWithinTheCap)
    {
        ASSERT_LT(strBomb.size(), 3693u);
    }
    else
    {
        ASSERT_GT(strBomb.size(), 1u << 20);
        ASSERT_LT(strBomb.size(), 4u << 20);
    }
    WriteFile(m_www / "m1/bomb.bin.pack", strBomb);

    ASSERT_TRUE(ResetPeakMemory());
    const uint64_t nBefore = CurrentMemory();
    CLargestFileWatch watch(m_install);
    CRecordingView view({Host("m1")}, 0);
    EXPECT_FALSE(Update(view, c.bWithKey));
    const uint64_t nLargest = watch.Stop();
    ASSERT_FALSE(view.Statuses().empty());
    EXPECT_EQ(view.Statuses().back(), c.pszErrorLine);
    if (*c.pszDetail != '\0')
    {
        ASSERT_EQ(view.Details().size(), 1u);
        EXPECT_NE(view.Details()[0].find(c.pszDetail), std::string::npos) << view.Details()[0];
    }
    EXPECT_LE(nLargest, 65536u);
    EXPECT_LT(PeakMemory(), nBefore + (64u << 20)) << "before: " << nBefore;
    EXPECT_FALSE(fs::exists(m_install / "bomb.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InflationBombTest,
    // With a key the archive is longer than a file of the signed size can make: it is
    // refused at its head, before anything of it is read.
    ::testing::Values(BombCase{"ReleaseSizeWithKey", true, false, "Error downloading: bomb.bin",
                               "more than the 3693 bytes it may have"},
                      BombCase{"DeclaredSizeWithoutKey", false, true, "Error installing: bomb.bin", ""},
                      BombCase{"DeclaredSizeWithKey", true, true, "Error downloading: bomb.bin",
                               "more than the 3693 bytes it may have"},
                      BombCase{"DeclaredSizeWithKeyWithinTheCap", true, true, "Error installing: bomb.bin", "", true},
                      BombCase{"ReleaseSizeWithKeyWithinTheCap", true, false, "Error verifying: bomb.bin", "", true}),
    [](const auto& info) { return std::string(info.param.pszName); });

uint64_t NeededBytes(const std::string& strDetail);

struct EndlessCase
{
    const char* pszName;
    bool bWithKey;
};

class EndlessArchiveTest : public HostileMirrorTest, public ::testing::WithParamInterface<EndlessCase>
{
};

// A genuine release whose archive for a 2 MB file one mirror serves as 64 GiB, to an install on a disk of 48 MiB.
// With a key the body is longer than the signed size allows: it is refused at its head and the next mirror serves
// the file. Without one it is refused at its head as more than the disk can take. Either way nothing of it is
// written and the disk keeps its room.
TEST_P(EndlessArchiveTest, NeverFillsTheDisk)
{
    const EndlessCase& c = GetParam();
    Publish({{"a.txt", "alpha\n"}, {"big.bin", RandomBytes(2u << 20, 81)}}, "m1", c.bWithKey);
    fs::copy(m_www / "m1", m_www / "m2", fs::copy_options::recursive);
    fs::resize_file(m_www / "m1/big.bin.pack", 64ull << 30); // sparse: it costs the mirror's disk nothing
    ScopedTmpfs disk(m_install, 48u << 20);
    if (!disk.IsMounted())
    {
        GTEST_SKIP() << disk.Error();
    }
    const uint64_t nFreeBefore = disk.FreeBytes();
    std::atomic<uint64_t> nLeast{nFreeBefore};
    std::atomic<bool> bDone{false};
    std::thread watch(
        [&]
        {
            while (!bDone.load())
            {
                nLeast.store(std::min(nLeast.load(), disk.FreeBytes()));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    CRecordingView view({Host("m1"), Host("m2")}, 0);
    const bool bUpdated = Update(view, c.bWithKey);
    bDone.store(true);
    watch.join();
    ASSERT_FALSE(view.Statuses().empty());
    if (c.bWithKey)
    {
        EXPECT_TRUE(bUpdated) << ::testing::PrintToString(view.Statuses());
        EXPECT_EQ(ClientFiles(m_install), m_client);
        EXPECT_TRUE(m_pServer->Requested("GET /m2/big.bin.pack "));
    }
    else
    {
        EXPECT_FALSE(bUpdated);
        EXPECT_EQ(view.Statuses().back(), "Error installing: big.bin");
        ASSERT_EQ(view.Details().size(), 1u);
        // The archive and the file it would unpack to, both of about the announced size.
        EXPECT_GT(NeededBytes(view.Details()[0]), 64ull << 30) << view.Details()[0];
        EXPECT_FALSE(fs::exists(m_install / LocalArchiveName("big.bin").substr(2)));
    }
    // The install's own files aside (a few MiB), the disk never lost more than the reserve leaves.
    EXPECT_GT(nLeast.load(), nFreeBefore - (8u << 20)) << "free before: " << nFreeBefore;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndlessArchiveTest,
                         ::testing::Values(EndlessCase{"WithAKey", true}, EndlessCase{"WithoutAKey", false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The local archive of big.dat in the install folder, as a name there.
std::string BigArchiveName()
{
    return LocalArchiveName("big.dat").substr(2);
}

struct LinkAtNameCase
{
    const char* pszName;
    std::string (*name)(); // the name in the install folder a link is put at
    bool bHardLink;        // a second name of the outside file rather than a symbolic link to it
    bool bPartialArchive;  // the first MiB of big.dat's archive lies in its local archive
    bool bWithKey;
    const char* pszLastStatus; // the run's last status line
    const char* pszSaid;       // a part of a status line or the error detail, which names the link
};

class LinkAtNameTest : public HostileMirrorTest, public ::testing::WithParamInterface<LinkAtNameCase>
{
};

// A link standing at a name the program writes, leading to a file outside the install folder: nothing is written
// through it, the link stays as it is, and the run says that the name is a link.
TEST_P(LinkAtNameTest, IsNotFollowedAndTheRunSaysWhy)
{
    const LinkAtNameCase& c = GetParam();
    Publish({{"a.txt", "alpha\n"}, {"big.dat", RandomBytes(3u << 20, 71)}}, "m1", c.bWithKey);
    const fs::path outside = m_temp / "outside/precious.txt";
    WriteFile(outside, "the player's own file\n");
    const fs::path name = m_install / c.name();
    if (c.bPartialArchive)
    {
        WriteFile(m_install / BigArchiveName(), ReadFile(m_www / "m1/big.dat.pack").substr(0, 1u << 20));
    }
    if (c.bHardLink)
    {
        fs::create_hard_link(outside, name);
    }
    else
    {
        fs::create_symlink(outside, name);
    }
    CRecordingView view({Host("m1")}, 0);
    Update(view, c.bWithKey);
    const std::vector<std::string> statuses = view.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), c.pszLastStatus) << ::testing::PrintToString(statuses);
    std::vector<std::string> said = statuses;
    for (const std::string& strDetail : view.Details())
    {
        said.push_back(strDetail);
    }
    EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                            [&](const std::string& strLine) { return strLine.find(c.pszSaid) != std::string::npos; }))
        << ::testing::PrintToString(said);
    EXPECT_EQ(ReadFile(outside), "the player's own file\n");
    EXPECT_TRUE(c.bHardLink ? fs::equivalent(outside, name) : fs::is_symlink(name));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkAtNameTest,
    ::testing::Values(
        LinkAtNameCase{"LocalArchive", BigArchiveName, false, false, false, "Error installing: big.dat",
                       ".pack is a link, and the updater writes nothing through a link"},
        LinkAtNameCase{"LocalArchiveHardLink", BigArchiveName, true, false, false, "Error installing: big.dat",
                       ".pack is a link"},
        LinkAtNameCase{"SideFile", [] { return "." + BigArchiveName() + ".ifrange.tmp"; }, false, false, false,
                       "Error installing: big.dat", ".pack.ifrange.tmp is a link"},
        LinkAtNameCase{"SideFileOfAPartialArchive", [] { return "." + BigArchiveName() + ".ifrange.tmp"; }, false, true,
                       false, "Error installing: big.dat", ".pack.ifrange.tmp is a link"},
        LinkAtNameCase{"AcceptedRelease", [] { return std::string(kAcceptedReleaseFileName); }, false, false, true,
                       "Error installing: .zentorupdate.release", ".zentorupdate.release is a link"},
        LinkAtNameCase{"InstallIndex", [] { return std::string(kInstallIndexFileName); }, false, false, false,
                       kClosingLine,
                       "Not recording the install index (the next start reads every file): .zentorupdate.index is "
                       "a link"},
        // The journal only keeps word of a run that ends early: the index written at the end says the same.
        LinkAtNameCase{"InstallJournal", [] { return std::string(kInstallJournalFileName); }, false, false, false,
                       kClosingLine, kClosingLine},
        LinkAtNameCase{"InstallJournalHardLink", [] { return std::string(kInstallJournalFileName); }, true, false,
                       false, kClosingLine, kClosingLine}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A file the run replaces keeps the permission bits it had; one it creates gets those of a new file.
TEST_F(HostileMirrorTest, AReplacedFileKeepsItsPermissionBits)
{
    Publish({{"run.sh", "#!/bin/sh\necho new\n"}, {"private.cfg", "key=new\n"}, {"fresh.txt", "new\n"}});
    WriteFile(m_install / "run.sh", "#!/bin/sh\necho old\n");
    WriteFile(m_install / "private.cfg", "key=old\n");
    fs::permissions(m_install / "run.sh", static_cast<fs::perms>(0755));
    fs::permissions(m_install / "private.cfg", static_cast<fs::perms>(0600));
    CRecordingView view({Host("m1")}, 0);
    ASSERT_TRUE(Update(view)) << ::testing::PrintToString(view.Statuses());
    EXPECT_EQ(ClientFiles(m_install), m_client);
    EXPECT_EQ(fs::status(m_install / "run.sh").permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(m_install / "private.cfg").permissions(), static_cast<fs::perms>(0600));
    const mode_t nUmask = ::umask(0);
    ::umask(nUmask);
    EXPECT_EQ(fs::status(m_install / "fresh.txt").permissions(), static_cast<fs::perms>(0666 & ~nUmask));
}

// A file name of 246 bytes packs, and its archive, too large for memory, gets a local archive name that fits
// the file system: the file installs.
TEST_F(HostileMirrorTest, ALongFileNameWithALargeArchiveInstalls)
{
    const std::string strName = std::string(242, 'n') + ".bin";
    ASSERT_EQ(strName.size(), 246u);
    Publish({{strName, RandomBytes(3u << 20, 11)}, {"z.txt", "zulu\n"}});
    EXPECT_LE(LocalArchiveName(strName).size() - 2, 242u); // "<name>" and ".<name>.ifrange.tmp" fit 255 bytes
    EXPECT_NE(LocalArchiveName(strName), LocalArchiveName(std::string(242, 'n') + ".bim"));
    CRecordingView view({Host("m1")}, 0);
    ASSERT_TRUE(Update(view)) << ::testing::PrintToString(view.Statuses());
    EXPECT_EQ(ClientFiles(m_install), m_client);
}

// Every archive is asked for once, whatever its size: one larger than the in-memory limit goes on into its local
// archive on the response that told its size.
TEST_F(HostileMirrorTest, EachArchiveIsRequestedOnce)
{
    Publish({{"half.bin", RandomBytes(1u << 19, 1)},
             {"edge.bin", RandomBytes((1u << 20) + 4096, 2)},
             {"three.bin", RandomBytes(3u << 20, 3)},
             {"text.txt", std::string(5u << 20, 't')}});
    CRecordingView view({Host("m1")}, 0);
    ASSERT_TRUE(Update(view)) << ::testing::PrintToString(view.Statuses());
    EXPECT_EQ(ClientFiles(m_install), m_client);
    m_pServer->WaitForAccessLogLines(5);
    EXPECT_EQ(
        ArchiveRequests(),
        (std::map<std::string, int>{
            {"/m1/edge.bin.pack", 1}, {"/m1/half.bin.pack", 1}, {"/m1/text.txt.pack", 1}, {"/m1/three.bin.pack", 1}}));
}

struct DamagedCase
{
    const char* pszName;
    std::function<std::string(const std::string&)> damage; // the published file, damaged so that it sums the same
};

class SignedCurrentTest : public HostileMirrorTest, public ::testing::WithParamInterface<DamagedCase>
{
};

// With a release key a file counts as current only when it has the release's size and SHA-256: a file the
// 32-bit sum cannot tell from the published one is fetched again, and the install ends as signed.
TEST_P(SignedCurrentTest, ADamagedFileThatSumsTheSameIsReplaced)
{
    const std::string strGood = RandomBytes(3 * 4096, 21) + std::string(8192, '\0');
    Publish({{"data/map.bin", strGood}, {"a.txt", "alpha\n"}}, "m1", true);
    const std::string strDamaged = GetParam().damage(strGood);
    ASSERT_NE(strDamaged, strGood);
    ASSERT_EQ(ReferenceSum(strDamaged), ReferenceSum(strGood));
    WriteFile(m_install / "data/map.bin", strDamaged);
    WriteFile(m_install / "a.txt", "alpha\n");
    CRecordingView view({Host("m1")}, 0);
    ASSERT_TRUE(Update(view, true)) << ::testing::PrintToString(view.Statuses());
    EXPECT_EQ(ClientFiles(m_install), m_client);
    EXPECT_TRUE(m_pServer->Requested("GET /m1/data/map.bin.pack "));
    EXPECT_FALSE(m_pServer->Logged("GET /m1/a.txt.pack "));
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedCurrentTest,
                         ::testing::Values(DamagedCase{"ZeroTailCutShort", [](const std::string& s)
                                                       { return s.substr(0, s.size() - 4096); }},
                                           DamagedCase{
                                               "TwoBlocksSwapped", [](const std::string& s)
                                               { return s.substr(4096, 4096) + s.substr(0, 4096) + s.substr(8192); }}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// With a key, the release a run accepted is recorded before the first file is replaced: when the run then
// fails midway, a mirror still serving the older release cannot roll back the files already replaced.
TEST_F(HostileMirrorTest, AFailedRunCannotBeRolledBack)
{
    Publish({{"a.txt", "alpha 1\n"}, {"b.txt", "beta 1\n"}}, "old", true);
    {
        CRecordingView view({Host("old")}, 0);
        ASSERT_TRUE(Update(view, true)) << ::testing::PrintToString(view.Statuses());
    }
    const std::string strOldRecord = ReadFile(m_install / kAcceptedReleaseFileName);
    // The next release, signed later (a higher number), whose second archive the mirror lacks.
    const ClientFileMap next = {{"a.txt", "alpha 2\n"}, {"b.txt", "beta 2\n"}};
    fs::create_directories(m_www / "new");
    fs::copy_file(m_www / "old" / kReleaseFileName, m_www / "new" / kReleaseFileName);
    ASSERT_TRUE(PublishClient(m_www / "new", next, m_keyFile));
    fs::remove(m_www / "new/b.txt.pack");
    {
        CRecordingView view({Host("new")}, 0);
        EXPECT_FALSE(Update(view, true));
        ASSERT_FALSE(view.Statuses().empty());
        EXPECT_EQ(view.Statuses().back(), "Error downloading: b.txt");
    }
    EXPECT_EQ(ReadFile(m_install / "a.txt"), "alpha 2\n");
    EXPECT_NE(ReadFile(m_install / kAcceptedReleaseFileName), strOldRecord);
    // The older release is refused; nothing goes back.
    CRecordingView view({Host("old")}, 0);
    EXPECT_FALSE(Update(view, true));
    ASSERT_FALSE(view.Statuses().empty());
    EXPECT_EQ(view.Statuses().back(), "Error verifying update information");
    EXPECT_EQ(ReadFile(m_install / "a.txt"), "alpha 2\n");
}

// A mirror that allows 4 connections at once and answers 503 beyond them, met with the default 8 connections:
// the run waits for it and installs every file.
TEST_F(HostileMirrorTest, AConnectionCappedMirrorIsWaitedFor)
{
    ClientFileMap client;
    for (int i = 0; i < 12; ++i)
    {
        client["f" + std::to_string(100 + i) + ".bin"] = RandomBytes(120000, static_cast<unsigned>(i));
    }
    Publish(client, "capped");
    CRecordingView view({Host("capped")}, 0);
    ASSERT_TRUE(Update(view)) << ::testing::PrintToString(view.Statuses());
    EXPECT_EQ(ClientFiles(m_install), m_client);
    // The cap was met: some requests were answered 503 and asked again.
    const std::string strLog = m_pServer->WaitForAccessLogLines(14);
    EXPECT_NE(strLog.find("\" 503\n"), std::string::npos) << strLog;
}

// The size in bytes a disk-space detail names ("not enough disk space: 2.9 MB needed"), rounded up to the
// detail's tenth of a MiB; 0 when the text is not such a detail.
uint64_t NeededBytes(const std::string& strDetail)
{
    const std::string strStart = "not enough disk space: ";
    if (!strDetail.starts_with(strStart) || !strDetail.ends_with(" MB needed"))
    {
        return 0;
    }
    const double fMb = std::stod(strDetail.substr(strStart.size()));
    return static_cast<uint64_t>(fMb * 1024 * 1024 + 0.5);
}

// A small disk that archives fetched ahead could fill: each run that cannot go on says how much space it needs,
// and freeing exactly that is enough for the next run to go further, until the install is complete.
TEST_F(HostileMirrorTest, FreeingTheSpaceAFullDiskNamesIsEnough)
{
    ClientFileMap client;
    for (int i = 0; i < 6; ++i)
    {
        client["big" + std::to_string(i) + ".bin"] = RandomBytes(3u << 20, static_cast<unsigned>(40 + i));
    }
    Publish(client);
    ScopedTmpfs disk(m_install, 40u << 20);
    if (!disk.IsMounted())
    {
        GTEST_SKIP() << disk.Error();
    }
    // A filler leaves room for about one file with its archive.
    const fs::path filler = m_install / "filler.dat";
    uint64_t nFiller = disk.FreeBytes() - (7u << 20);
    WriteFile(filler, std::string(static_cast<std::size_t>(nFiller), 'f'));
    std::size_t nInstalledBefore = 0;
    for (int nRun = 0; nRun < 12; ++nRun)
    {
        SCOPED_TRACE("run " + std::to_string(nRun));
        CRecordingView view({Host("m1")}, 0);
        if (Update(view))
        {
            break;
        }
        ASSERT_FALSE(view.Statuses().empty());
        EXPECT_TRUE(view.Statuses().back().starts_with("Error installing: big")) << view.Statuses().back();
        ASSERT_EQ(view.Details().size(), 1u);
        const uint64_t nNeeded = NeededBytes(view.Details()[0]);
        ASSERT_GT(nNeeded, 0u) << view.Details()[0];
        ASSERT_LE(nNeeded, nFiller) << view.Details()[0];
        std::size_t nInstalled = 0;
        for (const auto& [strPath, strContent] : client)
        {
            nInstalled += ReadFile(m_install / strPath) == strContent ? 1 : 0;
        }
        if (nRun > 0)
        {
            EXPECT_GT(nInstalled, nInstalledBefore) << "the run after freeing the space named went no further";
        }
        nInstalledBefore = nInstalled;
        nFiller -= nNeeded;
        fs::resize_file(filler, nFiller);
    }
    ClientFileMap installed = ClientFiles(m_install);
    installed.erase("filler.dat");
    EXPECT_EQ(installed, client);
}

// With a key the sizes of the new files are known before anything is fetched: a disk that cannot hold them ends
// the run at once, naming the first file that does not fit and the space missing, and freeing that space lets
// the next run install everything.
TEST_F(HostileMirrorTest, WithAKeyTheDiskIsPlannedBeforeAnyFetch)
{
    Publish({{"a.bin", RandomBytes(2u << 20, 61)}, {"b.bin", RandomBytes(2u << 20, 62)}}, "m1", true);
    ScopedTmpfs disk(m_install, 16u << 20);
    if (!disk.IsMounted())
    {
        GTEST_SKIP() << disk.Error();
    }
    const fs::path filler = m_install / "filler.dat";
    const uint64_t nFiller = disk.FreeBytes() - (3u << 20);
    WriteFile(filler, std::string(static_cast<std::size_t>(nFiller), 'f'));
    {
        CRecordingView view({Host("m1")}, 0);
        EXPECT_FALSE(Update(view, true));
        ASSERT_FALSE(view.Statuses().empty());
        EXPECT_EQ(view.Statuses().back(), "Error installing: a.bin");
        ASSERT_EQ(view.Details().size(), 1u);
        const uint64_t nNeeded = NeededBytes(view.Details()[0]);
        ASSERT_GT(nNeeded, 0u) << view.Details()[0];
        m_pServer->WaitForAccessLogLines(2);
        EXPECT_TRUE(ArchiveRequests().empty());
        fs::resize_file(filler, nFiller - nNeeded);
    }
    CRecordingView view({Host("m1")}, 0);
    ASSERT_TRUE(Update(view, true)) << ::testing::PrintToString(view.Statuses())
                                    << ::testing::PrintToString(view.Details());
    ClientFileMap installed = ClientFiles(m_install);
    installed.erase("filler.dat");
    EXPECT_EQ(installed, m_client);
}

} // namespace
