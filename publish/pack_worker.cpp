#include "publish/pack_worker.h"

#include "publish/manifest_file.h"
#include "update/files/atomic_file.h"
#include "update/files/file_entry.h"
#include "update/files/folder_lock.h"
#include "update/files/text.h"
#include "update/files/win_path.h"
#include "update/patch_list.h"
#include "update/stop_guard_view.h"
#include "update/zip/pack_archive.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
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

// Files of the program's own that are never part of the client: archives, the manifest, the folder's lock,
// temporary files, the updater.
bool IsProgramFile(const CFileEntry& entry, const std::string& strRelative)
{
    const std::string strName = entry.GetFileName();
    const bool bTopFolder = strRelative.find('\\') == std::string::npos;
    return EqualsIgnoreCase(entry.GetFileExt(), ".pack") || EqualsIgnoreCase(strName, "zentorupdate.exe") ||
           IsAtomicTemporaryName(strName) ||
           (bTopFolder && (EqualsIgnoreCase(strName, "patch.dat") || strName == kFolderLockName)) ||
           IsRunningProgram(entry.m_strPath);
}

// Writes one archive holding the source under strRelative and returns the checksum of the bytes it holds. It
// takes the place of strArchive only once it is complete and on disk, so a failed or killed run leaves no
// partial archive. Nothing when anything fails, or when the source no longer holds the nSize bytes the scan
// found: the manifest must list the file as the archive holds it.
std::optional<uint32_t> WriteArchive(const std::string& strSource, uint64_t nSize, const std::string& strRelative,
                                     const std::string& strArchive, CArchiveCallback& callback, CReplaceBatch& batch)
{
    try
    {
        CZipFile file;
        if (!file.OpenReplacing(strArchive, nullptr))
        {
            return std::nullopt;
        }
        CPackArchive::CReadSource read;
        {
            CPackArchive archive;
            archive.CreateOnFile(file);
            archive.SetProgressCallback(&callback, CArchiveCallback::cbAll);
            if (!archive.AddFile(strSource, strRelative, -1, 7, 65536, &read) || read.nBytes != nSize)
            {
                return std::nullopt;
            }
            archive.Close();
        }
        if (!file.CommitInto(batch, strRelative, nullptr))
        {
            return std::nullopt;
        }
        return read.dwChecksum;
    }
    catch (const std::exception&)
    {
        // CZipException, CFileException or a failure below them: the caller reports it as one line.
    }
    return std::nullopt;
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

bool CPackWorker::RunSteps(CStopGuardView& view)
{
    // What a killed run left behind is neither published nor kept.
    RemoveStaleTemporaries(".");

    CFileList list;
    std::vector<std::string> loops;
    list.Scan(kBaseFolder, "*.*", true, CFileList::sortAppend, false, &m_nAbort, nullptr, &loops);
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
        if (IsProgramFile(entry, strRelative))
        {
            bPublished = bPublished || EqualsIgnoreCase(entry.GetFileExt(), ".pack") ||
                         EqualsIgnoreCase(strRelative, "patch.dat");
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
    for (const Source& source : sources)
    {
        if (view.Stopped())
        {
            return false;
        }
        const CFileEntry& entry = list[source.nIndex];
        view.SetProgressPos(CMainWindowView::Bar::Total, static_cast<uint64_t>(source.nIndex) + 1);
        view.SetStatus("Packing: " + source.strRelative);

        const std::string strArchive = entry.m_strPath + ".pack";
        const std::optional<uint32_t> dwChecksum =
            WriteArchive(entry.m_strPath, entry.m_nSize, source.strRelative, strArchive, *this, archives);
        if (!dwChecksum)
        {
            if (!view.Stopped())
            {
                view.SetStatus("Error packing: " + source.strRelative);
            }
            return false;
        }
        AppendPatchLine(strManifest, *dwChecksum, source.strRelative);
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

    if (!WriteManifestFile(".\\patch.dat", strManifest))
    {
        view.SetStatus("Error packing: patch.dat");
        return false;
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
