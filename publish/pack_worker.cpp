#include "publish/pack_worker.h"

#include "publish/manifest_file.h"
#include "update/files/file_entry.h"
#include "update/files/text.h"
#include "update/files/win_path.h"
#include "update/patch_list.h"
#include "update/stop_guard_view.h"
#include "update/zip/pack_archive.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace
{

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

// Writes one archive holding strSource under strRelative. It takes the place of strArchive only once it is
// complete and on disk, so a failed or killed run leaves no partial archive. False on any failure.
bool WriteArchive(const std::string& strSource, const std::string& strRelative, const std::string& strArchive,
                  CArchiveCallback& callback)
{
    try
    {
        CZipFile file;
        if (!file.OpenReplacing(strArchive, nullptr))
        {
            return false;
        }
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
        return file.Commit(nullptr);
    }
    catch (const std::exception&)
    {
        // CZipException, CFileException or a failure below them: the caller reports it as one line.
    }
    return false;
}

} // namespace

CPackWorker::~CPackWorker()
{
    StopAndWait();
}

bool CPackWorker::RunSteps(CStopGuardView& view)
{

    CFileList list;
    list.Scan(kBaseFolder, "*.*", true, CFileList::sortAppend, false, &m_nAbort, nullptr);
    if (view.Stopped())
    {
        return false;
    }
    view.SetProgressRange(CMainWindowView::Bar::Total, static_cast<uint64_t>(list.GetSize()));
    const bool bDeleteAfterPack = view.GetDeleteAfterPack();

    // Everything is checked before the first archive is written, so a refused path leaves the folder as it was.
    struct Source
    {
        int nIndex;
        std::string strRelative;
    };
    std::vector<Source> sources;
    const std::size_t nBaseLength = std::string(kBaseFolder).size();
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
        if (!WriteArchive(entry.m_strPath, source.strRelative, strArchive, *this))
        {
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
        for (const std::string& strSource : packed)
        {
            // An earlier manifest was packed like any file and has just been replaced by the new one.
            if (EqualsIgnoreCase(strSource, ".\\patch.dat"))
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
