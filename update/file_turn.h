#pragma once

#include "update/fetch_ahead.h"
#include "update/files/program_files.h"
#include "update/local_archive.h"
#include "update/mirror_sources.h"
#include "update/net/http_transfer.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

// What one file's turn in an update run works with: the run's transfer target, the work done ahead of it, the
// mirrors, and the file's local archive. Its first fetch takes what was fetched ahead, if anything was. While a
// transfer for it is in flight the turn watches the player's mirror selection: a mirror chosen meanwhile ends
// the transfer from the old one at once (Switched), rather than waiting it out to throw it away.
class CFileTurn
{
public:
    using SelectionFn = std::function<std::optional<std::string>()>;

    // selected: the player's mirror selection at the turn; selection: the selection now (asked on the calling
    // thread).
    CFileTurn(const CTransferTarget& target, CFetchAhead& ahead, std::size_t nIndex, CMirrorSources& sources,
              std::string strArchive, std::optional<std::string> selected, SelectionFn selection)
        : target(target), ahead(ahead), nIndex(nIndex), sources(sources), archive(std::move(strArchive)),
          m_selection(std::move(selection)), m_selected(std::move(selected))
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
            m_aheadResult = ahead.WaitFetched(nIndex, target.pProgress, [this] { return SwitchedAway(); });
            m_bSwitched = m_bSwitched || (m_aheadResult && m_aheadResult->bCancelled && SwitchedAway());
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
    // The archive from strHost: what was fetched ahead, the first time, or a transfer now, of at most nMaxLength
    // bytes (0: no limit). A strQuery (once what was fetched ahead is taken) goes with the request as its query: one
    // no cache has answered before.
    CDownload Fetch(const std::string& strHost, const std::string& strPath, uint64_t nMaxLength,
                    const std::string& strQuery = {})
    {
        return FetchInto(strHost, ArchiveUrl(strHost, strPath), archive.Name(), nMaxLength, strQuery);
    }
    // What was fetched ahead, the first time, or strUrl (on strHost) now into the local file strLocal (an archive,
    // or a patch beside it), watched as Fetch is.
    CDownload FetchInto(const std::string& strHost, const std::string& strUrl, const std::string& strLocal,
                        uint64_t nMaxLength, const std::string& strQuery = {})
    {
        if (std::optional<CFetchAhead::Fetched> fetched = TakeAhead())
        {
            return std::move(*fetched);
        }
        if (target.stop.stop_requested() || m_bSwitched)
        {
            return {};
        }
        if (!ahead.TakeConnection())
        {
            return {};
        }
        const CGiveBack giveBack{ahead};
        std::stop_source switched;
        const std::stop_callback withRun(target.stop, [&switched] { switched.request_stop(); });
        CSwitchWatch watch(*this, switched);
        CTransferTarget watched = target;
        watched.pProgress = &watch;
        watched.stop = switched.get_token();
        watched.strQuery = strQuery;
        CDownload download = FetchArchive(strUrl, strLocal, watched, nMaxLength);
        m_bSwitched = m_bSwitched || (switched.stop_requested() && !target.stop.stop_requested());
        ahead.OwnTransferEnded(strHost, download);
        return download;
    }

    // The mirror the turn tries first, given primary (the selection at the turn, when it is usable): a fetch
    // ahead from another mirror, one selected before, is ended rather than waited for, and what it left goes.
    // Without primary, the mirror a fetch ahead came from, if one did: what arrived is tried first.
    std::optional<std::string> FirstHost(const std::optional<std::string>& primary)
    {
        const std::optional<std::string> aheadHost = ahead.FetchingFrom(nIndex);
        if (primary && aheadHost && aheadHost != primary)
        {
            ahead.CancelFetch(nIndex);
            TakeAhead();
            archive.Discard();
        }
        if (!primary && PeekAhead())
        {
            return PeekAhead()->strHost;
        }
        return primary;
    }

    // Whether a transfer of the turn ended because the player chose another mirror.
    bool Switched() const { return m_bSwitched; }
    // After Switched: what the old mirror sent goes, and the turn goes on with the mirror now selected (none
    // when it is not usable), which fetches ahead use from now on too.
    std::optional<std::string> Restart()
    {
        archive.Discard();
        m_bSwitched = false;
        m_selected = m_selection();
        std::optional<std::string> host = m_selected;
        if (host && !sources.IsUsable(*host))
        {
            host.reset();
        }
        ahead.SetHost(host);
        return host;
    }

private:
    struct CGiveBack
    {
        CFetchAhead& ahead;
        ~CGiveBack() { ahead.GiveBackConnection(); }
    };
    // Passes a transfer's progress on and looks at the mirror selection now and then, ending the transfer when
    // the player chose another mirror. On the transfer's (the run's) thread.
    class CSwitchWatch : public CTransferProgress
    {
    public:
        CSwitchWatch(CFileTurn& turn, std::stop_source& stop) : m_turn(turn), m_stop(stop) {}
        void OnTransferStart(uint64_t nLength, uint64_t nHeld) override
        {
            if (m_turn.target.pProgress != nullptr)
            {
                m_turn.target.pProgress->OnTransferStart(nLength, nHeld);
            }
            Look();
        }
        void OnTransferPos(uint64_t nHeld) override
        {
            if (m_turn.target.pProgress != nullptr)
            {
                m_turn.target.pProgress->OnTransferPos(nHeld);
            }
            Look();
        }

    private:
        void Look()
        {
            const auto now = std::chrono::steady_clock::now();
            if (now - m_lastLook >= kLookEvery)
            {
                m_lastLook = now;
                if (m_turn.SwitchedAway())
                {
                    m_stop.request_stop();
                }
            }
        }
        static constexpr std::chrono::milliseconds kLookEvery{100};
        CFileTurn& m_turn;
        std::stop_source& m_stop;
        std::chrono::steady_clock::time_point m_lastLook{};
    };

    bool SwitchedAway() const { return m_selection() != m_selected; }

    SelectionFn m_selection;
    std::optional<std::string> m_selected; // the selection the turn's transfers are for
    bool m_bAheadSettled = false;
    bool m_bSwitched = false;
    std::optional<CFetchAhead::Fetched> m_aheadResult;
};
