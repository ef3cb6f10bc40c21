#include "update/install_archive.h"

#include "update/files/atomic_file.h"
#include "update/files/checksum_stream.h"
#include "update/files/local_error.h"
#include "update/local_archive.h"
#include "update/sign/sha256.h"
#include "update/zip/pack_archive.h"

#include <utility>

namespace
{

// Checks an extracted file against the manifest's checksum as its bytes are written.
class CManifestChecksumCheck : public CExtractCheck
{
public:
    explicit CManifestChecksumCheck(uint32_t dwExpected) : m_dwExpected(dwExpected) {}
    void OnData(const unsigned char* pData, std::size_t nSize) override { m_sum.Add(pData, nSize); }
    bool Accept(uint64_t nSize) override
    {
        m_bOther = nSize != m_sum.Size() || m_sum.Sum() != m_dwExpected;
        return !m_bOther;
    }
    // Whether the entry read whole and sound, yet is not the listed file: another version of it.
    bool OtherVersion() const { return m_bOther; }

private:
    uint32_t m_dwExpected;
    CChecksumStream m_sum;
    bool m_bOther = false;
};

// Checks an extracted file against the signed release's SHA-256 and size as its bytes are written, after the
// manifest's checksum: the checksum is easily forged, the hash is not.
class CReleaseHashCheck : public CExtractCheck
{
public:
    CReleaseHashCheck(uint32_t dwChecksum, const CReleaseFileEntry& entry) : m_checksum(dwChecksum), m_entry(entry) {}
    // An entry of another size than the release's is refused before a byte of it is written.
    bool AcceptSize(uint64_t nDeclaredSize) override
    {
        m_bRefused = nDeclaredSize != m_entry.nSize;
        m_bOtherSize = m_bRefused;
        return !m_bRefused;
    }
    void OnData(const unsigned char* pData, std::size_t nSize) override
    {
        m_checksum.OnData(pData, nSize);
        m_sha256.Add(pData, nSize);
    }
    bool Accept(uint64_t nSize) override
    {
        if (!m_checksum.Accept(nSize))
        {
            return false;
        }
        const CSha256::Digest digest = m_sha256.Finish();
        m_bRefused = nSize != m_entry.nSize || ToHex(digest.data(), digest.size()) != m_entry.strSha256;
        return !m_bRefused;
    }
    // Whether the file matched the manifest but not the release.
    bool Refused() const { return m_bRefused; }
    // Whether the entry is another version than the listed one: of another size than signed, or another sum.
    bool OtherVersion() const { return m_bOtherSize || m_checksum.OtherVersion(); }

private:
    CManifestChecksumCheck m_checksum;
    const CReleaseFileEntry& m_entry;
    CSha256 m_sha256;
    bool m_bRefused = false;
    bool m_bOtherSize = false;
};

// What the archive layer said was wrong with an archive, without the archive's own name, which is the run's.
std::string ArchiveFault(const CZipException& e)
{
    std::string strWhat = e.what();
    const std::string strSuffix = ": " + e.m_szFileName;
    if (!e.m_szFileName.empty() && strWhat.ends_with(strSuffix))
    {
        strWhat.resize(strWhat.size() - strSuffix.size());
    }
    return strWhat;
}

// The detail of an archive whose bytes are not the listed file's: a cache or a mirror half way through an
// upload serves the previous release's archive, which reads well and makes the wrong file.
constexpr const char* kOtherVersion = "the mirror serves another version of this file";

// The one file entry of an archive that installs strPath: named as the path (letter case and separator kind
// aside), with at most directory entries of the path's own parent folders beside it. Nothing otherwise.
std::optional<uint16_t> FindFileEntry(const CPackArchive& archive, const std::string& strPath)
{
    const std::string strWanted = ComparablePath(strPath);
    std::optional<uint16_t> nFile;
    const int nCount = archive.GetEntryCount();
    if (nCount > 65535)
    {
        return std::nullopt;
    }
    for (int i = 0; i < nCount; ++i)
    {
        const auto nIndex = static_cast<uint16_t>(i);
        const std::string strName = ComparablePath(archive.GetEntryName(nIndex));
        if (archive.IsEntryDirectory(nIndex))
        {
            const bool bParent = !strName.empty() && strWanted.size() > strName.size() &&
                                 strWanted.compare(0, strName.size(), strName) == 0 &&
                                 strWanted[strName.size()] == '\\';
            if (!bParent)
            {
                return std::nullopt;
            }
        }
        else
        {
            if (nFile || strName != strWanted)
            {
                return std::nullopt;
            }
            nFile = nIndex;
        }
    }
    return nFile;
}

} // namespace

CArchiveInstall InstallArchive(const std::string& strArchive, std::optional<std::string> memory,
                               const CInstallFile& file)
{
    using EEnd = CArchiveInstall::EEnd;
    uint64_t nSize = 0;
    CManifestChecksumCheck checksumCheck(file.dwChecksum);
    std::optional<CReleaseHashCheck> releaseCheck;
    if (file.pSigned != nullptr)
    {
        releaseCheck.emplace(file.dwChecksum, *file.pSigned);
    }
    try
    {
        CPackArchive archive;
        if (memory)
        {
            archive.OpenForReadingMemory(strArchive, std::move(*memory));
        }
        else
        {
            archive.OpenForReading(strArchive);
        }
        const std::optional<uint16_t> nEntry = FindFileEntry(archive, file.strPath);
        if (!nEntry)
        {
            return {EEnd::BadArchive,
                    0,
                    {},
                    "the archive the mirror sent for " + file.strPath +
                        (archive.GetEntryCount() == 0 ? " is empty" : " holds other entries than this file")};
        }
        nSize = archive.GetEntrySize(*nEntry);
        archive.SetProgressCallback(&file.callback, CArchiveCallback::cbAll);
        archive.SetExtractCheck(releaseCheck ? static_cast<CExtractCheck*>(&*releaseCheck) : &checksumCheck);
        archive.SetReplaceBatch(&file.batch);
        archive.SetFolderListings(file.pListings);
        archive.SetRoomMaker(file.pRoomMaker);
        // The manifest's path names the file, so the archive decides nothing about where it lands.
        if (!archive.ExtractEntry(*nEntry, ".\\", true, file.strPath.c_str(), 65536))
        {
            return {EEnd::BadArchive, 0, {}, "the archive the mirror sent for " + file.strPath + " is damaged"};
        }
        archive.Close();
        // The check accepted only an entry of its declared size.
        CArchiveInstall installed{EEnd::Installed};
        installed.nFileSize = nSize;
        return installed;
    }
    catch (const CZipException& e)
    {
        const bool bOtherVersion = releaseCheck ? releaseCheck->OtherVersion() : checksumCheck.OtherVersion();
        if (releaseCheck && releaseCheck->Refused())
        {
            return {EEnd::Unverified,
                    0,
                    {},
                    bOtherVersion ? kOtherVersion : "the file the mirror serves is not the one the release signed"};
        }
        return {EEnd::BadArchive,
                0,
                {},
                bOtherVersion
                    ? std::string(kOtherVersion)
                    : "the archive the mirror sent for " + file.strPath + " is damaged (" + ArchiveFault(e) + ")"};
    }
    catch (const CFileException& e)
    {
        CArchiveInstall result{EEnd::LocalFailure};
        if (e.m_cause == CFileException::diskFull)
        {
            result.nDiskFullNeed = nSize;
        }
        else if (e.m_nErrno != 0)
        {
            result.strLocalDetail = LocalErrorDetail(e.m_nErrno, e.m_strFileName);
        }
        else
        {
            result.strLocalDetail = e.what(); // no system reason: the archive layer's own (what stands in the way)
        }
        return result;
    }
    catch (const std::exception&)
    {
        // A failure below the archive layer: the caller reports it as one line.
    }
    return {EEnd::LocalFailure};
}
