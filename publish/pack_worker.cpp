#include "publish/pack_worker.h"

#include "app/main_window_view.h"
#include "publish/manifest_file.h"
#include "update/file_entry.h"
#include "update/pack_archive.h"
#include "update/patch_list.h"
#include "update/stop_guard_view.h"
#include "update/win_path.h"

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{

constexpr const char* kClosingLine = "All files have been updated, hope you have fun.";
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

// Writes one archive holding strSource under strRelative. False on any failure; bCreated then tells whether
// the archive file was created (and may be incomplete) or the path was left alone.
bool WriteArchive(const std::string& strSource, const std::string& strRelative, const std::string& strArchive,
                  CArchiveCallback& callback, bool& bCreated)
{
    bCreated = false;
    try
    {
        CZipFile file;
        CFileException error(CFileException::none, strArchive, "");
        if (!file.Open(strArchive, CZipFile::modeCreate | CZipFile::modeWrite, &error))
        {
            return false;
        }
        bCreated = true;
        {
            CPackArchive archive;
            archive.CreateOnFile(file);
            archive.SetProgressCallback(&callback, CArchiveCallback::cbAll);
            if (!archive.AddFile(strSource, strRelative, -1, 7, 65536))
            {
                return false;
            }
            archive.Close();
        }
        file.Close();
        return true;
    }
    catch (const std::exception&)
    {
        // CZipException, CFileException or a failure below them: the caller reports it as one line.
    }
    return false;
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

bool RemoveLocal(const std::string& strPath)
{
    std::error_code ec;
    return fs::remove(ResolveWinPath(strPath), ec) && !ec;
}

} // namespace

CPackWorker::~CPackWorker()
{
    StopAndWait();
}

bool CPackWorker::RunSteps(CStopGuardView& view)
{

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
    for (int i = 0; i < list.GetSize(); ++i)
    {
        const CFileEntry& entry = list[i];
        if (EqualsIgnoreCase(entry.GetFileExt(), ".pack") ||
            EqualsIgnoreCase(entry.GetFileName(), "zentorupdate.exe") || IsRunningProgram(entry.m_strPath))
        {
            continue;
        }
        std::string strRelative = entry.m_strPath.substr(nBaseLength);
        if (!CanBeListed(strRelative))
        {
            view.SetStatus("Error packing: " + strRelative);
            return false;
        }
        sources.push_back({i, std::move(strRelative)});
    }

    std::string strManifest;
    std::vector<std::string> packed;
    for (const Source& source : sources)
    {
        if (view.Stopped())
        {
            return false;
        }
        CFileEntry& entry = list[source.nIndex];
        view.SetProgressPos(CMainWindowView::Bar::Total, static_cast<uint64_t>(source.nIndex) + 1);
        const uint32_t dwChecksum = entry.ComputeChecksum(0, false, &m_nAbort, nullptr);
        if (view.Stopped())
        {
            return false;
        }
        AppendPatchLine(strManifest, dwChecksum, source.strRelative);
        view.SetStatus("Packing: " + source.strRelative);

        const std::string strArchive = entry.m_strPath + ".pack";
        bool bCreated = false;
        if (!WriteArchive(entry.m_strPath, source.strRelative, strArchive, *this, bCreated))
        {
            if (bCreated)
            {
                RemoveLocal(strArchive);
            }
            if (!view.Stopped())
            {
                view.SetStatus("Error packing: " + source.strRelative);
            }
            return false;
        }
        packed.push_back(entry.m_strPath);
    }
    if (view.Stopped())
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
            // An earlier manifest was packed like any file and has just been replaced by the new one.
            if (EqualsIgnoreCase(strSource, ".\\patch.dat"))
            {
                continue;
            }
            if (ids[i] != FileId{} && !removed.insert(ids[i]).second)
            {
                continue;
            }
            if (!RemoveLocal(strSource))
            {
                view.SetStatus("Error packing: " + strSource.substr(nBaseLength));
                return false;
            }
        }
    }

    view.SetStatus(kClosingLine);
    return true;
}
