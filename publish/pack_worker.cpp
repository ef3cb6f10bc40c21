#include "publish/pack_worker.h"

#include "publish/archive_pool.h"
#include "publish/manifest_file.h"
#include "update/files/atomic_file.h"
#include "update/files/file_entry.h"
#include "update/files/file_list.h"
#include "update/files/folder_lock.h"
#include "update/files/program_files.h"
#include "update/files/text.h"
#include "update/files/win_path.h"
#include "update/patch_list.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"
#include "update/stop_guard_view.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// A batch of archives is put in place at this many files or bytes, and before patch.dat is written.
constexpr std::size_t kBatchFiles = 256;
constexpr uint64_t kBatchBytes = 64ull << 20;

constexpr const char* kBaseFolder = ".\\";

// The reader of patch.dat takes a path up to the first white space and at most kMaxPatchPath bytes long;
// a path it would cut cannot be updated, so it must not be published.
bool CanBeListed(const std::string& strRelative)
{
    return !strRelative.empty() && strRelative.size() <= kMaxPatchPath &&
           strRelative.find_first_of(" \t\n\v\f\r") == std::string::npos;
}

// The program itself, when it runs from inside the folder being packed, is not part of the client.
bool IsRunningProgram(const std::string& strPath)
{
    std::error_code ec;
    static const fs::path selfExe = fs::read_symlink("/proc/self/exe", ec);
    if (selfExe.empty())
    {
        return false;
    }
    std::error_code ecEquivalent;
    return fs::equivalent(ResolveWinPath(strPath), selfExe, ecEquivalent) && !ecEquivalent;
}

// The release secret key, when the publisher keeps it inside the folder being packed, is never published.
bool IsKeyFile(const std::string& strPath, const std::string& strKeyFile)
{
    if (strKeyFile.empty())
    {
        return false;
    }
    std::error_code ec;
    return fs::equivalent(ResolveWinPath(strPath), fs::path(strKeyFile), ec) && !ec;
}

// The top folder's files the program writes itself: the manifest and the signed release file.
bool IsPublishedListFile(const std::string& strRelative)
{
    return EqualsIgnoreCase(strRelative, kManifestFileName) || EqualsIgnoreCase(strRelative, kReleaseFileName);
}

// Files of the program's own that are never part of the client: archives, the manifest and the release file,
// the folder's lock, the release number an install last accepted, temporary files, the updater, the release key.
bool IsProgramFile(const CFileEntry& entry, const std::string& strRelative, const std::string& strKeyFile)
{
    const std::string strName = entry.GetFileName();
    const bool bTopFolder = strRelative.find('\\') == std::string::npos;
    return EqualsIgnoreCase(entry.GetFileExt(), kArchiveSuffix) || EqualsIgnoreCase(strName, "zentorupdate.exe") ||
           IsAtomicTemporaryName(strName) ||
           (bTopFolder &&
            (IsPublishedListFile(strName) || strName == kFolderLockName || strName == kAcceptedReleaseFileName)) ||
           IsRunningProgram(entry.m_strPath) || IsKeyFile(entry.m_strPath, strKeyFile);
}

// A small file's whole text; false when it cannot be read.
bool ReadSmallFile(const std::string& strPath, std::string& strText)
{
    std::ifstream in(ResolveWinPath(strPath), std::ios::binary);
    if (!in.is_open())
    {
        return false;
    }
    strText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The number of the release file already in the folder, read without checking its signature: only so that the
// next number is larger. 0 when there is none or it holds no number.
uint64_t PreviousReleaseNumber()
{
    std::string strText;
    if (!ReadSmallFile(".\\" + std::string(kReleaseFileName), strText))
    {
        return 0;
    }
    const std::string strKey = "\nnumber ";
    const std::size_t nAt = strText.find(strKey);
    if (nAt == std::string::npos)
    {
        return 0;
    }
    const char* pBegin = strText.data() + nAt + strKey.size();
    uint64_t nNumber = 0;
    const auto [pEnd, ec] = std::from_chars(pBegin, strText.data() + strText.size(), nNumber);
    return ec == std::errc() && pEnd != pBegin ? nNumber : 0;
}

// Grows with every signed pack: one above the previous release, and at least the current UTC seconds, so a
// folder packed afresh (without the earlier release file) still gets a larger number than before.
uint64_t NextReleaseNumber()
{
    const auto nNow =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const uint64_t nPrevious = PreviousReleaseNumber();
    return std::max<uint64_t>(nPrevious + 1, nNow > 0 ? static_cast<uint64_t>(nNow) : 0);
}

// A file as the file system knows it (device and inode; the link itself for a symbolic link), or {} when
// nothing is there.
using FileId = std::pair<dev_t, ino_t>;

FileId GetFileId(const std::string& strPath)
{
    struct stat st
    {
    };
    if (::lstat(ResolveWinPath(strPath).c_str(), &st) != 0)
    {
        return {};
    }
    return {st.st_dev, st.st_ino};
}

} // namespace

CPackWorker::~CPackWorker()
{
    StopAndWait();
}

unsigned CPackWorker::ThreadCount() const
{
    const unsigned nThreads = m_nThreads != 0 ? m_nThreads : std::thread::hardware_concurrency();
    return std::clamp(nThreads, 1u, kMaxThreads);
}

bool CPackWorker::RunSteps(CStopGuardView& view)
{
    // The key is read before anything is written: a run that cannot sign publishes nothing.
    const bool bSign = !m_strReleaseKeyFile.empty();
    CReleaseSecretKey key;
    if (bSign)
    {
        std::string strKeyError;
        if (!ReadReleaseSecretKey(m_strReleaseKeyFile, key, strKeyError))
        {
            view.SetStatus("Error packing: " + fs::path(m_strReleaseKeyFile).filename().string());
            view.ShowErrorDetail(strKeyError);
            return false;
        }
    }

    // What a killed run left behind is neither published nor kept.
    RemoveStaleTemporaries(".");

    CFileList list;
    std::vector<std::string> loops;
    list.Scan(kBaseFolder, "*.*", true, CFileList::sortAppend, false, view.StopToken(), nullptr, &loops);
    if (view.Stopped())
    {
        return false;
    }
    view.SetProgressRange(CMainWindowView::Bar::Total, static_cast<uint64_t>(list.GetSize()));
    const bool bDeleteAfterPack = view.GetDeleteAfterPack();
    const std::size_t nBaseLength = std::string(kBaseFolder).size();
    // A linked folder that leads back to a folder above it holds nothing new: its files are packed under the
    // folder it leads to.
    for (const std::string& strLoop : loops)
    {
        view.SetStatus("Skipping folder loop: " + strLoop.substr(nBaseLength));
    }

    // Everything is checked before the first archive is written, so a refused path leaves the folder as it was.
    struct Source
    {
        int nIndex;
        std::string strRelative;
    };
    std::vector<Source> sources;
    bool bPublished = false;
    for (int i = 0; i < list.GetSize(); ++i)
    {
        const CFileEntry& entry = list[i];
        std::string strRelative = entry.m_strPath.substr(nBaseLength);
        if (IsProgramFile(entry, strRelative, m_strReleaseKeyFile))
        {
            bPublished =
                bPublished || EqualsIgnoreCase(entry.GetFileExt(), kArchiveSuffix) || IsPublishedListFile(strRelative);
            continue;
        }
        if (!CanBeListed(strRelative))
        {
            view.SetStatus("Error packing: " + strRelative);
            return false;
        }
        sources.push_back({i, std::move(strRelative)});
    }
    // A folder that has been published and whose sources are gone: a new manifest would list nothing and
    // unpublish every file.
    if (sources.empty() && bPublished)
    {
        view.SetStatus("Error packing: no files");
        return false;
    }

    std::string strManifest;
    CRelease release;
    std::vector<std::string> packed;
    // Archives take their places a batch at a time, each only once its data is on disk; what a stop or an
    // error leaves in the batch is removed.
    CReplaceBatch archives;
    const auto commitArchives = [&]
    {
        std::string strFailed;
        if (archives.Commit(&strFailed))
        {
            return true;
        }
        view.SetStatus("Error packing: " + strFailed);
        return false;
    };
    std::vector<CArchiveJob> jobs;
    for (const Source& source : sources)
    {
        const CFileEntry& entry = list[source.nIndex];
        jobs.push_back({entry.m_strPath, entry.m_nSize, source.strRelative});
    }
    // Archives are written ahead on the pool's threads; this thread takes them in order, reports them and puts
    // them in place, so the view and the batch see one file after the other as with one thread.
    CArchivePool pool(std::move(jobs), ThreadCount(), view.StopToken());
    const auto showFileBar = [&view](uint64_t nTotal, uint64_t nDone)
    {
        view.SetProgressRange(CMainWindowView::Bar::File, nTotal);
        view.SetProgressPos(CMainWindowView::Bar::File, nDone);
    };
    for (std::size_t i = 0; i < sources.size(); ++i)
    {
        if (view.Stopped())
        {
            return false;
        }
        const Source& source = sources[i];
        const CFileEntry& entry = list[source.nIndex];
        view.SetProgressPos(CMainWindowView::Bar::Total, static_cast<uint64_t>(source.nIndex) + 1);
        view.SetStatus("Packing: " + source.strRelative);

        std::optional<CWrittenArchive> archive = pool.Take(i, *this, showFileBar);
        if (!archive || !archive->pFile->CommitInto(archives, source.strRelative, nullptr))
        {
            if (!view.Stopped())
            {
                view.SetStatus("Error packing: " + source.strRelative);
            }
            return false;
        }
        AppendPatchLine(strManifest, archive->dwChecksum, source.strRelative);
        release.files[source.strRelative] = CReleaseFileEntry{std::move(archive->strSha256), entry.m_nSize};
        packed.push_back(entry.m_strPath);
        if ((archives.Size() >= kBatchFiles || archives.Bytes() >= kBatchBytes) && !commitArchives())
        {
            return false;
        }
    }
    if (view.Stopped() || !commitArchives())
    {
        return false;
    }

    if (!WriteManifestFile(".\\" + std::string(kManifestFileName), strManifest))
    {
        view.SetStatus("Error packing: " + std::string(kManifestFileName));
        return false;
    }

    // The release file signs the manifest just written and every file as its archive holds it.
    if (bSign)
    {
        release.nNumber = NextReleaseNumber();
        release.strManifestSha256 = CSha256::HexOf(strManifest);
        std::string strSignError;
        const std::optional<std::string> signedText = SignRelease(release, key, strSignError);
        if (!signedText || !WriteManifestFile(".\\" + std::string(kReleaseFileName), *signedText))
        {
            view.SetStatus("Error packing: " + std::string(kReleaseFileName));
            if (!signedText)
            {
                view.ShowErrorDetail(strSignError);
            }
            return false;
        }
    }

    // Sources go only once every archive and the manifest are complete, so a failed run leaves every source.
    if (bDeleteAfterPack)
    {
        // Two linked folders may lead to the same files: each file goes once, under the first path that packed
        // it. Told apart before the first removal, while every path still leads to its file.
        std::vector<FileId> ids;
        for (const std::string& strSource : packed)
        {
            ids.push_back(GetFileId(strSource));
        }
        std::set<FileId> removed;
        for (std::size_t i = 0; i < packed.size(); ++i)
        {
            const std::string& strSource = packed[i];
            if (ids[i] != FileId{} && !removed.insert(ids[i]).second)
            {
                continue;
            }
            if (!RemoveWinPath(strSource, false))
            {
                view.SetStatus("Error packing: " + strSource.substr(nBaseLength));
                return false;
            }
        }
    }

    view.SetStatus(kClosingLine);
    return true;
}
