#include "update/files/win_path.h"

#include "update/files/name_fold.h"
#include "update/files/native_fs.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// A name as Windows compares it with another.
std::string NameKey(std::string_view strName)
{
    return WindowsNameKey(strName);
}

} // namespace

struct CFolderListingCache::Impl
{
    std::mutex mutex;
    // Each listed folder's names by their keys (NameKey), with the name as stored and what the listing says it is.
    std::map<fs::path, std::multimap<std::string, CFolderRecord>> listings;
    // Where the file system finds names in any letter case: what each folder looked at on the way is.
    std::map<fs::path, EFolder> folders;

    // The names in folder (mutex held), which it lists first when it has not yet.
    const std::multimap<std::string, CFolderRecord>& ListingOf(const fs::path& given);
    // The record of a folder's listing that name (in any letter case) matches, the one spelt as name first.
    const CFolderRecord* Match(const fs::path& folder, std::string_view strName);
    EFolder FolderAt(const fs::path& native);
    CFound Find(std::string_view strWinPath);
};

namespace
{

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
        const CFolderRecord* pMatch = impl.Match(folder, strName);
        return pMatch == nullptr ? CFolderMatch{strName, false} : CFolderMatch{pMatch->strName, true};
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

const std::multimap<std::string, CFolderRecord>& CFolderListingCache::Impl::ListingOf(const fs::path& given)
{
    // The current folder is one listing however it is named.
    const fs::path folder = given == "." ? fs::path() : given;
    auto found = listings.find(folder);
    if (found == listings.end())
    {
        std::multimap<std::string, CFolderRecord> names;
        std::vector<CFolderRecord> records;
        ListFolder(folder, records);
        for (CFolderRecord& record : records)
        {
            std::string strKey = NameKey(record.strName);
            names.emplace(std::move(strKey), std::move(record));
        }
        found = listings.emplace(folder, std::move(names)).first;
    }
    return found->second;
}

const CFolderRecord* CFolderListingCache::Impl::Match(const fs::path& folder, std::string_view strName)
{
    const auto range = ListingOf(folder).equal_range(NameKey(strName));
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second.strName == strName)
        {
            return &it->second;
        }
    }
    return range.first == range.second ? nullptr : &range.first->second;
}

CFolderListingCache::EFolder CFolderListingCache::Impl::FolderAt(const fs::path& native)
{
    if (native.empty() || native == "." || !native.has_relative_path())
    {
        return EFolder::Folder;
    }
    if (FindsNamesInAnyCase())
    {
        auto found = folders.find(native);
        if (found == folders.end())
        {
            found = folders.emplace(native, FolderOfStat(native)).first;
        }
        return found->second;
    }
    const CFolderRecord* pRecord = Match(native.parent_path(), Utf8FileName(native));
    if (pRecord == nullptr || pRecord->strName != Utf8FileName(native))
    {
        return EFolder::Missing;
    }
    switch (pRecord->eType)
    {
    case EFileType::Folder:
        return EFolder::Folder;
    case EFileType::Link:
    case EFileType::Other:
        // A linked folder is used as it stands; a listing that does not tell the kind is asked again.
        return FolderOfStat(native);
    default:
        return EFolder::NotAFolder;
    }
}

CFolderListingCache::CFound CFolderListingCache::Impl::Find(std::string_view strWinPath)
{
    std::vector<std::string> parts = SplitComponents(strWinPath);
    fs::path result = RootOf(strWinPath, parts);
    bool bThere = true;
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        const std::string& part = parts[i];
        const bool bLast = i + 1 == parts.size();
        // Once a component is missing nothing below it can exist: keep the given spelling.
        if (!bThere || part == "..")
        {
            result /= NativePath(part);
            continue;
        }
        if (FindsNamesInAnyCase())
        {
            result /= NativePath(part);
            bThere = bLast || FolderAt(result) == EFolder::Folder;
            continue;
        }
        const CFolderRecord* pMatch = Match(result, part);
        if (pMatch == nullptr)
        {
            result /= NativePath(part);
            bThere = false;
            continue;
        }
        result /= NativePath(pMatch->strName);
        bThere = bLast || pMatch->eType == EFileType::Folder || pMatch->eType == EFileType::Link ||
                 pMatch->eType == EFileType::Other;
    }
    return {result.empty() ? fs::path(".") : result, bThere};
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
    const std::vector<std::string> parts = SplitComponents(strWinPath);
    if (parts.empty() || (!strWinPath.empty() && (strWinPath.front() == '\\' || strWinPath.front() == '/')))
    {
        return true; // no name of a folder below the current one: not decided from a listing
    }
    std::string strFolder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    {
        strFolder += parts[i] + "\\";
    }
    CFolderListingCache::Impl& impl = listings.State();
    const std::lock_guard<std::mutex> lock(impl.mutex);
    const CFolderListingCache::CFound folder = impl.Find(strFolder.empty() ? "." : strFolder);
    if (!folder.bMaybeThere || impl.FolderAt(folder.native) != CFolderListingCache::EFolder::Folder)
    {
        return false;
    }
    return impl.Match(folder.native == "." ? fs::path() : folder.native, parts.back()) != nullptr;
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

CFolderListingCache::~CFolderListingCache() = default;

void CFolderListingCache::Clear()
{
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->listings.clear();
    m_pImpl->folders.clear();
}

CFolderListingCache::CFound CFolderListingCache::Find(std::string_view strWinPath)
{
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->Find(strWinPath);
}

CFolderListingCache::EFolder CFolderListingCache::FolderAt(const fs::path& native)
{
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->FolderAt(native);
}

void CFolderListingCache::Learn(const fs::path& given, std::vector<CFolderRecord> records)
{
    // The walk names folders from "." down ("./a/b"); lookups name them as "a/b".
    fs::path folder = given.lexically_normal();
    if (folder == ".")
    {
        folder.clear();
    }
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    if (m_pImpl->listings.count(folder) != 0)
    {
        return;
    }
    std::multimap<std::string, CFolderRecord> names;
    for (CFolderRecord& record : records)
    {
        std::string strKey = NameKey(record.strName);
        names.emplace(std::move(strKey), std::move(record));
    }
    m_pImpl->listings.emplace(std::move(folder), std::move(names));
}

void CFolderListingCache::NoteAdded(const fs::path& native, bool bFolder)
{
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    const fs::path parent = native.parent_path() == "." ? fs::path() : native.parent_path();
    const auto listed = m_pImpl->listings.find(parent);
    const std::string strName = Utf8FileName(native);
    if (listed != m_pImpl->listings.end())
    {
        bool bKnown = false;
        const auto range = listed->second.equal_range(NameKey(strName));
        for (auto it = range.first; it != range.second; ++it)
        {
            bKnown = bKnown || it->second.strName == strName;
        }
        if (!bKnown)
        {
            listed->second.emplace(NameKey(strName),
                                   CFolderRecord{strName, bFolder ? EFileType::Folder : EFileType::Regular});
        }
    }
    if (bFolder)
    {
        // A folder the run just made holds nothing it did not put there.
        m_pImpl->listings.emplace(native, std::multimap<std::string, CFolderRecord>());
        m_pImpl->folders[native] = EFolder::Folder;
    }
}

void CFolderListingCache::NoteRemoved(const fs::path& native)
{
    const std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    const fs::path parent = native.parent_path() == "." ? fs::path() : native.parent_path();
    const auto listed = m_pImpl->listings.find(parent);
    const std::string strName = Utf8FileName(native);
    if (listed != m_pImpl->listings.end())
    {
        const auto range = listed->second.equal_range(NameKey(strName));
        for (auto it = range.first; it != range.second; ++it)
        {
            if (it->second.strName == strName)
            {
                listed->second.erase(it);
                break;
            }
        }
    }
    m_pImpl->listings.erase(native);
    m_pImpl->folders.erase(native);
}
