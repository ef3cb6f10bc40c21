#include "update/files/file_list.h"

#include "update/files/folder_place.h"
#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/files/text.h"
#include "update/files/win_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{

// Length in bytes of the UTF-8 character that starts at pos (1 for a stray byte), so that '?' takes one
// character and letters of a multibyte character are never compared apart.
std::size_t CharLength(const std::string& str, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(str[pos]);
    std::size_t nLength = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    std::size_t n = 1;
    while (n < nLength && pos + n < str.size() && (static_cast<unsigned char>(str[pos + n]) & 0xC0) == 0x80)
    {
        ++n;
    }
    return n;
}

bool SameChar(const std::string& a, std::size_t posA, std::size_t lenA, const std::string& b, std::size_t posB,
              std::size_t lenB)
{
    if (lenA != lenB)
    {
        return false;
    }
    for (std::size_t i = 0; i < lenA; ++i)
    {
        if (LowerAscii(a[posA + i]) != LowerAscii(b[posB + i]))
        {
            return false;
        }
    }
    return true;
}

// Whether a record is a folder, directly or through a symbolic link.
bool IsFolder(const std::filesystem::path& path, EFileType eType)
{
    if (eType == EFileType::Folder || eType == EFileType::Regular)
    {
        return eType == EFileType::Folder;
    }
    CFileInfo info;
    return StatPath(path, info) && info.eType == EFileType::Folder;
}

// A folder as the file system knows it, whatever path (or link) leads to it.
struct FolderId
{
    uint64_t nVolume;
    uint64_t nFileIndex;
    bool operator==(const FolderId&) const = default;
};

bool GetFolderId(const std::filesystem::path& path, FolderId& id)
{
    CFileInfo info;
    if (!StatPath(path, info))
    {
        return false;
    }
    id = {info.nVolume, info.nFileIndex};
    return true;
}

// What the scan does with the links of a folder when it looks for links inside the scanned folder.
struct CLinkScan
{
    std::filesystem::path root; // the scanned folder, canonical; empty: every link is followed
    std::vector<CFileList::CLinkInside>* pLinksInside = nullptr;
};

int ScanFolder(CFileList& list, const std::string& strFolder, const std::string& strMask, bool bRecursive,
               int nSortMode, bool bIncludeFolders, std::stop_token stop, std::atomic<long>* pCount,
               std::vector<FolderId>& pathIds, std::vector<std::string>* pLoops,
               std::vector<CFileList::CPassedOver>* pPassedOver, const CLinkScan& links);

// The scan's name of a place below the scanned folder.
std::string ScanName(const std::filesystem::path& place)
{
    std::string strName = ".\\";
    for (const std::filesystem::path& part : place)
    {
        if (strName.size() > 2)
        {
            strName += '\\';
        }
        strName += Utf8FileName(part);
    }
    return strName;
}

enum class ELinkKind
{
    Followed, // no link, or one that leads out of the scanned folder: scanned as what it leads to
    Inside,   // leads to another place inside: reported, neither added nor entered
    Loop,     // leads to a folder it lies in
    Nowhere,  // leads to a place inside where nothing is, and no archive stands either
};

// What a record of the folder at native (scanned as strPath) is as a link, with links.root set.
ELinkKind KindOfLink(const CLinkScan& links, const std::filesystem::path& native, std::string& strTarget)
{
    const std::optional<CFolderPlace> place = PlaceInFolder(links.root, native);
    if (!place || !place->bFollowed)
    {
        return ELinkKind::Followed;
    }
    strTarget = ScanName(place->place);
    std::error_code ec;
    if (!place->bExists)
    {
        // A file published before with -delete is its archive now.
        std::filesystem::path archive = links.root / place->place;
        archive += kArchiveSuffix;
        return std::filesystem::is_regular_file(archive, ec) ? ELinkKind::Inside : ELinkKind::Nowhere;
    }
    // Where the link itself stands, inside: a folder it leads to that holds it is a loop.
    const std::optional<CFolderPlace> own = PlaceInFolder(links.root, native.parent_path());
    if (own && !own->bFollowed)
    {
        auto itPlace = place->place.begin();
        auto itOwn = own->place.begin();
        for (; itPlace != place->place.end() && itOwn != own->place.end() && *itPlace == *itOwn; ++itPlace, ++itOwn)
        {
        }
        if (itPlace == place->place.end() && std::filesystem::is_directory(links.root / place->place, ec))
        {
            return ELinkKind::Loop;
        }
    }
    return ELinkKind::Inside;
}

// Why a name that is no file or folder was passed over.
std::string WhyPassedOver(const std::filesystem::path& path)
{
    CFileInfo info;
    if (!StatPath(path, info, false))
    {
        return std::string("gone while the folder was scanned (") + std::strerror(errno) + ")";
    }
    if (info.eType == EFileType::Link && !StatPath(path, info))
    {
        return std::string("a link that leads nowhere (") + std::strerror(errno) + ")";
    }
    switch (info.eType)
    {
    case EFileType::Fifo:
        return "a FIFO";
    case EFileType::Socket:
        return "a socket";
    case EFileType::Device:
        return "a device";
    default:
        return "neither a file nor a folder";
    }
}

} // namespace

bool MatchFileMask(const std::string& strMask, const std::string& strName)
{
    if (strMask == "*.*")
    {
        return true;
    }
    std::size_t m = 0;
    std::size_t n = 0;
    std::size_t starMask = std::string::npos;
    std::size_t starName = 0;
    while (n < strName.size())
    {
        if (m < strMask.size() && strMask[m] == '*')
        {
            starMask = ++m;
            starName = n;
            continue;
        }
        const std::size_t lenName = CharLength(strName, n);
        if (m < strMask.size())
        {
            const std::size_t lenMask = CharLength(strMask, m);
            if (strMask[m] == '?' || SameChar(strMask, m, lenMask, strName, n, lenName))
            {
                m += lenMask;
                n += lenName;
                continue;
            }
        }
        if (starMask == std::string::npos)
        {
            return false;
        }
        // Let the last '*' take one more character and try again from there.
        starName += CharLength(strName, starName);
        n = starName;
        m = starMask;
    }
    while (m < strMask.size() && strMask[m] == '*')
    {
        ++m;
    }
    return m == strMask.size();
}

int CFileList::Add(const CFileEntry& entry, int nSortMode)
{
    std::size_t index = 0;
    const std::size_t nSize = m_entries.size();
    switch (nSortMode)
    {
    case sortSizeAscending:
        while (index < nSize && m_entries[index].m_nSize < entry.m_nSize)
        {
            ++index;
        }
        break;
    case sortSizeDescending:
        while (index < nSize && m_entries[index].m_nSize > entry.m_nSize)
        {
            ++index;
        }
        break;
    case sortPathAscending:
        while (index < nSize && m_entries[index].m_strPath < entry.m_strPath)
        {
            ++index;
        }
        break;
    case sortPathDescending:
        while (index < nSize && m_entries[index].m_strPath > entry.m_strPath)
        {
            ++index;
        }
        break;
    default:
        index = nSize;
        break;
    }
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(index), entry);
    return static_cast<int>(index);
}

int CFileList::Scan(const std::string& strFolder, const std::string& strMask, bool bRecursive, int nSortMode,
                    bool bIncludeFolders, std::stop_token stop, std::atomic<long>* pCount,
                    std::vector<std::string>* pLoops, std::vector<CPassedOver>* pPassedOver,
                    std::vector<CLinkInside>* pLinksInside)
{
    std::vector<FolderId> pathIds;
    FolderId id{};
    if (bRecursive && GetFolderId(ResolveWinPath(strFolder), id))
    {
        pathIds.push_back(id);
    }
    CLinkScan links;
    if (pLinksInside != nullptr)
    {
        std::error_code ec;
        links.root = std::filesystem::canonical(ResolveWinPath(strFolder), ec);
        links.pLinksInside = ec ? nullptr : pLinksInside;
        if (ec)
        {
            links.root.clear();
        }
    }
    return ScanFolder(*this, strFolder, strMask, bRecursive, nSortMode, bIncludeFolders, stop, pCount, pathIds, pLoops,
                      pPassedOver, links);
}

namespace
{

// Scans strFolder, the last of pathIds (the folders being scanned, outermost first). A subfolder that is one of
// them is not entered again; its path goes to pLoops instead.
int ScanFolder(CFileList& list, const std::string& strFolder, const std::string& strMask, bool bRecursive,
               int nSortMode, bool bIncludeFolders, std::stop_token stop, std::atomic<long>* pCount,
               std::vector<FolderId>& pathIds, std::vector<std::string>* pLoops,
               std::vector<CFileList::CPassedOver>* pPassedOver, const CLinkScan& links)
{
    const auto aborted = [&stop] { return stop.stop_requested(); };
    int nCount = 0;
    CFileEntry work;
    const auto addRecord = [&](const FindData& record)
    {
        work.SetFindData(record, strFolder, 0);
        list.Add(work, nSortMode);
        ++nCount;
        if (pCount != nullptr)
        {
            ++*pCount;
        }
    };

    const std::filesystem::path folder = ResolveWinPath(strFolder);
    std::vector<CFolderRecord> records;
    if (!ListFolder(folder, records))
    {
        const int nErrno = errno;
        if (pPassedOver != nullptr)
        {
            pPassedOver->push_back({strFolder.size() > 1 && strFolder.back() == '\\'
                                        ? strFolder.substr(0, strFolder.size() - 1)
                                        : strFolder,
                                    std::string("a folder that cannot be read (") + std::strerror(nErrno) + ")", true});
        }
        return 0;
    }

    // Links that lead to another place inside the scanned folder are found there, under that place's path.
    std::vector<bool> passed(records.size(), false);
    if (links.pLinksInside != nullptr)
    {
        for (std::size_t i = 0; i < records.size(); ++i)
        {
            const CFolderRecord& rec = records[i];
            if (rec.eType != EFileType::Link || rec.strName.find('\\') != std::string::npos)
            {
                continue;
            }
            std::string strTarget;
            switch (KindOfLink(links, folder / NativePath(rec.strName), strTarget))
            {
            case ELinkKind::Followed:
                break;
            case ELinkKind::Inside:
                links.pLinksInside->push_back({strFolder + rec.strName, strTarget});
                passed[i] = true;
                break;
            case ELinkKind::Loop:
                if (pLoops != nullptr)
                {
                    pLoops->push_back(strFolder + rec.strName);
                }
                passed[i] = true;
                break;
            case ELinkKind::Nowhere:
                if (pPassedOver != nullptr)
                {
                    pPassedOver->push_back({strFolder + rec.strName,
                                            "a link that leads nowhere (nothing at " + strTarget.substr(2) + ")",
                                            false});
                }
                passed[i] = true;
                break;
            }
        }
    }

    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const CFolderRecord& rec = records[i];
        // A name holding a backslash cannot be written as a path of the install folder.
        if (passed[i] || rec.strName.find('\\') != std::string::npos)
        {
            continue;
        }
        const std::filesystem::path path = folder / NativePath(rec.strName);
        if (!IsFolder(path, rec.eType))
        {
            continue;
        }
        FindData record;
        if (bIncludeFolders && ReadFindData(path, record))
        {
            addRecord(record);
        }
        // Linked folders are entered like any other, except one that leads back to a folder being scanned:
        // that scan would never end.
        FolderId id{};
        if (bRecursive && GetFolderId(path, id))
        {
            if (std::find(pathIds.begin(), pathIds.end(), id) != pathIds.end())
            {
                if (pLoops != nullptr)
                {
                    pLoops->push_back(strFolder + rec.strName);
                }
            }
            else
            {
                pathIds.push_back(id);
                nCount += ScanFolder(list, strFolder + rec.strName + "\\", strMask, bRecursive, nSortMode,
                                     bIncludeFolders, stop, pCount, pathIds, pLoops, pPassedOver, links);
                pathIds.pop_back();
            }
        }
        if (aborted())
        {
            break;
        }
    }
    if (aborted())
    {
        return nCount;
    }

    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const CFolderRecord& rec = records[i];
        if (passed[i] || rec.eType == EFileType::Folder || rec.strName.find('\\') != std::string::npos ||
            !MatchFileMask(strMask, rec.strName))
        {
            continue;
        }
        FindData record;
        // A dangling link has nothing behind it to sum or pack; a FIFO, socket or device is no client file.
        const std::filesystem::path path = folder / NativePath(rec.strName);
        if (ReadFindData(path, record))
        {
            if ((record.dwAttributes & kFileAttributeDirectory) == 0)
            {
                addRecord(record);
            }
        }
        else if (pPassedOver != nullptr)
        {
            pPassedOver->push_back({strFolder + rec.strName, WhyPassedOver(path), false});
        }
        if (aborted())
        {
            break;
        }
    }
    return nCount;
}

} // namespace
