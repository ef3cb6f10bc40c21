#include "update/files/native_fs.h"

#include <cerrno>
#include <vector>

// The operations of native_fs.h that are made of the others, the same on every platform.

std::optional<uint64_t> RegularFileSize(const std::filesystem::path& path)
{
    CFileInfo info;
    if (!StatPath(path, info) || info.eType != EFileType::Regular)
    {
        return std::nullopt;
    }
    return info.nSize;
}

bool MakeFolders(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> missing;
    std::filesystem::path existing = folder;
    CFileInfo info;
    for (; !existing.empty(); existing = existing.parent_path())
    {
        if (StatPath(existing, info))
        {
            if (info.eType != EFileType::Folder)
            {
                errno = ENOTDIR;
                return false;
            }
            break;
        }
        if (errno != ENOENT || existing.parent_path() == existing)
        {
            return false;
        }
        missing.push_back(existing);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        // Another thread or process may make it meanwhile: a folder there is as good.
        if (!MakeFolder(*it) && !(errno == EEXIST && StatPath(*it, info) && info.eType == EFileType::Folder))
        {
            return false;
        }
    }
    return true;
}

bool IsEmptyFolder(const std::filesystem::path& folder)
{
    std::vector<CFolderRecord> records;
    if (!ListFolder(folder, records))
    {
        return false;
    }
    if (!records.empty())
    {
        errno = ENOTEMPTY;
        return false;
    }
    return true;
}
