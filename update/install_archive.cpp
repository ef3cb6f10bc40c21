#include "update/install_archive.h"

#include "update/file_check.h"
#include "update/files/atomic_file.h"
#include "update/files/local_error.h"
#include "update/local_archive.h"
#include "update/zip/pack_archive.h"

#include <utility>

namespace
{

// Passes the extracted bytes through the one check a listed file passes (CFileCheck) as they are written; the
// file takes its place only when they are the listed file's.
class CExtractFileCheck : public CExtractCheck
{
public:
    CExtractFileCheck(uint32_t dwChecksum, const CReleaseFileEntry* pSigned) : m_check(dwChecksum, pSigned) {}
    // An entry of another size than the release's is refused before a byte of it is written.
    bool AcceptSize(uint64_t nDeclaredSize) override
    {
        if (!m_check.Begin(nDeclaredSize))
        {
            m_verdict = CFileCheck::EVerdict::OtherSize;
            return false;
        }
        return true;
    }
    void OnData(const unsigned char* pData, std::size_t nSize) override { m_check.Add(pData, nSize); }
    bool Accept(uint64_t nSize) override
    {
        m_verdict = nSize != m_check.Size() ? CFileCheck::EVerdict::OtherSum : m_check.Finish();
        return m_verdict == CFileCheck::EVerdict::Listed;
    }
    // What the check said of the entry, once it said anything.
    const std::optional<CFileCheck::EVerdict>& Verdict() const { return m_verdict; }

private:
    CFileCheck m_check;
    std::optional<CFileCheck::EVerdict> m_verdict;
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
    CExtractFileCheck check(file.dwChecksum, file.pSigned);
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
        archive.SetExtractCheck(&check);
        archive.SetReplaceBatch(&file.batch);
        archive.SetFolderListings(file.pListings);
        archive.SetRoomMaker(file.pRoomMaker);
        archive.SetExtractRoom(file.pRoom);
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
        using EVerdict = CFileCheck::EVerdict;
        switch (check.Verdict().value_or(EVerdict::Listed))
        {
        case EVerdict::OtherSize:
            // Not of the size the release signed: another version, and not the signed one.
            return {EEnd::Unverified, 0, {}, kOtherVersion};
        case EVerdict::NotSigned:
            return {EEnd::Unverified, 0, {}, "the file the mirror serves is not the one the release signed"};
        case EVerdict::OtherSum:
            return {EEnd::BadArchive, 0, {}, kOtherVersion};
        case EVerdict::Listed:
            break;
        }
        return {EEnd::BadArchive,
                0,
                {},
                "the archive the mirror sent for " + file.strPath + " is damaged (" + ArchiveFault(e) + ")"};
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
