#include "update/update_worker.h"

#include "update/files/file_entry.h"
#include "update/files/safe_path.h"
#include "update/files/win_path.h"
#include "update/net/http_transfer.h"
#include "update/stop_guard_view.h"
#include "update/zip/pack_archive.h"

#include <algorithm>
#include <optional>

namespace
{

// The file name and extension of a path, the folder part dropped (both separators count, as _splitpath).
std::string FileNameOf(const std::string& strPath)
{
    const std::size_t nSlash = strPath.find_last_of("\\/");
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// Unpacks the local archive into the install folder. False on any failure of the archive layer.
bool Unpack(const std::string& strArchive, CArchiveCallback& callback)
{
    try
    {
        CPackArchive archive;
        archive.OpenForReading(strArchive);
        archive.SetProgressCallback(&callback, CArchiveCallback::cbAll);
        const int nCount = std::min(archive.GetEntryCount(), 65536);
        for (int i = 0; i < nCount; ++i)
        {
            if (!archive.ExtractEntry(static_cast<uint16_t>(i), ".\\", true, nullptr, 65536))
            {
                return false;
            }
        }
        archive.Close();
        return true;
    }
    catch (const std::exception&)
    {
        // CZipException, CFileException or a failure below them: the caller reports it as one line.
    }
    return false;
}

} // namespace

CUpdateWorker::~CUpdateWorker()
{
    StopAndWait();
}

bool CUpdateWorker::RunSteps(CStopGuardView& view)
{
    RemoveStaleTemporaries("."); // what a killed run left behind
    CFileBarProgress fileBar(view);
    const CTransferTarget target{&fileBar, &m_thread.StopFlag()};
    m_patchList.clear();

    std::optional<std::string> host = view.GetSelectedMirror();
    if (!host)
    {
        view.SetStatus("Error downloading update information");
        return false;
    }
    view.SetStatus("Downloading update information");
    const std::string strManifest = DownloadToString("http://" + *host + "/patch.dat", target);
    if (strManifest.empty())
    {
        view.SetStatus("Error downloading update information");
        return false;
    }
    ReadPatchList(strManifest, m_patchList);

    view.SetProgressRange(CMainWindowView::Bar::Total, m_patchList.size());
    view.SetProgressPos(CMainWindowView::Bar::Total, 0);

    uint64_t k = 0;
    for (const auto& [strPath, dwChecksum] : m_patchList)
    {
        if (view.Stopped())
        {
            return false;
        }
        // A mirror chosen during the run applies from this file on.
        host = view.GetSelectedMirror();
        view.SetProgressPos(CMainWindowView::Bar::Total, ++k);
        view.SetStatus("Verifying: " + strPath);
        // A mirror could otherwise make the run read, or name archives after, files outside the folder.
        if (!IsSafeRelativePath(strPath))
        {
            view.SetStatus("Error installing: " + strPath);
            return false;
        }

        CFileEntry local;
        local.SetPath(strPath, 0);
        const uint32_t dwLocal = local.ComputeChecksum(0, false, &m_nAbort, nullptr);
        if (view.Stopped())
        {
            return false;
        }
        if (dwLocal == dwChecksum)
        {
            continue;
        }

        view.SetStatus("Downloading: " + strPath);
        if (!host)
        {
            view.SetStatus("Error downloading: " + strPath);
            return false;
        }
        // Every archive lands in the install folder itself, whatever folder its file belongs to.
        const std::string strArchive = ".\\" + FileNameOf(strPath) + ".pack";
        const std::string strUrl = "http://" + *host + "/" + strPath + ".pack";
        if (DownloadToFile(strUrl, strArchive, target) != 0)
        {
            // What arrived stays: the next start continues it.
            view.SetStatus("Error downloading: " + strPath);
            return false;
        }
        if (view.Stopped())
        {
            return false;
        }

        view.SetStatus("Unpacking: " + strPath);
        if (!Unpack(strArchive, *this))
        {
            if (view.Stopped())
            {
                // Aborted between chunks: the archive is whole and the next start unpacks it.
                return false;
            }
            // A complete archive that does not unpack never will: the next start fetches it afresh.
            RemoveWinPath(strArchive, true);
            view.SetStatus("Error installing: " + strPath);
            return false;
        }
        if (!RemoveWinPath(strArchive, true))
        {
            view.SetStatus("Error installing: " + strPath);
            return false;
        }

        // The mirror may have served an archive of other content.
        CFileEntry installed;
        installed.SetPath(strPath, 0);
        const uint32_t dwInstalled = installed.ComputeChecksum(0, false, &m_nAbort, nullptr);
        if (view.Stopped())
        {
            return false;
        }
        if (dwInstalled != dwChecksum)
        {
            view.SetStatus("Error installing: " + strPath);
            return false;
        }
    }

    if (view.Stopped())
    {
        return false;
    }
    m_bDone.store(true);
    view.ShowPlayState();
    view.SetStatus(kClosingLine);
    return true;
}
