#include "update/run_index.h"

#include "update/file_check.h"
#include "update/files/file_entry.h"
#include "update/files/local_error.h"
#include "update/files/name_fold.h"
#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/files/safe_path.h"
#include "update/files/text.h"
#include "update/files/win_path.h"
#include "update/run/main_window_view.h"
#include "update/sign/sha256.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <unordered_set>

namespace fs = std::filesystem;

namespace
{

const fs::path kIndexPath = fs::path(".") / kInstallIndexFileName;
const fs::path kJournalPath = fs::path(".") / kInstallJournalFileName;

// The stat of a listed file: through the run's view of its folders when there is one (no lookup at all for a file
// that view shows is not there, unless bMayBeNew: a file the run just put in place), otherwise at its path as
// spelled when that is there (the common case, one call) and else as a Windows lookup finds it in another letter
// case. pNative, when given, receives the path that was used.
std::optional<CIndexStat> StatListed(const std::string& strPath, CFolderListingCache* pListings, bool bMayBeNew = false,
                                     fs::path* pNative = nullptr)
{
    std::optional<CIndexStat> stat;
    fs::path native;
    if (pListings != nullptr)
    {
        CFolderListingCache::CFound found = pListings->Find(strPath);
        CFileInfo info;
        if ((found.bMaybeThere || bMayBeNew) && pListings->Stat(found, info))
        {
            stat = IndexStatOf(info);
        }
        native = std::move(found.native);
    }
    else
    {
        // As spelled first: the separators turned, nothing looked up (a safe relative path has no other form).
        std::string strSpelled = strPath;
        std::replace(strSpelled.begin(), strSpelled.end(), '\\', '/');
        native = std::move(strSpelled);
        stat = StatForIndex(native);
        if (!stat)
        {
            native = ResolveWinPath(strPath);
            stat = StatForIndex(native);
        }
    }
    if (pNative != nullptr)
    {
        *pNative = std::move(native);
    }
    return stat;
}

// The entries of a map by comparable path, in the order of those paths.
template <typename Map> std::vector<const typename Map::value_type*> SortedByKey(const Map& map)
{
    std::vector<const typename Map::value_type*> sorted;
    sorted.reserve(map.size());
    for (const auto& item : map)
    {
        sorted.push_back(&item);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return sorted;
}

// The folder parts of a manifest path, the top one first: "a\\b\\c.txt" gives "a" and "a\\b".
std::vector<std::string> FolderPrefixes(const std::string& strPath)
{
    std::vector<std::string> prefixes;
    for (std::size_t nPos = strPath.find_first_of("\\/"); nPos != std::string::npos;
         nPos = strPath.find_first_of("\\/", nPos + 1))
    {
        if (nPos != 0)
        {
            prefixes.push_back(strPath.substr(0, nPos));
        }
    }
    return prefixes;
}

} // namespace

std::string ComparableIndexPath(std::string_view strPath)
{
    return WindowsPathKey(strPath);
}

CRunIndex::CRunIndex(bool bFullVerify, std::function<int64_t()> clock)
    : m_bFullVerify(bFullVerify), m_clock(std::move(clock))
{
}

EIndexLoad CRunIndex::Load()
{
    const std::optional<CIndexStat> folder = StatForIndex(".");
    m_bFolderUsable = folder && folder->bFolder && folder->IsUsable();
    if (!m_bFolderUsable)
    {
        return EIndexLoad::OtherFolder;
    }
    m_nFolderDevice = folder->nDevice;
    m_nFolderInode = folder->nInode;
    const EIndexLoad result = LoadIndexFile(kIndexPath, *folder, m_old, &m_strOldText);
    CFileInfo journalInfo;
    m_bJournal = StatPath(kJournalPath, journalInfo, false) && journalInfo.eType != EFileType::Missing;
    if (m_bJournal)
    {
        CInstallJournal journal = LoadInstallJournal(kJournalPath, *folder);
        for (CInstallClaim& claim : journal.files)
        {
            std::string strKey = ComparableIndexPath(claim.strPath);
            m_claims.insert_or_assign(std::move(strKey), std::move(claim));
        }
        // A folder is the program's only while it is the very folder made (its identity), as in the index.
        for (CIndexFolder& made : journal.folders)
        {
            m_old.folders.push_back(std::move(made));
        }
    }
    m_oldByPath.reserve(m_old.entries.size());
    m_keptOld.assign(m_old.entries.size(), false);
    for (std::size_t i = 0; i < m_old.entries.size(); ++i)
    {
        m_oldByPath[ComparableIndexPath(m_old.entries[i].strPath)] = i;
    }
    return result;
}

void CRunIndex::Record(std::string strKey, CIndexEntry entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recorded.insert_or_assign(std::move(strKey), std::move(entry));
}

bool CRunIndex::CheckFile(const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pSigned,
                          const std::function<bool()>& readFile)
{
    return CheckFile(strPath, dwChecksum, pSigned,
                     [&readFile](const fs::path&, const std::optional<CIndexStat>&) { return readFile(); });
}

bool CRunIndex::CheckFile(const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pSigned,
                          const ReadFileFn& readFile)
{
    // The moment comes before the stat, and the stat before the read: a change after either is newer than both.
    const int64_t nMoment = m_clock();
    fs::path native;
    const std::optional<CIndexStat> before = StatListed(strPath, m_pListings, false, &native);
    std::string strKey = ComparableIndexPath(strPath);
    const auto itOld = m_oldByPath.find(strKey);
    const CIndexEntry* pOld = itOld == m_oldByPath.end() ? nullptr : &m_old.entries[itOld->second];
    if (!m_bFullVerify && pOld != nullptr && before && IsTrusted(*pOld, *before, m_old.stamp) &&
        RecordsContent(*pOld, dwChecksum, pSigned))
    {
        if (pOld->strPath == strPath)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_nKept += m_keptOld[itOld->second] ? 0 : 1;
            m_keptOld[itOld->second] = true;
        }
        else
        {
            CIndexEntry kept = *pOld;
            kept.strPath = strPath; // listed in another letter case now
            Record(std::move(strKey), std::move(kept));
        }
        return true;
    }
    if (!readFile(native, before))
    {
        return false;
    }
    if (before && !before->bFolder && before->IsUsable())
    {
        CIndexEntry entry{strPath, *before, nMoment, dwChecksum, pSigned != nullptr ? pSigned->strSha256 : ""};
        // Still the file this program installed only when nothing about it changed in between, or the file a run
        // that wrote no index put in place (its size and content as that run's journal gives them).
        entry.bInstalled = (pOld != nullptr && pOld->bInstalled && pOld->stat == *before) ||
                           IsClaimed(strKey, *before, dwChecksum, pSigned);
        Record(std::move(strKey), std::move(entry));
    }
    return true;
}

void CRunIndex::NoteInstalling(const std::string& strPath)
{
    for (const std::string& strFolder : FolderPrefixes(strPath))
    {
        // A file where the folder goes is no folder: one made in its place is the program's.
        bool bNoFolder = false;
        if (m_pListings != nullptr)
        {
            bNoFolder =
                m_pListings->FolderAt(m_pListings->Find(strFolder).native) != CFolderListingCache::EFolder::Folder;
        }
        else
        {
            const std::optional<CIndexStat> stat = StatForIndex(ResolveWinPath(strFolder));
            bNoFolder = !stat || !stat->bFolder;
        }
        if (bNoFolder)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_missingFolders.emplace(ComparableIndexPath(strFolder), strFolder);
        }
    }
}

void CRunIndex::NoteUnpacked(const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pSigned,
                             uint64_t nSize)
{
    CIndexEntry entry{strPath, {}, 0, dwChecksum, pSigned != nullptr ? pSigned->strSha256 : ""};
    entry.stat.nSize = nSize; // until the stat taken once it is in place
    entry.bInstalled = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unpacked.push_back(std::move(entry));
}

void CRunIndex::JournalUnpacked()
{
    if (!m_bFolderUsable)
    {
        return; // no index could be trusted here, nor a journal
    }
    CInstallJournal add;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const CIndexEntry& entry : m_unpacked)
        {
            add.files.push_back({entry.strPath, entry.stat.nSize, entry.dwChecksum, entry.strSha256});
        }
        // The folders the batch's files go into exist by now: their temporaries lie in them.
        for (const auto& [strKey, strFolder] : m_missingFolders)
        {
            if (m_journaledFolders.count(strKey) != 0)
            {
                continue;
            }
            const std::optional<CIndexStat> stat = StatForIndex(ResolveWinPath(strFolder, m_pListings));
            if (stat && stat->bFolder && stat->IsUsable())
            {
                add.folders.push_back({strFolder, stat->nDevice, stat->nInode});
                m_journaledFolders.insert(strKey);
            }
        }
    }
    if (add.files.empty() && add.folders.empty())
    {
        return;
    }
    CIndexStat folder;
    folder.bFolder = true;
    folder.nDevice = m_nFolderDevice;
    folder.nInode = m_nFolderInode;
    if (AppendInstallJournal(kJournalPath, folder, add))
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bJournal = true;
    }
}

bool CRunIndex::IsClaimed(const std::string& strKey, const CIndexStat& now, uint32_t dwChecksum,
                          const CReleaseFileEntry* pSigned) const
{
    const auto it = m_claims.find(strKey);
    if (it == m_claims.end())
    {
        return false;
    }
    const CInstallClaim& claim = it->second;
    return !now.bFolder && claim.nSize == now.nSize && claim.dwChecksum == dwChecksum &&
           (pSigned == nullptr || claim.strSha256.empty() || claim.strSha256 == pSigned->strSha256);
}

void CRunIndex::RecordPutInPlace()
{
    std::vector<CIndexEntry> unpacked;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unpacked.swap(m_unpacked);
    }
    for (CIndexEntry& entry : unpacked)
    {
        entry.nRecordedNs = m_clock();
        const std::optional<CIndexStat> stat = StatListed(entry.strPath, m_pListings, true);
        if (stat && !stat->bFolder && stat->IsUsable())
        {
            entry.stat = *stat;
            std::string strKey = ComparableIndexPath(entry.strPath);
            Record(std::move(strKey), std::move(entry));
        }
    }
}

bool CRunIndex::IsUnchanged(const CIndexEntry& entry) const
{
    fs::path native;
    const std::optional<CIndexStat> now = StatListed(entry.strPath, m_pListings, true, &native);
    if (!now || now->bFolder || !now->IsUsable() || !(*now == entry.stat))
    {
        return false;
    }
    if (!IsRacy(entry, m_old.stamp))
    {
        return true;
    }
    // The times cannot tell a change made right after the entry was recorded: the contents decide.
    const CReleaseFileEntry signedEntry{entry.strSha256, entry.stat.nSize};
    CFileCheck check(entry.dwChecksum, entry.strSha256.empty() ? nullptr : &signedEntry);
    return CheckLocalFile(native, now->nSize, check) == CFileCheck::EVerdict::Listed &&
           check.Size() == entry.stat.nSize;
}

void CRunIndex::RemoveEmptyMadeFolders(const std::string& strPath)
{
    std::vector<std::string> prefixes = FolderPrefixes(strPath);
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it)
    {
        const std::string strKey = ComparableIndexPath(*it);
        bool bMade = false;
        const fs::path native = ResolveWinPath(*it, m_pListings);
        const std::optional<CIndexStat> stat = StatForIndex(native);
        for (const CIndexFolder& folder : m_old.folders)
        {
            bMade = bMade || (ComparableIndexPath(folder.strPath) == strKey && stat && stat->bFolder &&
                              stat->nDevice == folder.nDevice && stat->nInode == folder.nInode);
        }
        // remove takes a folder only when it is empty.
        if (!bMade || !IsEmptyFolder(native) || !RemoveFolder(native))
        {
            return;
        }
    }
}

bool CRunIndex::IsMadeFolder(const std::string& strPath, const fs::path& native) const
{
    const std::optional<CIndexStat> stat = StatForIndex(native);
    if (!stat || !stat->bFolder)
    {
        return false;
    }
    const std::string strKey = ComparableIndexPath(strPath);
    return std::any_of(m_old.folders.begin(), m_old.folders.end(),
                       [&](const CIndexFolder& folder)
                       {
                           return stat->nDevice == folder.nDevice && stat->nInode == folder.nInode &&
                                  ComparableIndexPath(folder.strPath) == strKey;
                       });
}

const CIndexEntry* CRunIndex::RemovableEntry(const std::string& strPath) const
{
    const auto it = m_oldByPath.find(ComparableIndexPath(strPath));
    if (it == m_oldByPath.end())
    {
        return nullptr;
    }
    const CIndexEntry& entry = m_old.entries[it->second];
    // As the removals of dropped files: only what this program put in place, never one of its own, unchanged.
    const bool bRemovable =
        entry.bInstalled && IsSafeRelativePath(entry.strPath) && !IsProgramOwnPath(entry.strPath) && IsUnchanged(entry);
    return bRemovable ? &entry : nullptr;
}

bool CRunIndex::CollectFolder(const std::string& strPath, const fs::path& native, CRoomPlan& plan,
                              std::string& strWhy) const
{
    if (!IsMadeFolder(strPath, native))
    {
        strWhy = strPath + ", which the updater did not make";
        return false;
    }
    std::vector<CFolderRecord> records;
    if (!ListFolder(native, records))
    {
        strWhy = strPath + ", which cannot be read: " + LocalErrorDetail(errno, strPath);
        return false;
    }
    for (const CFolderRecord& record : records)
    {
        const std::string strChild = strPath + "\\" + record.strName;
        const fs::path child = native / NativePath(record.strName);
        CFileInfo info;
        if (!StatPath(child, info, false))
        {
            strWhy = strChild + ", which cannot be read: " + LocalErrorDetail(errno, strChild);
            return false;
        }
        if (info.eType == EFileType::Folder)
        {
            if (!CollectFolder(strChild, child, plan, strWhy))
            {
                return false;
            }
            continue;
        }
        const CIndexEntry* pEntry = info.eType == EFileType::Regular ? RemovableEntry(strChild) : nullptr;
        if (pEntry == nullptr)
        {
            strWhy = strChild + ", which the updater did not install or which changed since";
            return false;
        }
        plan.room->removals.push_back({child, false});
        plan.removed.push_back(pEntry->strPath);
    }
    plan.room->removals.push_back({native, true});
    return true;
}

CRunIndex::CRoomPlan CRunIndex::PlanRoom(const std::string& strPath, const fs::path& blocker, bool bFolder,
                                         const std::function<std::optional<std::string>()>& whyUnproven) const
{
    // The blocker is the first parts of strPath's native path, as the manifest spells them ("." parts dropped,
    // as the lookup drops them).
    const std::size_t nParts = static_cast<std::size_t>(std::distance(blocker.begin(), blocker.end()));
    std::string strPrefix;
    std::size_t nTaken = 0;
    for (std::size_t nStart = 0; nStart <= strPath.size() && nTaken < nParts;)
    {
        const std::size_t nEnd = std::min(strPath.find_first_of("\\/", nStart), strPath.size());
        const std::string_view part = std::string_view(strPath).substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (part.empty() || part == ".")
        {
            continue;
        }
        strPrefix += (strPrefix.empty() ? "" : "\\") + std::string(part);
        ++nTaken;
    }
    const char* const pszWhat =
        bFolder ? "a folder stands where the file goes" : "a file stands where a folder is needed";
    CRoomPlan plan;
    if (nTaken != nParts)
    {
        plan.strRefusal = pszWhat;
        return plan;
    }
    std::string strWhy;
    if (bFolder)
    {
        plan.room = CMakeRoom{blocker, {}};
        if (!CollectFolder(strPrefix, blocker, plan, strWhy))
        {
            plan = CRoomPlan{};
            plan.strRefusal = std::string(pszWhat) + ", holding " + strWhy;
            return plan;
        }
    }
    else
    {
        CFileInfo info;
        const CIndexEntry* pEntry =
            StatPath(blocker, info, false) && info.eType == EFileType::Regular ? RemovableEntry(strPrefix) : nullptr;
        if (pEntry == nullptr)
        {
            plan.strRefusal =
                std::string(pszWhat) + ": " + strPrefix + ", which the updater did not install or which changed since";
            return plan;
        }
        plan.room = CMakeRoom{blocker, {{blocker, false}}};
        plan.removed.push_back(pEntry->strPath);
    }
    if (const std::optional<std::string> why = whyUnproven())
    {
        plan = CRoomPlan{};
        plan.strRefusal = std::string(pszWhat) + ", and nothing is removed for a list not proven whole: " + *why;
    }
    return plan;
}

std::optional<CRunIndex::CFailure> CRunIndex::Finish(CMainWindowView& view, const PatchList& list,
                                                     const std::function<std::optional<std::string>()>& whyUnproven)
{
    if (KeepsEverything())
    {
        return std::nullopt;
    }
    std::unordered_set<std::string> listed;
    listed.reserve(list.size());
    for (const auto& [strPath, dwChecksum] : list)
    {
        listed.insert(ComparableIndexPath(strPath));
    }
    // Each as it goes into the index again when it stays.
    std::vector<CIndexEntry> dropped;
    std::unordered_set<std::string> droppedKeys;
    for (const CIndexEntry& entry : m_old.entries)
    {
        // Only a file this program put in place, never one of its own, and only while it is unchanged.
        std::string strKey = ComparableIndexPath(entry.strPath);
        if (!entry.bInstalled || listed.count(strKey) != 0 || !IsSafeRelativePath(entry.strPath) ||
            IsProgramOwnPath(entry.strPath) || !IsUnchanged(entry))
        {
            continue;
        }
        dropped.push_back(entry);
        droppedKeys.insert(std::move(strKey));
    }
    // A file a run that wrote no index put in place, while it still has the size and content it was put there with.
    for (const auto* pClaim : SortedByKey(m_claims))
    {
        const CInstallClaim& claim = pClaim->second;
        if (droppedKeys.count(pClaim->first) != 0 || listed.count(pClaim->first) != 0 ||
            !IsSafeRelativePath(claim.strPath) || IsProgramOwnPath(claim.strPath))
        {
            continue;
        }
        const int64_t nMoment = m_clock();
        fs::path native;
        const std::optional<CIndexStat> now = StatListed(claim.strPath, m_pListings, true, &native);
        if (!now || now->bFolder || !now->IsUsable() || now->nSize != claim.nSize)
        {
            continue;
        }
        const CReleaseFileEntry signedEntry{claim.strSha256, claim.nSize};
        CFileCheck check(claim.dwChecksum, claim.strSha256.empty() ? nullptr : &signedEntry);
        if (CheckLocalFile(native, now->nSize, check) != CFileCheck::EVerdict::Listed || check.Size() != claim.nSize)
        {
            continue;
        }
        CIndexEntry entry{claim.strPath, *now, nMoment, claim.dwChecksum, claim.strSha256};
        entry.bInstalled = true;
        dropped.push_back(std::move(entry));
    }
    // A list cut short (a mirror still receiving it) would drop every file after the cut.
    std::vector<CIndexEntry> withheld;
    if (!dropped.empty())
    {
        if (const std::optional<std::string> why = whyUnproven())
        {
            view.SetStatus("Not removing " + std::to_string(dropped.size()) +
                           (dropped.size() == 1 ? " file" : " files") +
                           " the update no longer lists: its patch.dat is not proven complete (" + *why + ")");
            withheld = std::move(dropped);
            dropped.clear();
        }
    }
    std::sort(dropped.begin(), dropped.end(),
              [](const CIndexEntry& a, const CIndexEntry& b)
              { return ComparableIndexPath(a.strPath) < ComparableIndexPath(b.strPath); });
    for (const CIndexEntry& entry : dropped)
    {
        view.SetStatus("Removing: " + entry.strPath);
        // Through the files layer: on Windows it clears the read-only attribute first, as a file this program
        // installed read-only has, and reaches paths beyond MAX_PATH.
        if (!RemoveFile(ResolveWinPath(entry.strPath, m_pListings)) && errno != ENOENT)
        {
            return CFailure{"Error installing: " + entry.strPath, LocalErrorDetail(errno, entry.strPath)};
        }
        RemoveEmptyMadeFolders(entry.strPath);
    }

    if (!m_bFolderUsable)
    {
        return std::nullopt; // without the folder's identity no index could be trusted: none is written
    }
    CIndexContent content;
    content.nFolderDevice = m_nFolderDevice;
    content.nFolderInode = m_nFolderInode;
    std::map<std::string, CIndexFolder> folders;
    for (const CIndexFolder& folder : m_old.folders)
    {
        const std::optional<CIndexStat> stat = StatForIndex(ResolveWinPath(folder.strPath, m_pListings));
        if (stat && stat->bFolder && stat->nDevice == folder.nDevice && stat->nInode == folder.nInode)
        {
            folders.emplace(ComparableIndexPath(folder.strPath), folder);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [strKey, strFolder] : m_missingFolders)
        {
            const std::optional<CIndexStat> stat = StatForIndex(ResolveWinPath(strFolder, m_pListings));
            if (stat && stat->bFolder)
            {
                folders.emplace(strKey, CIndexFolder{strFolder, stat->nDevice, stat->nInode});
            }
        }
        std::unordered_map<std::string, CIndexEntry> entries = m_recorded;
        for (std::size_t i = 0; i < m_old.entries.size(); ++i)
        {
            if (m_keptOld[i])
            {
                entries.emplace(ComparableIndexPath(m_old.entries[i].strPath), m_old.entries[i]);
            }
        }
        for (const CIndexEntry& entry : withheld)
        {
            entries.emplace(ComparableIndexPath(entry.strPath), entry);
        }
        content.entries.reserve(entries.size());
        for (const auto* pEntry : SortedByKey(entries))
        {
            content.entries.push_back(pEntry->second);
        }
    }
    for (auto& [strKey, folder] : folders)
    {
        content.folders.push_back(std::move(folder));
    }
    // The index read was checked against its sum: with the same body it is the same text, and is left as it is.
    std::string strText = FormatIndexBody(content);
    if (m_strOldText.size() != strText.size() + kIndexSumLineSize || !m_strOldText.starts_with(strText))
    {
        strText += "sum " + CSha256::HexOf(strText) + "\n";
        if (!WriteIndexFile(kIndexPath, strText, content.entries))
        {
            // The journal keeps its word for the next run that writes an index.
            view.SetStatus(std::string("Not recording the install index (the next start reads every file): ") +
                           LocalErrorDetail(errno, kInstallIndexFileName));
            return std::nullopt;
        }
    }
    // The index holds what the journal said: the journal has done its part (a link or a second name of another
    // file in its place is no journal, and stays).
    CFileInfo journal;
    if (m_bJournal && StatPath(kJournalPath, journal, false) && journal.eType == EFileType::Regular &&
        journal.nLinks == 1)
    {
        RemoveFile(kJournalPath);
    }
    return std::nullopt;
}

bool CRunIndex::KeepsEverything() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every entry kept as it was means every file listed before is listed still: nothing was dropped.
        if (!m_recorded.empty() || !m_unpacked.empty() || !m_missingFolders.empty() ||
            m_nKept != m_old.entries.size() || m_strOldText.empty() || m_bJournal)
        {
            return false;
        }
    }
    for (const CIndexFolder& folder : m_old.folders)
    {
        const std::optional<CIndexStat> stat = StatForIndex(ResolveWinPath(folder.strPath, m_pListings));
        if (!stat || !stat->bFolder || stat->nDevice != folder.nDevice || stat->nInode != folder.nInode)
        {
            return false;
        }
    }
    return true;
}

std::vector<CIndexEntry> CRunIndex::Recorded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unordered_map<std::string, CIndexEntry> all = m_recorded;
    for (std::size_t i = 0; i < m_old.entries.size(); ++i)
    {
        if (m_keptOld[i])
        {
            all.emplace(ComparableIndexPath(m_old.entries[i].strPath), m_old.entries[i]);
        }
    }
    std::vector<CIndexEntry> entries;
    for (const auto* pRecorded : SortedByKey(all))
    {
        entries.push_back(pRecorded->second);
    }
    return entries;
}
