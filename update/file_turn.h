#pragma once

#include "update/fetch_ahead.h"
#include "update/files/program_files.h"
#include "update/local_archive.h"
#include "update/mirror_sources.h"
#include "update/net/http_transfer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

// What one file's turn in an update run works with: the run's transfer target, the work done ahead of it, the
// mirrors, and the file's local archive. Its first fetch takes what was fetched ahead, if anything was.
class CFileTurn
{
public:
    CFileTurn(const CTransferTarget& target, CFetchAhead& ahead, std::size_t nIndex, CMirrorSources& sources,
              std::string strArchive)
        : target(target), ahead(ahead), nIndex(nIndex), sources(sources), archive(std::move(strArchive))
    {
    }
    const CTransferTarget& target;
    CFetchAhead& ahead;
    const std::size_t nIndex;
    CMirrorSources& sources;
    const CLocalArchive archive;

    // Waits for the fetch ahead of the file, if there is one, to end: from then on the archive is the turn's.
    void SettleAhead()
    {
        if (!m_bAheadSettled)
        {
            m_bAheadSettled = true;
            m_aheadResult = ahead.WaitFetched(nIndex, target.pProgress);
        }
    }
    // The result of the fetch ahead, once: the first download of the turn takes it instead of fetching.
    std::optional<CFetchAhead::Fetched> TakeAhead()
    {
        SettleAhead();
        return std::exchange(m_aheadResult, std::nullopt);
    }
    const std::optional<CFetchAhead::Fetched>& PeekAhead()
    {
        SettleAhead();
        return m_aheadResult;
    }
    // The archive from strHost: what was fetched ahead, the first time, or a transfer now.
    CDownload Fetch(const std::string& strHost, const std::string& strPath)
    {
        if (std::optional<CFetchAhead::Fetched> fetched = TakeAhead())
        {
            return std::move(*fetched);
        }
        if (target.stop.stop_requested())
        {
            return {};
        }
        return FetchArchive(ArchiveUrl(strHost, strPath), archive.Name(), target);
    }

private:
    bool m_bAheadSettled = false;
    std::optional<CFetchAhead::Fetched> m_aheadResult;
};
