#include "update/files/win_path.h"

#include "update/files/name_fold.h"
#include "update/files/native_fs.h"

#include <cerrno>
#include <map>
#include <vector>

namespace fs = std::filesystem;

// A folder's names by their keys as Windows compares names (WindowsNameKey), to the name as stored; found by a
// view of a key.
using CNameListing = std::multimap<std::string, std::string, std::less<>>;

struct CFolderListingCache::Impl
{
    // Each listed folder's names, by their keys as Windows compares names (WindowsNameKey), to the name as stored.
    std::map<fs::path, CNameListing> listings;
};

namespace
{

// The entry of names for strName: a name that is its own key (most are) is looked up as it is, with no key made.
CNameListing::const_iterator FindName(const CNameListing& names, std::string_view strName)
{
    return IsOwnWindowsNameKey(strName) ? names.find(strName) : names.find(WindowsNameKey(strName));
}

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

// The names in folder, from the cache, which lists it first when it has not yet.
const CNameListing& ListingOf(const fs::path& folder, CFolderListingCache& cache)
{
    auto& listings = cache.State().listings;
    auto found = listings.find(folder);
    if (found == listings.end())
    {
        CNameListing names;
        std::vector<CFolderRecord> records;
        ListFolder(folder, records);
        for (CFolderRecord& record : records)
        {
            std::string strKey = WindowsNameKey(record.strName);
            names.emplace(std::move(strKey), std::move(record.strName));
        }
        found = listings.emplace(folder, std::move(names)).first;
    }
    return found->second;
}

struct CFolderMatch
{
    std::string strName; // the entry's name as the folder spells it, or the name asked for
    bool bFound = false; // whether an entry of that name exists
};

// The entry of folder whose name is strName's as Windows compares names (letter case, trailing dots and spaces,
// bytes that are no UTF-8), or strName itself when none is.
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
        const CNameListing& names = ListingOf(folder, *pListings);
        const auto match = FindName(names, strName);
        return match == names.end() ? CFolderMatch{strName, false} : CFolderMatch{match->second, true};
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

fs::path ResolveWinPath(std::string_view strWinPath, CFolderListingCache* pListings)
{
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
    fs::path folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    {
        const CFolderMatch match = MatchInFolder(folder, parts[i], &listings);
        if (!match.bFound)
        {
            return false;
        }
        folder /= match.strName;
    }
    const CNameListing& names = ListingOf(folder, listings);
    return FindName(names, parts.back()) != names.end();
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
    m_pImpl->listings.clear();
}
