#include "update/files/win_path.h"

#include "update/files/text.h"

#include <map>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

struct CFolderListingCache::Impl
{
    // Each listed folder's names, lower-cased (ASCII) to the name as stored.
    std::map<fs::path, std::multimap<std::string, std::string>> listings;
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

// The names in folder, from the cache, which lists it first when it has not yet.
const std::multimap<std::string, std::string>& ListingOf(const fs::path& folder, CFolderListingCache& cache)
{
    auto& listings = cache.State().listings;
    auto found = listings.find(folder);
    if (found == listings.end())
    {
        std::error_code ec;
        std::multimap<std::string, std::string> names;
        fs::directory_iterator list(folder.empty() ? fs::path(".") : folder, ec);
        for (const fs::directory_iterator end; !ec && list != end; list.increment(ec))
        {
            std::string strStored = list->path().filename().string();
            names.emplace(LowerAscii(strStored), std::move(strStored));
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

// The entry of folder whose name equals strName ignoring case, or strName itself when none does.
CFolderMatch MatchInFolder(const fs::path& folder, const std::string& strName, CFolderListingCache* pListings)
{
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(folder / strName, ec).type();
    if (!ec && type != fs::file_type::not_found && type != fs::file_type::none)
    {
        return {strName, true};
    }
    if (strName == "..")
    {
        return {strName, false};
    }
    if (pListings != nullptr)
    {
        const std::multimap<std::string, std::string>& names = ListingOf(folder, *pListings);
        const auto match = names.find(LowerAscii(strName));
        return match == names.end() ? CFolderMatch{strName, false} : CFolderMatch{match->second, true};
    }
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec)
    {
        return {strName, false};
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec))
    {
        if (ec)
        {
            break;
        }
        std::string candidate = it->path().filename().string();
        if (EqualsIgnoreCase(candidate, strName))
        {
            return {std::move(candidate), true};
        }
    }
    return {strName, false};
}

} // namespace

fs::path ResolveWinPath(std::string_view strWinPath, CFolderListingCache* pListings)
{
    const bool bAbsolute = !strWinPath.empty() && (strWinPath.front() == '\\' || strWinPath.front() == '/');
    fs::path result = bAbsolute ? fs::path("/") : fs::path();
    bool bMissing = false;
    for (const std::string& part : SplitComponents(strWinPath))
    {
        // Once a component is missing nothing below it can exist: keep the given spelling.
        if (bMissing)
        {
            result /= part;
            continue;
        }
        CFolderMatch match = MatchInFolder(result, part, pListings);
        result /= match.strName;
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
    const std::multimap<std::string, std::string>& names = ListingOf(folder, listings);
    return names.find(LowerAscii(parts.back())) != names.end();
}

fs::path NativeWinPath(std::string_view strWinPath)
{
    const bool bAbsolute = !strWinPath.empty() && (strWinPath.front() == '\\' || strWinPath.front() == '/');
    fs::path result = bAbsolute ? fs::path("/") : fs::path();
    for (const std::string& part : SplitComponents(strWinPath))
    {
        result /= part;
    }
    return result.empty() ? fs::path(".") : result;
}

uint32_t Win32AttributesOf(const fs::path& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
    {
        return 0xFFFFFFFFu;
    }
    uint32_t attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
    if (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
    {
        attributes |= kFileAttributeReadOnly;
    }
    const std::string strName = path.filename().string();
    if (!strName.empty() && strName[0] == '.' && strName != "." && strName != "..")
    {
        attributes |= kFileAttributeHidden;
    }
    return attributes;
}

bool RemoveWinPath(std::string_view strWinPath, bool bMissingIsRemoved, CFolderListingCache* pListings)
{
    std::error_code ec;
    const bool bRemoved = fs::remove(ResolveWinPath(strWinPath, pListings), ec);
    return !ec && (bRemoved || bMissingIsRemoved);
}

CFolderListingCache::CFolderListingCache() : m_pImpl(std::make_unique<Impl>()) {}

CFolderListingCache::~CFolderListingCache() = default;

void CFolderListingCache::Clear()
{
    m_pImpl->listings.clear();
}
