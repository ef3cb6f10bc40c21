#include "update/self_update.h"

#include "update/archive_fetch.h"
#include "update/files/checksum_stream.h"
#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/files/text.h"
#include "update/files/updater_files.h"
#include "update/local_archive.h"
#include "update/mirror_sources.h"
#include "update/net/transfer_failure.h"
#include "update/run/stop_guard_view.h"
#include "update/sign/sha256.h"
#include "update/updater_handover.h"
#include "update/updater_swap.h"
#include "update/zip/pack_archive.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace
{

// A top-folder file the manifest lists.
struct CListed
{
    std::string strPath;
    uint32_t dwChecksum = 0;
};

std::optional<CListed> FindListed(const PatchList& manifest, const char* pszName)
{
    for (const auto& [strPath, dwChecksum] : manifest)
    {
        if (IsUpdaterFileName(strPath, pszName))
        {
            return CListed{strPath, dwChecksum};
        }
    }
    return std::nullopt;
}

const CReleaseFileEntry* Signed(const CRelease& release, const std::string& strPath)
{
    const auto it = release.files.find(strPath);
    return it == release.files.end() ? nullptr : &it->second;
}

bool Matches(const CFileDigest& digest, const CReleaseFileEntry& entry)
{
    return digest.strSha256 == entry.strSha256 && digest.nSize == entry.nSize;
}

CFileDigest DigestOf(const CReleaseFileEntry& entry, uint32_t dwChecksum)
{
    return {entry.strSha256, entry.nSize, dwChecksum};
}

// Whether the running program's file stands in the install folder itself (the current folder).
bool IsInThisFolder(const fs::path& self)
{
    CFileInfo folder;
    CFileInfo current;
    return StatPath(self.parent_path(), folder) && StatPath(".", current) && folder.SameFileAs(current);
}

// Checks the unpacked file as its bytes are written: the size the release lists before anything is written, then
// the manifest checksum and the SHA-256.
class CSignedCheck : public CExtractCheck
{
public:
    CSignedCheck(uint32_t dwChecksum, const CReleaseFileEntry& entry) : m_dwChecksum(dwChecksum), m_entry(entry) {}
    bool AcceptSize(uint64_t nDeclaredSize) override { return nDeclaredSize == m_entry.nSize; }
    void OnData(const unsigned char* pData, std::size_t nSize) override
    {
        m_sum.Add(pData, nSize);
        m_sha256.Add(pData, nSize);
    }
    bool Accept(uint64_t nSize) override
    {
        const CSha256::Digest digest = m_sha256.Finish();
        return nSize == m_entry.nSize && m_sum.Size() == nSize && m_sum.Sum() == m_dwChecksum &&
               ToHex(digest.data(), digest.size()) == m_entry.strSha256;
    }

private:
    uint32_t m_dwChecksum;
    const CReleaseFileEntry& m_entry;
    CChecksumStream m_sum;
    CSha256 m_sha256;
};

// One updater file to fetch: what the manifest and the release list for it, and where it goes.
struct CWanted
{
    const CListed& listed;
    const CReleaseFileEntry& signed_;
    const char* pszTemporary; // kNewProgramName, kNewLibraryName
    uint32_t nPermissions = 0755;
};

// Unpacks the archive's one entry, which must be named as the listed file, into the temporary name, checked.
bool Unpack(const std::string& strArchive, std::optional<std::string> memory, const CWanted& wanted,
            std::string& strWhy)
{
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
        if (archive.GetEntryCount() != 1 || archive.IsEntryDirectory(0) ||
            ComparablePath(archive.GetEntryName(0)) != ComparablePath(wanted.listed.strPath))
        {
            strWhy = "the archive the mirror sent for " + wanted.listed.strPath + " holds other entries than this file";
            return false;
        }
        CSignedCheck check(wanted.listed.dwChecksum, wanted.signed_);
        archive.SetExtractCheck(&check);
        if (!archive.ExtractEntry(0, ".\\", true, wanted.pszTemporary, 65536))
        {
            strWhy = "the archive the mirror sent for " + wanted.listed.strPath + " is damaged";
            return false;
        }
        archive.Close();
    }
    catch (const std::exception& e)
    {
        strWhy = "the archive the mirror sent for " + wanted.listed.strPath + " does not make the signed file (" +
                 e.what() + ")";
        RemoveFile(NativePath(wanted.pszTemporary));
        return false;
    }
    CNativeFile file;
    if (!file.Open(NativePath(wanted.pszTemporary), kOpenRead) || !file.SetPermissions(wanted.nPermissions))
    {
        strWhy = std::string("cannot make ") + wanted.pszTemporary + " a program";
        return false;
    }
    return true;
}

enum class EFetch
{
    Done,
    Failed,
    Stopped,
};

// The wanted file's archive from the mirrors that serve the release, the one the manifest came from first. (No
// patch: the pack run makes none for the updater's files, since a patch index naming them is refused whole by the
// players that know nothing of them.)
EFetch Fetch(const CSelfUpdateInput& input, const CWanted& wanted, std::string& strWhy)
{
    const std::string& strPath = wanted.listed.strPath;
    const std::string strArchive = LocalArchiveName(strPath);
    const uint64_t nCap = SignedArchiveCap(strPath, &wanted.signed_);
    CMirrorTries tries = input.sources.TriesFor(input.strManifestHost, input.otherMirrors, strPath,
                                                wanted.listed.dwChecksum, input.pRelease);
    strWhy = "no mirror serves " + strPath;
    while (const std::optional<std::string> host = tries.Next())
    {
        if (input.view.Stopped())
        {
            return EFetch::Stopped;
        }
        CDownload fetched = FetchArchive(ArchiveUrl(*host, strPath), strArchive, input.target, nCap);
        if (input.view.Stopped())
        {
            return EFetch::Stopped;
        }
        if (!fetched.bComplete)
        {
            strWhy = TransferFailureDetail(strPath, fetched.info, nCap);
            if (!fetched.info.bAnswered)
            {
                input.sources.MarkUnreachable(*host);
            }
            if (fetched.info.nLocalErrno != 0)
            {
                return EFetch::Failed; // the folder refused it: no mirror can help
            }
            continue;
        }
        const bool bUnpacked = Unpack(strArchive, std::move(fetched.body), wanted, strWhy);
        CLocalArchive(strArchive).Discard();
        if (bUnpacked)
        {
            return EFetch::Done;
        }
    }
    return input.view.Stopped() ? EFetch::Stopped : EFetch::Failed;
}

bool Contains(const std::vector<std::string>& list, const std::string& strItem)
{
    return std::find(list.begin(), list.end(), strItem) != list.end();
}

} // namespace

bool SelfUpdateTakes(std::string_view strPath, bool bSigned)
{
    return bSigned && (IsUpdaterFileName(strPath, kOwnUpdaterName) ||
                       (kHasOwnWindowLibrary && IsUpdaterFileName(strPath, kOwnWindowLibraryName)));
}

CStepResult CSelfUpdate::Run(const CSelfUpdateInput& input)
{
    if (input.pRelease == nullptr)
    {
        return CStepResult::Done();
    }
    CStopGuardView& view = input.view;
    const std::optional<CListed> program = FindListed(input.manifest, kOwnUpdaterName);
    const std::optional<CListed> library =
        kHasOwnWindowLibrary ? FindListed(input.manifest, kOwnWindowLibraryName) : std::nullopt;
    const auto skip = [&]
    {
        for (const std::optional<CListed>* pListed : {&program, &library})
        {
            if (*pListed)
            {
                view.SetStatus("Skipping the updater's own file: " + (*pListed)->strPath);
            }
        }
        return CStepResult::Done();
    };
    const CReleaseFileEntry* pProgram = program ? Signed(*input.pRelease, program->strPath) : nullptr;
    const CReleaseFileEntry* pLibrary = library ? Signed(*input.pRelease, library->strPath) : nullptr;
    // What the release does not sign is never installed; a program that does not run from this folder is not the
    // folder's to replace.
    const fs::path self = OwnProgramPath();
    if (pProgram == nullptr || (library && pLibrary == nullptr) || self.empty() || !IsInThisFolder(self))
    {
        return skip();
    }
    const std::string strSelf = Utf8FileName(self);
    const CFileDigest own = DigestOfFile(NativePath(strSelf));
    const CFileDigest ownLibrary =
        kHasOwnWindowLibrary ? DigestOfFile(NativePath(kOwnWindowLibraryName)) : CFileDigest{};
    const bool bProgram = !Matches(own, *pProgram);
    const bool bLibrary = pLibrary != nullptr && !Matches(ownLibrary, *pLibrary);
    if (!bProgram && !bLibrary)
    {
        return CStepResult::Done();
    }
    if (bProgram && kHasOwnWindowLibrary && !library && ownLibrary.Exists())
    {
        // The library beside this program would not be of the new one's build.
        view.SetStatus("Not updating the updater: the release has no window library for it");
        return CStepResult::Done();
    }
    const std::optional<CHandover>& handover = ProgramHandover();
    if (bProgram && handover && Contains(handover->swapped, pProgram->strSha256))
    {
        view.SetStatus("Not updating the updater again: the program swapped in is not the one the release lists");
        return CStepResult::Done();
    }

    view.SetStatus(kUpdatingUpdaterLine);
    RemoveFile(NativePath(kNewProgramName));
    RemoveFile(NativePath(kNewLibraryName));
    CFileInfo selfInfo;
    const uint32_t nPermissions = StatPath(NativePath(strSelf), selfInfo) ? selfInfo.nPermissions | 0500 : 0755;
    std::string strWhy;
    const auto fetch = [&](const CListed& listed, const CReleaseFileEntry& entry, const char* pszTemporary) {
        return Fetch(input, CWanted{listed, entry, pszTemporary, nPermissions}, strWhy);
    };
    EFetch eFetch = EFetch::Done;
    if (bProgram)
    {
        eFetch = fetch(*program, *pProgram, kNewProgramName);
    }
    if (eFetch == EFetch::Done && bLibrary)
    {
        eFetch = fetch(*library, *pLibrary, kNewLibraryName);
    }
    if (eFetch != EFetch::Done)
    {
        RemoveFile(NativePath(kNewProgramName));
        RemoveFile(NativePath(kNewLibraryName));
        if (eFetch == EFetch::Stopped)
        {
            return CStepResult::Stopped();
        }
        view.SetStatus("Not updating the updater: " + strWhy);
        return CStepResult::Done();
    }
    if (!bProgram)
    {
        // The running program's own build of the library: it alone takes its place.
        if (!MoveFileOver(NativePath(kNewLibraryName), NativePath(kOwnWindowLibraryName)) || !FlushFolder("."))
        {
            RemoveFile(NativePath(kNewLibraryName));
            view.SetStatus(std::string("Not updating the updater: cannot replace ") + kOwnWindowLibraryName);
        }
        return CStepResult::Done();
    }
    SwapStep("verified");

    CSwapPlan plan{{strSelf, own, DigestOf(*pProgram, program->dwChecksum)}, std::nullopt};
    if (bLibrary)
    {
        plan.library = CSwapFile{kOwnWindowLibraryName, ownLibrary, DigestOf(*pLibrary, library->dwChecksum)};
    }
    if (!RecordSwap(plan, strWhy))
    {
        AbandonSwap();
        view.SetStatus("Not updating the updater: " + strWhy);
        return CStepResult::Done();
    }
    CHandover next;
    if (handover)
    {
        next.swapped = handover->swapped;
    }
    next.swapped.push_back(pProgram->strSha256);
    next.bStarterWaits = input.bWaitsForNewUpdater;
    next.strProgramName = strSelf;
    next.strLibrary = bLibrary ? kNewLibraryName : "";
    next.strMirror = view.GetSelectedMirror().value_or(input.strManifestHost);
    CChildProcess child;
    const EHandover eHandover = HandOverTo(self.parent_path() / NativePath(kNewProgramName), input.arguments, next,
                                           view.StopToken(), child, strWhy);
    if (eHandover == EHandover::Started)
    {
        // The new program holds the lock, takes this one's place and runs the update: this run ends here, without a
        // line.
        m_child = std::move(child);
        return CStepResult::Stopped();
    }
    // This program's file never left its place: only what waited for the swap goes.
    AbandonSwap();
    if (eHandover == EHandover::Stopped)
    {
        return CStepResult::Stopped();
    }
    view.SetStatus("The new updater did not start (" + strWhy + "); this one goes on with the update");
    return CStepResult::Done();
}
