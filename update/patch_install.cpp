#include "update/patch_install.h"

#include "update/file_check.h"
#include "update/files/native_file.h"
#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/files/win_path.h"
#include "update/patch/patch_applier.h"
#include "update/patch/patch_window.h"

#include <algorithm>
#include <exception>

namespace
{

// The whole local file, when it is a regular file of exactly nSize bytes.
bool ReadReference(const std::string& strPath, uint64_t nSize, CFolderListingCache* pListings, std::string& strBytes)
{
    CNativeFile file;
    CFileInfo info;
    const std::filesystem::path native =
        pListings != nullptr ? pListings->Find(strPath).native : ResolveWinPath(strPath);
    if (!file.Open(native, kOpenRead) || !file.Stat(info) || info.eType != EFileType::Regular || info.nSize != nSize)
    {
        return false;
    }
    strBytes.resize(nSize);
    return file.ReadAt(strBytes.data(), nSize, 0) == static_cast<int64_t>(nSize);
}

} // namespace

std::vector<CPatchSource> PatchesFor(const PatchIndex& index, const std::string& strPath, uint32_t dwChecksum,
                                     const CReleaseFileEntry* pSigned)
{
    std::vector<CPatchSource> sources;
    const auto it = index.find(strPath);
    if (it == index.end())
    {
        return sources;
    }
    for (const CPatchSource& source : it->second)
    {
        if (source.dwNewChecksum == dwChecksum && (pSigned == nullptr || source.nNewSize == pSigned->nSize))
        {
            sources.push_back(source);
        }
    }
    return sources;
}

std::optional<CPatchSource> PatchForLocal(const std::vector<CPatchSource>& sources, uint32_t dwLocal,
                                          uint64_t nLocalSize, bool bSigned)
{
    for (const CPatchSource& source : sources)
    {
        if (source.dwOldChecksum == dwLocal && source.nOldSize == nLocalSize &&
            (!bSigned || !source.strOldSha256.empty()))
        {
            return source;
        }
    }
    return std::nullopt;
}

std::string LocalPatchName(const std::string& strArchive)
{
    const std::string_view suffix = kArchiveSuffix;
    const std::string strStem =
        strArchive.ends_with(suffix) ? strArchive.substr(0, strArchive.size() - suffix.size()) : strArchive;
    return strStem + kPatchSuffix;
}

std::string PatchUrl(const std::string& strHost, const std::string& strPath, uint32_t dwOld)
{
    return MirrorFileUrl(strHost, PatchFileName(strPath, dwOld));
}

namespace
{

// Whether the local file is the patch's earlier version, byte for byte: the local file may have changed since the
// scan, and with a key the checksum alone does not tell. Read through, a piece at a time.
// The earlier version passes the same check as any listed file: its checksum and, with a key, its size and
// SHA-256 as the signed patch index gives them.
struct CEarlierVersionCheck
{
    CEarlierVersionCheck(const CPatchSource& source, bool bSigned)
        : earlier{source.strOldSha256, source.nOldSize}, check(source.dwOldChecksum, bSigned ? &earlier : nullptr)
    {
        check.Begin(source.nOldSize);
    }
    const CReleaseFileEntry earlier;
    CFileCheck check;
};

bool IsEarlierVersion(const CNativeFile& file, const CPatchSource& source, bool bSigned)
{
    CEarlierVersionCheck earlier(source, bSigned);
    CFileCheck& check = earlier.check;
    CByteBuffer buffer(1 << 20);
    uint64_t nAt = 0;
    while (nAt < source.nOldSize)
    {
        const auto nWant = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), source.nOldSize - nAt));
        if (file.ReadAt(buffer.data(), nWant, nAt) != static_cast<int64_t>(nWant))
        {
            return false;
        }
        check.Add(buffer.data(), nWant);
        nAt += nWant;
    }
    return check.Finish() == CFileCheck::EVerdict::Listed;
}

bool ApplyAndCheck(const CPatchSource& source, const CDownload& fetched, const std::string& strLocalPatch,
                   const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pSigned,
                   CReplaceBatch& batch, CFolderListingCache* pListings, std::stop_token stop)
{
    if (!fetched.bComplete)
    {
        return false;
    }
    // A patch of one frame holds its whole earlier version in memory, which its window bounds; a segmented one
    // (two versions too large together for one window) reads the parts each segment needs from the file.
    const bool bSegmented = !PatchWindowLog(source.nOldSize, source.nNewSize);
    std::string strReference;
    CNativeFile referenceFile;
    if (bSegmented)
    {
        CFileInfo info;
        if (!referenceFile.Open(ResolveWinPath(strPath, pListings), kOpenRead) || !referenceFile.Stat(info) ||
            info.eType != EFileType::Regular || info.nSize != source.nOldSize ||
            !IsEarlierVersion(referenceFile, source, pSigned != nullptr))
        {
            return false;
        }
    }
    else
    {
        // The reference is what the patch was made from, byte for byte.
        if (!ReadReference(strPath, source.nOldSize, pListings, strReference))
        {
            return false;
        }
        CEarlierVersionCheck earlier(source, pSigned != nullptr);
        CFileCheck& check = earlier.check;
        check.Add(reinterpret_cast<const unsigned char*>(strReference.data()), strReference.size());
        if (check.Finish() != CFileCheck::EVerdict::Listed)
        {
            return false;
        }
    }

    std::filesystem::path target = pListings != nullptr ? pListings->Find(strPath).native : ResolveWinPath(strPath);
    if (FindsNamesInAnyCase())
    {
        // The file that is replaced keeps the spelling its folder stores it in.
        target = target.parent_path() / NativePath(StoredFileName(target));
    }
    CFileInfo replaced;
    // A read-only file, or anything but a plain file, is left to the archive, whose unpacking refuses it with its
    // reason as it refuses any other replacement.
    if (!StatPath(target, replaced, false) || replaced.eType != EFileType::Regular || replaced.bReadOnly)
    {
        return false;
    }
    CAtomicFile file;
    // The new file keeps the permission bits of the one it replaces, as an unpacked one does.
    if (!file.Create(target) || !file.File().SetPermissions(replaced.nPermissions))
    {
        return false;
    }
    const uint64_t nExpected = pSigned != nullptr ? pSigned->nSize : source.nNewSize;
    CFileCheck check(dwChecksum, pSigned);
    check.Begin(nExpected);
    const auto onData = [&check](const unsigned char* pData, std::size_t nSize) { check.Add(pData, nSize); };
    CPatchApplier applier = bSegmented ? CPatchApplier(referenceFile, source.nOldSize, file.File(), nExpected, onData)
                                       : CPatchApplier(strReference, file.File(), nExpected, onData);
    bool bOk = true;
    if (fetched.body)
    {
        bOk = applier.Feed(fetched.body->data(), fetched.body->size());
    }
    else
    {
        CNativeFile patch;
        bOk = patch.Open(NativeWinPath(strLocalPatch), kOpenRead); // the run's own name, as spelt
        CByteBuffer buffer(65536);
        for (int64_t n; bOk && (n = patch.ReadSome(buffer.data(), buffer.size())) != 0;)
        {
            bOk = n > 0 && !stop.stop_requested() && applier.Feed(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    if (!bOk || !applier.Finish() || check.Size() != nExpected || check.Finish() != CFileCheck::EVerdict::Listed)
    {
        return false;
    }
    if (!file.CloseUnflushed())
    {
        return false;
    }
    batch.Add(std::move(file), "." + std::string("\\") + strPath, nExpected);
    return true;
}

} // namespace

bool InstallFromPatch(const CPatchSource& source, const CDownload& fetched, const std::string& strLocalPatch,
                      const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pSigned,
                      CReplaceBatch& batch, CFolderListingCache* pListings, std::stop_token stop)
{
    try
    {
        return ApplyAndCheck(source, fetched, strLocalPatch, strPath, dwChecksum, pSigned, batch, pListings, stop);
    }
    catch (const std::exception&)
    {
        // The reference and zstd's window are held in memory: without room for them the archive is taken.
        return false;
    }
}
