#pragma once

#include "update/files/atomic_file.h"
#include "update/install_index.h"
#include "update/install_journal.h"
#include "update/lists/patch_list.h"
#include "update/sign/release_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CFolderListingCache;
class CMainWindowView;

// The install index as one update run in the current folder uses it: the index the folder holds, which lets a
// file that has not changed since it was recorded count as current without being read, and the index of this
// run, recorded as files are found current or put in place and written once the run has succeeded.
// Every member may be called from any thread.
class CRunIndex
{
public:
    // bFullVerify: every file is read as if there were no index (the index is still read, for which files this
    // program installed). clock gives the moments entries are recorded at.
    explicit CRunIndex(bool bFullVerify = false, std::function<int64_t()> clock = IndexClockNs);

    // The run's view of its folders, which the lookups of the listed files go through (null: each looked up on
    // its own); before Load.
    void SetFolders(CFolderListingCache* pListings) { m_pListings = pListings; }

    // Reads the folder's index, before the files are looked at.
    EIndexLoad Load();

    // Whether the listed file strPath is current: by its entry, when that is trusted and records dwChecksum (and
    // the signed entry pSigned); otherwise by readFile, which reads it as a run without an index does. A current
    // file is recorded, from its stat taken before it is read.
    bool CheckFile(const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pSigned,
                   const std::function<bool()>& readFile);
    // The same, readFile given the native path the file was looked up at and the stat taken there (nothing: no
    // file or folder is there), so that it need not look again.
    using ReadFileFn = std::function<bool(const std::filesystem::path& native, const std::optional<CIndexStat>& stat)>;
    bool CheckFile(const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pSigned,
                   const ReadFileFn& readFile);

    // A stale file is about to be installed: the folders it goes into that are missing now are the program's
    // once it is in place.
    void NoteInstalling(const std::string& strPath);
    // A file of nSize bytes was unpacked (from its archive or a patch), to be put in place with the run's next batch.
    void NoteUnpacked(const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pSigned,
                      uint64_t nSize);
    // The batch is about to go in place: the files unpacked since the last batch, and the folders made for them,
    // go into the install journal first, so that a run that fails or is killed before it writes the index still
    // leaves word of them. A journal that cannot be written costs only that word.
    void JournalUnpacked();
    // The batch went in place: every file unpacked since the last call is recorded from its stat now.
    void RecordPutInPlace();

    // The run has put every listed file of list in place: the files the folder's index shows this program
    // installed that list no longer names, and that have not changed since, are removed ("Removing: <path>"),
    // with the folders the program made for them once they are empty; then the run's index is written (when
    // it differs from the folder's). The error line and its detail when a file cannot be removed; nothing
    // otherwise. A failure to write the index costs the next run its speed only, and is said in a status line.
    //
    // A list that is not proven complete removes nothing: whyUnproven, asked once and only when there are files
    // to remove, gives the reason (nothing: proven). Then one status line says so, and the files stay in the
    // index as the program's, for a later run with a proven list to remove.
    struct CFailure
    {
        std::string strLine;
        std::string strDetail;
    };
    std::optional<CFailure> Finish(CMainWindowView& view, const PatchList& list,
                                   const std::function<std::optional<std::string>()>& whyUnproven);

    // Whether what stands in the way of the listed file strPath may leave as the file takes its place (files and
    // folders that trade places between two releases): blocker is a file where one of strPath's folders goes, or
    // (bFolder) a folder where strPath goes. A file may go when this program installed it and nobody changed it
    // since; a folder when this program made it and it holds only such files and folders. The list passed the
    // Windows-name check (WhyWindowsCannotInstall), so nothing listed stands where another listed file goes.
    // whyUnproven, asked only when something would go, gives the reason the list is not proven whole (nothing:
    // proven); an unproven list removes nothing.
    struct CRoomPlan
    {
        std::optional<CMakeRoom> room;    // set when it may go
        std::vector<std::string> removed; // the files that go, as the index names them
        std::string strRefusal;           // otherwise: what stands there and why it may not go
    };
    CRoomPlan PlanRoom(const std::string& strPath, const std::filesystem::path& blocker, bool bFolder,
                       const std::function<std::optional<std::string>()>& whyUnproven) const;

    // The entries recorded so far, in the order of their comparable paths (for tests).
    std::vector<CIndexEntry> Recorded() const;

private:
    void Record(std::string strKey, CIndexEntry entry);
    // Whether the dropped file of entry is still what this program installed.
    bool IsUnchanged(const CIndexEntry& entry) const;
    // Whether a file of stat now that sums to dwChecksum (and with pSigned is the signed one) is what the journal
    // of an earlier run says that run put in place at strKey.
    bool IsClaimed(const std::string& strKey, const CIndexStat& now, uint32_t dwChecksum,
                   const CReleaseFileEntry* pSigned) const;

    void RemoveEmptyMadeFolders(const std::string& strPath);
    // Whether the index shows this program made the folder strPath at native, and it is that folder still.
    bool IsMadeFolder(const std::string& strPath, const std::filesystem::path& native) const;
    // Whether the file strPath (as a folder's listing spells it) is one this program installed and may remove.
    const CIndexEntry* RemovableEntry(const std::string& strPath) const;
    // Adds what the folder at native (strPath) holds, then the folder, to room; false with strWhy when anything
    // in it may not go.
    bool CollectFolder(const std::string& strPath, const std::filesystem::path& native, CRoomPlan& plan,
                       std::string& strWhy) const;
    // Whether this run keeps every entry of the folder's index as it was, so that the index stays as it is.
    bool KeepsEverything() const;

    const bool m_bFullVerify;
    const std::function<int64_t()> m_clock;
    CFolderListingCache* m_pListings = nullptr;
    // The folder's index, read once before the files are looked at, and not changed afterwards.
    CIndexContent m_old;
    std::string m_strOldText;
    std::unordered_map<std::string, std::size_t> m_oldByPath; // comparable path to entry
    uint64_t m_nFolderDevice = 0;
    uint64_t m_nFolderInode = 0;
    bool m_bFolderUsable = false;
    // What the journals of earlier runs that wrote no index claim they installed, by comparable path (the last
    // claim of a path counts); their folders joined m_old.folders.
    std::unordered_map<std::string, CInstallClaim> m_claims;
    bool m_bJournal = false; // the folder holds a journal, which the index written at the end takes in

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, CIndexEntry> m_recorded; // by comparable path, beside the kept ones
    std::vector<bool> m_keptOld;                             // which entries of m_old this run keeps as they are
    std::size_t m_nKept = 0;
    std::vector<CIndexEntry> m_unpacked;                 // waiting for their batch to go in place
    std::map<std::string, std::string> m_missingFolders; // comparable path to the path as the manifest spells it
    std::unordered_set<std::string> m_journaledFolders;  // comparable paths of the made folders journaled so far
};

// A manifest path as compared with another: its key as Windows compares names (WindowsPathKey), so that two
// spellings of one Windows file are one entry. ASCII letters are lower-cased in it, every separator a backslash.
std::string ComparableIndexPath(std::string_view strPath);
