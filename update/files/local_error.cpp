/*
 * Turns the errno of a failed write into a phrase that names the file and, where the folder is the
 * cause, the folder. The errno alone settles most cases; for a refused permission the folder
 * itself is probed, to tell a folder closed to writing from a single refused file.
 */
#include "update/files/local_error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// The folder a path lies in, spelt for the player: "." for the install folder itself.
std::string FolderOf(const std::string& strPath)
{
    // Backslashes are turned first because a native path splits only at '/': "data\a.txt" gives
    // "data", while "a.txt" has no parent and gives ".".
    std::string strNative = strPath;
    for (char& c : strNative)
    {
        if (c == '\\')
        {
            c = '/';
        }
    }
    const fs::path parent = fs::path(strNative).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string ShownName(const std::string& strPath)
{
    return strPath.starts_with(".\\") || strPath.starts_with("./") ? strPath.substr(2) : strPath;
}

} // namespace

bool IsDiskFullErrno(int nErrno)
{
    return nErrno == ENOSPC || nErrno == EDQUOT || nErrno == EFBIG;
}

std::string LocalErrorDetail(int nErrno, const std::string& strPath)
{
    const std::string strName = ShownName(strPath);
    const std::string strFolder = FolderOf(strPath);
    const std::string strFolderShown = strFolder == "." ? std::string("the install folder") : "the folder " + strFolder;
    switch (nErrno)
    {
    case EROFS:
        return strFolderShown + " is on a read-only file system: cannot write " + strName;
    case EACCES:
    case EPERM:
        // access overwrites errno, which is why the reason arrives as a parameter. A folder that
        // does not exist is not called read-only.
        if (::access(strFolder.c_str(), W_OK) != 0 && errno != ENOENT)
        {
            return strFolderShown + " is read-only (no permission to write in it): cannot write " + strName;
        }
        return "no permission to write " + strName;
    case ETXTBSY:
    case EBUSY:
        return strName + " is in use by another program";
    case ENAMETOOLONG:
        return "the name is too long for the file system: " + strName;
    default:
        break;
    }
    if (IsDiskFullErrno(nErrno))
    {
        return "not enough disk space to write " + strName;
    }
    return "cannot write " + strName + ": " + std::strerror(nErrno);
}
