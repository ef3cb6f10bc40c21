#pragma once

#include "app/mirror_list.h"
#include "update/run/main_window_view.h"
#include "update/run/selection_signal.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A main window view that records every call in order, for tests. Calls may come from any thread.
//
// Each call is recorded as one text: "status:<text>", "range:file:<n>", "range:total:<n>", "pos:file:<n>",
// "pos:total:<n>", "mirror:<index>", "play", "detail:<text>". Reading the delete flag is not recorded.
class CRecordingView : public CMainWindowView
{
public:
    explicit CRecordingView(MirrorList mirrors = {}, int nSelection = -1, bool bDeleteAfterPack = false)
        : m_mirrors(std::move(mirrors)), m_nSelection(nSelection), m_bDeleteAfterPack(bDeleteAfterPack)
    {
    }

    void SetStatus(const std::string& strText) override;
    void SetProgressRange(Bar bar, uint64_t nHigh) override;
    void SetProgressPos(Bar bar, uint64_t nPos) override;
    std::optional<std::string> GetSelectedMirror() override;
    std::stop_token SelectionChange() override { return m_selectionChanged.Token(); }
    std::vector<std::string> GetOtherMirrors() override;
    // The selected index (-1: none) and the list it indexes; any thread.
    int GetMirrorSelection();
    const MirrorList& GetMirrors() const { return m_mirrors; }
    void ShowPlayState() override;
    void ShowErrorDetail(const std::string& strText) override;
    bool GetDeleteAfterPack() const override;

    // Runs after each recorded call, on the calling thread, with the call's text (for instance to request a
    // stop at a chosen step). Set it before the run starts.
    void SetOnCall(std::function<void(const std::string&)> fn) { m_onCall = std::move(fn); }
    void SetMirrorSelection(int nSelection);

    std::vector<std::string> Calls() const;
    // The status lines only, in order.
    std::vector<std::string> Statuses() const;
    bool PlayShown() const;
    // The error details only, in order.
    std::vector<std::string> Details() const;

private:
    void Record(std::string strCall);

    const MirrorList m_mirrors;
    mutable std::mutex m_mutex;
    int m_nSelection;
    const bool m_bDeleteAfterPack;
    std::vector<std::string> m_calls;
    std::function<void(const std::string&)> m_onCall;
    CSelectionSignal m_selectionChanged;
};
