#include "publish/pack_plan.h"

#include "publish/updater_publish.h"

#include "update/files/folder_place.h"
#include "update/files/name_fold.h"
#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/files/safe_path.h"
#include "update/files/text.h"
#include "update/files/win_path.h"
#include "update/lists/patch_list.h"
#include "update/sign/release_key.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace
{

constexpr std::size_t kBaseLength = 2; // ".\\"
// A .pack entry holds at most 4 GiB - 1 bytes: larger files are refused before they are read.
constexpr uint64_t kMaxPackedSize = 0xFFFFFFFFu;

// The running program's file, when it can be told: it is not part of the client even inside the folder.
bool IsRunningProgram(const fs::path& path)
{
    static const CFileInfo self = []
    {
        CFileInfo info;
        if (!OwnProgramInfo(info))
        {
            info.eType = EFileType::Missing;
        }
        return info;
    }();
    CFileInfo info;
    return self.eType != EFileType::Missing && StatPath(path, info) && info.SameFileAs(self);
}

bool IsSameFile(const fs::path& path, const std::string& strOther)
{
    if (strOther.empty())
    {
        return false;
    }
    CFileInfo info;
    CFileInfo other;
    return StatPath(path, info) && StatPath(NativePath(strOther), other) && info.SameFileAs(other);
}

std::string NameOf(const std::string& strRelative)
{
    const std::size_t nSlash = strRelative.rfind('\\');
    return nSlash == std::string::npos ? strRelative : strRelative.substr(nSlash + 1);
}

// Whether the manifest paths strRelative (whose archive lies in archiveFolder) and strOther stand for the same
// place of the folder, through its links: two names of one file.
bool SamePlace(const std::string& strRelative, const std::string& strOther, const fs::path& archiveFolder)
{
    const std::optional<fs::path> root = CanonicalFolder(".");
    if (!root || WhyNotListable(strOther) || !IsSafeRelativePath(strOther))
    {
        return false;
    }
    const std::optional<CFolderPlace> own = PlaceInFolder(*root, archiveFolder / NativePath(NameOf(strRelative)));
    const std::optional<CFolderPlace> other = PlaceInFolder(*root, NativeWinPath(".\\" + strOther));
    return own && other && own->place == other->place;
}

const char* const kKeyReason = "a release secret key: it is never published; keep it outside the folder being packed";

} // namespace

bool PlanPack(const CFileList& list, const std::string& strKeyFile, std::vector<CPackItem>& items,
              CPackRefusal& refusal, std::vector<std::string>* pNotes,
              const std::vector<CFileList::CLinkInside>& linksInside)
{
    items.clear();
    std::set<std::string> links;
    for (const CFileList::CLinkInside& link : linksInside)
    {
        links.insert(link.strPath.substr(std::min(kBaseLength, link.strPath.size())));
    }
    const bool bSigned = !strKeyFile.empty();
    std::set<std::string> sources;
    std::vector<CPackItem> archives; // strRelative: the file the archive is named after
    for (int i = 0; i < list.GetSize(); ++i)
    {
        const CFileEntry& entry = list[i];
        const std::string strRelative = entry.m_strPath.substr(kBaseLength);
        if (EqualsIgnoreCase(entry.GetFileExt(), kArchiveSuffix))
        {
            // Only an archive named as this program names them can be one of a file published before.
            if (strRelative.size() > std::string_view(kArchiveSuffix).size() && strRelative.ends_with(kArchiveSuffix))
            {
                archives.push_back({i, strRelative.substr(0, strRelative.size() - 5), std::nullopt});
            }
            continue;
        }
        const fs::path native = NativeWinPath(entry.m_strPath);
        // The updater's program files at the top go out only in a signed release (the running program among them).
        const EUpdaterFile eUpdater = PublishedUpdaterFile(strRelative, bSigned, pNotes);
        if (eUpdater == EUpdaterFile::Skipped)
        {
            continue;
        }
        // The program's own files (patches too: the pack run writes them beside the archives) are never sources.
        if (eUpdater == EUpdaterFile::NotOne && (IsProgramOwnPath(strRelative) || IsRunningProgram(native)))
        {
            continue;
        }
        if (IsSameFile(native, strKeyFile) || IsReleaseSecretKeyFile(native, entry.m_nSize))
        {
            refusal = {strRelative, kKeyReason};
            return false;
        }
        if (std::optional<std::string> why = WhyNotListable(strRelative);
            why || (why = WhyWindowsCannotHold(strRelative)))
        {
            refusal = {strRelative, *why};
            return false;
        }
        if (entry.m_nSize > kMaxPackedSize)
        {
            refusal = {strRelative, "the file is " + std::to_string(entry.m_nSize) +
                                        " bytes long: 4 GiB or more, more than a .pack archive holds"};
            return false;
        }
        sources.insert(strRelative);
        items.push_back({i, strRelative, std::nullopt});
    }

    // A file published with -delete has its archive and no source: it stays listed, as its archive holds it.
    for (CPackItem& archive : archives)
    {
        const bool bSourceOrLink = sources.count(archive.strRelative) != 0 || links.count(archive.strRelative) != 0;
        const EUpdaterFile eUpdater =
            bSourceOrLink ? EUpdaterFile::Skipped : PublishedUpdaterFile(archive.strRelative, bSigned, pNotes);
        if (eUpdater == EUpdaterFile::Skipped ||
            (eUpdater == EUpdaterFile::NotOne && IsProgramOwnPath(archive.strRelative)) ||
            WhyNotListable(archive.strRelative))
        {
            continue;
        }
        if (const std::optional<std::string> why = WhyWindowsCannotHold(archive.strRelative))
        {
            refusal = {archive.strRelative, *why};
            return false;
        }
        const std::string strArchive = archive.strRelative + kArchiveSuffix;
        const fs::path native = NativeWinPath(list[archive.nIndex].m_strPath);
        CPublishedFile file;
        std::string strWhy;
        std::string strOther;
        EPublishedArchive eRead =
            ReadPublishedArchive(native, archive.strRelative, file, strWhy, nullptr, 0, &strOther);
        if (eRead == EPublishedArchive::Damaged && !strOther.empty() &&
            SamePlace(archive.strRelative, strOther, native.parent_path()) &&
            ReadPublishedArchive(native, strOther, file, strWhy) == EPublishedArchive::Holds)
        {
            eRead = EPublishedArchive::Holds;
            archive.strRestoreFrom = strOther;
        }
        switch (eRead)
        {
        case EPublishedArchive::NotAnArchive:
            if (pNotes != nullptr)
            {
                pNotes->push_back("Skipping (not an archive): " + strArchive);
            }
            continue;
        case EPublishedArchive::Damaged:
            refusal = {strArchive, strWhy};
            return false;
        case EPublishedArchive::Holds:
            break;
        }
        if (file.bSecretKey)
        {
            refusal = {strArchive, std::string("the archive holds ") + kKeyReason};
            return false;
        }
        if (archive.strRestoreFrom.empty())
        {
            archive.published = std::move(file);
        }
        items.push_back(std::move(archive));
    }
    std::sort(items.begin(), items.end(), [](const CPackItem& a, const CPackItem& b) { return a.nIndex < b.nIndex; });
    // A Windows folder holds one file of two names it folds to one (a folder the publisher's system tells by letter
    // case), and no file where another needs a folder.
    std::vector<std::string_view> paths;
    paths.reserve(items.size());
    for (const CPackItem& item : items)
    {
        paths.push_back(item.strRelative);
    }
    if (const std::optional<CWindowsClash> clash = FindWindowsClash(paths))
    {
        refusal = {clash->strSecond, "the folder holds " + clash->Describe()};
        return false;
    }
    return true;
}
