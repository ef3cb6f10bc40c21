#include "update/files/win_path.h"

#include "update/files/name_fold.h"
#include "update/files/native_fs.h"
#include "update/files/text.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// A name as Windows compares it with another.
std::string NameKey(std::string_view strName)
{
    return WindowsNameKey(strName);
}

std::string JoinKey(const std::string& strFolder, std::string_view strName)
{
    std::string strKey;
    strKey.reserve(strFolder.size() + 1 + strName.size());
    strKey += strFolder;
    if (!strFolder.empty())
    {
        strKey += '/';
    }
    strKey += strName;
    return strKey;
}

// The key of a folder given as a native path.
std::string FolderKey(const fs::path& native)
{
    std::string strKey = Utf8Path(native.lexically_normal());
    std::replace(strKey.begin(), strKey.end(), '\\', '/');
    while (strKey.size() > 1 && strKey.back() == '/')
    {
        strKey.pop_back();
    }
    return strKey == "." ? std::string() : strKey;
}

fs::path NativeOfKey(const std::string& strKey)
{
    return strKey.empty() ? fs::path(".") : NativePath(strKey);
}

} // namespace

struct CFolderListingCache::Impl
{
    // Folders are named by keys of their native paths in UTF-8 with "/" between the names as stored, "" for the
    // current folder (FolderKey): a lookup builds them as it goes, without a path object per step.
    struct CStringHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    template <class T> using StringMap = std::unordered_map<std::string, T, CStringHash, std::equal_to<>>;
    using Entry = StringMap<EFileType>::value_type; // a name as stored, and what the listing says it is

    // One folder's names: by the name as stored, which is how nearly every lookup spells it (no key is made for
    // it), and by their keys (NameKey) once a name is not found as spelt.
    class CListing
    {
    public:
        void Add(std::string strName, EFileType eType)
        {
            const auto added = m_byName.emplace(std::move(strName), eType);
            if (added.second && m_byKey)
            {
                m_byKey->emplace(NameKey(added.first->first), &*added.first);
            }
        }
        void Remove(std::string_view strName)
        {
            const auto found = m_byName.find(strName);
            if (found != m_byName.end())
            {
                m_byKey.reset();
                m_byName.erase(found);
            }
        }
        // The entry that name (in any letter case) matches, the one spelt as name first.
        const Entry* Match(std::string_view strName)
        {
            const auto exact = m_byName.find(strName);
            if (exact != m_byName.end())
            {
                return &*exact;
            }
            if (!m_byKey)
            {
                m_byKey.emplace();
                m_byKey->reserve(m_byName.size());
                for (const Entry& entry : m_byName)
                {
                    m_byKey->emplace(NameKey(entry.first), &entry);
                }
            }
            const auto byKey = m_byKey->find(NameKey(strName));
            return byKey == m_byKey->end() ? nullptr : byKey->second;
        }
        const StringMap<EFileType>& Names() const { return m_byName; }

    private:
        StringMap<EFileType> m_byName;
        std::optional<std::unordered_multimap<std::string, const Entry*>> m_byKey;
    };
    using Listing = CListing;

    // A folder part of a listed path, as given, once it was looked up: the folder it is.
    struct CFolder
    {
        std::string strKey;          // the folder's key (stored spellings)
        bool bThere = false;         // it exists, as a folder
        Listing* pListing = nullptr; // its listing once taken (POSIX)
    };

    std::mutex mutex;
    // The folders held open for Stat, the last few looked in (a run takes its files folder by folder).
    static constexpr std::size_t kHeldFolders = 8;
    std::vector<std::pair<std::string, std::shared_ptr<CFolderHandle>>> held;
    StringMap<Listing> listings;
    StringMap<CFolder> folders;      // by the folder part as a path gives it
    StringMap<EFolder> folderStates; // by key, where the file system finds names in any letter case

    Listing& ListingOf(const std::string& strKey);
    EFolder FolderAtKey(const std::string& strKey);
    const CFolder& FolderOf(std::string_view strFolder);
    CFound Find(std::string_view strWinPath);
    void Forget(const std::string& strKey);
};

namespace
{

// Empty parts and "." are dropped but ".." is kept: ".\data\\a.txt" gives "data" and "a.txt".
std::vector<std::string> SplitComponents(std::string_view strPath)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : strPath)
    {
        if (c == '\\' || c == '/')
        {
            if (!current.empty() && current != ".")
            {
                parts.push_back(current);
            }
            current.clear();
        }
        else
        {
            current.push_back(c);
        }
    }
    if (!current.empty() && current != ".")
    {
        parts.push_back(current);
    }
    return parts;
}

// What a stat says a folder on the way is.
CFolderListingCache::EFolder FolderOfStat(const fs::path& native)
{
    CFileInfo info;
    if (!StatPath(native, info))
    {
        return CFolderListingCache::EFolder::Missing;
    }
    return info.eType == EFileType::Folder ? CFolderListingCache::EFolder::Folder
                                           : CFolderListingCache::EFolder::NotAFolder;
}

struct CFolderMatch
{
    std::string strName; // the entry's name as the folder spells it, or the name asked for
    bool bFound = false; // whether an entry of that name exists
};

// The entry of folder whose name equals strName ignoring case, or strName itself when none does.
CFolderMatch MatchInFolder(const fs::path& folder, const std::string& strName, CFolderListingCache* pListings)
{
    CFileInfo info;
    if (StatPath(folder / NativePath(strName), info, false))
    {
        // Where names are found without regard to case (Windows) the stored spelling is asked for.
        return {strName == ".." ? strName : StoredFileName(folder / NativePath(strName)), true};
    }
    if (strName == "..")
    {
        return {strName, false};
    }
    if (pListings != nullptr)
    {
        CFolderListingCache::Impl& impl = pListings->State();
        const std::lock_guard<std::mutex> lock(impl.mutex);
        const CFolderListingCache::Impl::Entry* pMatch = impl.ListingOf(FolderKey(folder)).Match(strName);
        return pMatch == nullptr ? CFolderMatch{strName, false} : CFolderMatch{pMatch->first, true};
    }
    std::vector<CFolderRecord> records;
    ListFolder(folder, records);
    const std::string strKey = WindowsNameKey(strName);
    for (CFolderRecord& record : records)
    {
        if (HasWindowsNameKey(record.strName, strKey))
        {
            return {std::move(record.strName), true};
        }
    }
    return {strName, false};
}

// Where a path starts: "/" after a leading separator; a drive ("C:\\") where the system has drives, its component
// then taken from parts; nothing for a relative path.
fs::path RootOf(std::string_view strWinPath, std::vector<std::string>& parts)
{
    if (!strWinPath.empty() && (strWinPath.front() == '\\' || strWinPath.front() == '/'))
    {
        return fs::path("/");
    }
    if (!parts.empty() && parts.front().size() == 2 && parts.front()[1] == ':' && strWinPath.size() > 2 &&
        (strWinPath[2] == '\\' || strWinPath[2] == '/') && NativePath(parts.front()).has_root_name())
    {
        fs::path drive = NativePath(parts.front() + "\\");
        parts.erase(parts.begin());
        return drive;
    }
    return fs::path();
}

} // namespace

CFolderListingCache::Impl::Listing& CFolderListingCache::Impl::ListingOf(const std::string& strKey)
{
    auto found = listings.find(strKey);
    if (found == listings.end())
    {
        Listing names;
        std::vector<CFolderRecord> records;
        ListFolder(strKey.empty() ? fs::path() : NativePath(strKey), records);
        for (CFolderRecord& record : records)
        {
            names.Add(std::move(record.strName), record.eType);
        }
        found = listings.emplace(strKey, std::move(names)).first;
    }
    return found->second;
}

CFolderListingCache::EFolder CFolderListingCache::Impl::FolderAtKey(const std::string& strKey)
{
    if (strKey.empty() || strKey == "/")
    {
        return EFolder::Folder;
    }
    if (FindsNamesInAnyCase())
    {
        auto found = folderStates.find(strKey);
        if (found == folderStates.end())
        {
            found = folderStates.emplace(strKey, FolderOfStat(NativeOfKey(strKey))).first;
        }
        return found->second;
    }
    const std::size_t nSlash = strKey.rfind('/');
    const std::string strParent = nSlash == std::string::npos ? std::string() : strKey.substr(0, nSlash);
    const std::string_view strName =
        nSlash == std::string::npos ? std::string_view(strKey) : std::string_view(strKey).substr(nSlash + 1);
    const Entry* pRecord = ListingOf(strParent).Match(strName);
    if (pRecord == nullptr || pRecord->first != strName)
    {
        return EFolder::Missing;
    }
    switch (pRecord->second)
    {
    case EFileType::Folder:
        return EFolder::Folder;
    case EFileType::Link:
    case EFileType::Other:
        // A linked folder is used as it stands; a listing that does not tell the kind is asked again.
        return FolderOfStat(NativeOfKey(strKey));
    default:
        return EFolder::NotAFolder;
    }
}

const CFolderListingCache::Impl::CFolder& CFolderListingCache::Impl::FolderOf(std::string_view strFolder)
{
    const auto known = folders.find(strFolder);
    if (known != folders.end())
    {
        return known->second;
    }
    CFolder folder{std::string(), true, nullptr};
    for (const std::string& part : SplitComponents(strFolder))
    {
        if (!folder.bThere || part == "..")
        {
            folder.strKey = JoinKey(folder.strKey, part);
            folder.bThere = folder.bThere && part != "..";
            continue;
        }
        if (FindsNamesInAnyCase())
        {
            folder.strKey = JoinKey(folder.strKey, part);
            folder.bThere = FolderAtKey(folder.strKey) == EFolder::Folder;
            continue;
        }
        const Entry* pMatch = ListingOf(folder.strKey).Match(part);
        folder.strKey = JoinKey(folder.strKey, pMatch != nullptr ? std::string_view(pMatch->first) : part);
        folder.bThere = pMatch != nullptr && (pMatch->second == EFileType::Folder ||
                                              pMatch->second == EFileType::Link || pMatch->second == EFileType::Other);
    }
    if (folder.bThere && !FindsNamesInAnyCase())
    {
        folder.pListing = &ListingOf(folder.strKey);
    }
    return folders.emplace(std::string(strFolder), std::move(folder)).first->second;
}

CFolderListingCache::CFound CFolderListingCache::Impl::Find(std::string_view strWinPath)
{
    if (!strWinPath.empty() &&
        (strWinPath.front() == '\\' || strWinPath.front() == '/' || (strWinPath.size() > 1 && strWinPath[1] == ':')))
    {
        // Not a path below the current folder: looked up as a path of its own.
        return {ResolveWinPath(strWinPath), true};
    }
    const std::size_t nSep = strWinPath.find_last_of("\\/");
    const std::string_view strFolder = nSep == std::string_view::npos ? std::string_view() : strWinPath.substr(0, nSep);
    const std::string_view strName = nSep == std::string_view::npos ? strWinPath : strWinPath.substr(nSep + 1);
    const CFolder& folder = FolderOf(strFolder);
    if (strName.empty() || strName == "." || strName == "..")
    {
        // The path names a folder: the folder part is all of it.
        const CFolder& named = FolderOf(strWinPath);
        return {NativeOfKey(named.strKey), named.bThere};
    }
    if (!folder.bThere)
    {
        return {NativePath(JoinKey(folder.strKey, strName)), false};
    }
    const Entry* pMatch = folder.pListing != nullptr ? folder.pListing->Match(strName) : nullptr;
    const std::string_view strStored = pMatch != nullptr ? std::string_view(pMatch->first) : strName;
    return {NativePath(JoinKey(folder.strKey, strStored)), folder.pListing == nullptr || pMatch != nullptr,
            folder.strKey, std::string(strStored)};
}

void CFolderListingCache::Impl::Forget(const std::string& strKey)
{
    listings.erase(strKey);
    folderStates.erase(strKey);
    held.clear();
    // The folders looked up through it may point at its listing: looked up afresh.
    folders.clear();
}

fs::path ResolveWinPath(std::string_view strWinPath, CFolderListingCache* pListings)
{
    if (pListings != nullptr && !FindsNamesInAnyCase())
    {
        return pListings->Find(strWinPath).native;
    }
    std::vector<std::string> parts = SplitComponents(strWinPath);
    fs::path result = RootOf(strWinPath, parts);
    bool bMissing = false;
    for (const std::string& part : parts)
    {
        // Once a component is missing nothing below it can exist: keep the given spelling.
        if (bMissing)
        {
            result /= NativePath(part);
            continue;
        }
        CFolderMatch match = MatchInFolder(result, part, pListings);
        result /= NativePath(match.strName);
        bMissing = !match.bFound;
    }
    if (result.empty())
    {
        result = ".";
    }
    return result;
}

bool ListedInFolder(std::string_view strWinPath, CFolderListingCache& listings)
{
    if (strWinPath.empty() || strWinPath.front() == '\\' || strWinPath.front() == '/')
    {
        return true; // no name of a folder below the current one: not decided from a listing
    }
    const std::size_t nSep = strWinPath.find_last_of("\\/");
    const std::string_view strFolder = nSep == std::string_view::npos ? std::string_view() : strWinPath.substr(0, nSep);
    const std::string_view strName = nSep == std::string_view::npos ? strWinPath : strWinPath.substr(nSep + 1);
    CFolderListingCache::Impl& impl = listings.State();
    const std::lock_guard<std::mutex> lock(impl.mutex);
    const CFolderListingCache::Impl::CFolder& folder = impl.FolderOf(strFolder);
    if (!folder.bThere)
    {
        return false;
    }
    return impl.ListingOf(folder.strKey).Match(strName) != nullptr;
}

fs::path NativeWinPath(std::string_view strWinPath)
{
    std::vector<std::string> parts = SplitComponents(strWinPath);
    fs::path result = RootOf(strWinPath, parts);
    for (const std::string& part : parts)
    {
        result /= NativePath(part);
    }
    return result.empty() ? fs::path(".") : result;
}

uint32_t Win32AttributesOf(const fs::path& path)
{
    CFileInfo info;
    return StatPath(path, info) ? Win32AttributesOf(info) : 0xFFFFFFFFu;
}

uint32_t Win32AttributesOf(const CFileInfo& info)
{
    const bool bFolder = info.eType == EFileType::Folder;
    uint32_t attributes = bFolder ? kFileAttributeDirectory : kFileAttributeArchive;
    if (!bFolder && info.bReadOnly)
    {
        attributes |= kFileAttributeReadOnly;
    }
    if (info.bHidden)
    {
        attributes |= kFileAttributeHidden;
    }
    return attributes;
}

bool RemoveWinPath(std::string_view strWinPath, bool bMissingIsRemoved, CFolderListingCache* pListings)
{
    // The platform's removal clears a read-only attribute first (Windows) and reaches paths beyond MAX_PATH.
    if (RemoveFile(ResolveWinPath(strWinPath, pListings)))
    {
        return true;
    }
    return errno == ENOENT && bMissingIsRemoved;
}

CFolderListingCache::CFolderListingCache() : m_pImpl(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, because unique_ptr needs the whole type to delete it.
CFolderListingCache::~CFolderListingCache() = default;

void CFolderListingCache::Clear()
{
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->folders.clear();
    m_pImpl->listings.clear();
    m_pImpl->folderStates.clear();
    m_pImpl->held.clear();
}

CFolderListingCache::CFound CFolderListingCache::Find(std::string_view strWinPath)
{
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->Find(strWinPath);
}

bool CFolderListingCache::Stat(const CFound& found, CFileInfo& info, bool bFollowLinks)
{
    if (found.strName.empty())
    {
        return StatPath(found.native, info, bFollowLinks);
    }
    std::shared_ptr<CFolderHandle> folder;
    {
        const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
        auto& held = m_pImpl->held;
        const auto it = std::find_if(held.begin(), held.end(),
                                     [&](const auto& entry) { return entry.first == found.strFolderKey; });
        if (it != held.end())
        {
            folder = it->second;
            std::rotate(held.begin(), it, it + 1); // the most recent first
        }
        else
        {
            folder = std::make_shared<CFolderHandle>();
            if (!folder->Open(NativeOfKey(found.strFolderKey)))
            {
                return StatPath(found.native, info, bFollowLinks);
            }
            if (held.size() >= Impl::kHeldFolders)
            {
                held.pop_back();
            }
            held.insert(held.begin(), {found.strFolderKey, folder});
        }
    }
    return folder->Stat(found.strName, info, bFollowLinks);
}

CFolderListingCache::EFolder CFolderListingCache::FolderAt(const fs::path& native)
{
    const std::string strKey = FolderKey(native);
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->FolderAtKey(strKey);
}

bool CFolderListingCache::AnyNameEndsWith(std::string_view strWinFolder, const std::vector<std::string_view>& suffixes)
{
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    const Impl::CFolder& folder = m_pImpl->FolderOf(strWinFolder);
    if (!folder.bThere)
    {
        return false;
    }
    for (const auto& [strName, eType] : m_pImpl->ListingOf(folder.strKey).Names())
    {
        for (const std::string_view suffix : suffixes)
        {
            if (strName.size() >= suffix.size() &&
                EqualsIgnoreCase(std::string_view(strName).substr(strName.size() - suffix.size()), suffix))
            {
                return true;
            }
        }
    }
    return false;
}

void CFolderListingCache::Learn(const fs::path& folder, std::vector<CFolderRecord> records)
{
    std::string strKey = FolderKey(folder);
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    if (m_pImpl->listings.find(strKey) != m_pImpl->listings.end())
    {
        return;
    }
    Impl::Listing names;
    for (CFolderRecord& record : records)
    {
        names.Add(std::move(record.strName), record.eType);
    }
    m_pImpl->listings.emplace(std::move(strKey), std::move(names));
}

void CFolderListingCache::NoteAdded(const fs::path& native, bool bFolder)
{
    const std::string strKey = FolderKey(native);
    const std::size_t nSlash = strKey.rfind('/');
    const std::string strParent = nSlash == std::string::npos ? std::string() : strKey.substr(0, nSlash);
    const std::string strName = nSlash == std::string::npos ? strKey : strKey.substr(nSlash + 1);
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    const auto listed = m_pImpl->listings.find(strParent);
    if (listed != m_pImpl->listings.end())
    {
        listed->second.Add(strName, bFolder ? EFileType::Folder : EFileType::Regular);
    }
    if (bFolder)
    {
        // A folder the run just made holds nothing it did not put there; lookups through it are made afresh.
        m_pImpl->listings.try_emplace(strKey);
        m_pImpl->folderStates[strKey] = EFolder::Folder;
        m_pImpl->folders.clear();
    }
}

void CFolderListingCache::NoteRemoved(const fs::path& native)
{
    const std::string strKey = FolderKey(native);
    const std::size_t nSlash = strKey.rfind('/');
    const std::string strParent = nSlash == std::string::npos ? std::string() : strKey.substr(0, nSlash);
    const std::string strName = nSlash == std::string::npos ? strKey : strKey.substr(nSlash + 1);
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    const auto listed = m_pImpl->listings.find(strParent);
    if (listed != m_pImpl->listings.end())
    {
        listed->second.Remove(strName);
    }
    m_pImpl->Forget(strKey);
}
