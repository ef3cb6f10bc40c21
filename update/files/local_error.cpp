/*
 * Words a refused write for the player: the path is reduced to a shown name and its folder, then
 * the errno picks the sentence, and the folder is probed where the errno alone does not tell the
 * cause.
 */
#include "update/files/local_error.h"

#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/files/text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// The folder a path lies in, spelt for the player: "." for the install folder itself.
std::string FolderOf(const std::string& strPath)
{
    // Backslashes are turned first because POSIX does not split a path at them: "data\a.bin" gives
    // "data", while "a.bin" and ".\a.bin" both give ".".
    std::string strNative = strPath;
    for (char& c : strNative)
    {
        if (c == '\\')
        {
            c = '/';
        }
    }
    const fs::path parent = NativePath(strNative).parent_path();
    return parent.empty() ? std::string(".") : Utf8Path(parent);
}

std::string ShownName(const std::string& strPath)
{
    // One leading ".\" or "./" is dropped, so ".\a.bin" is shown as "a.bin".
    return strPath.starts_with(".\\") || strPath.starts_with("./") ? strPath.substr(2) : strPath;
}

// Whether a path names the game's program, which the running game holds.
bool IsGameProgram(const std::string& strPath)
{
    // Only the last part is compared, so the name matches in whatever folder it lies.
    const std::size_t nSep = strPath.find_last_of("\\/");
    const std::string strFile = nSep == std::string::npos ? strPath : strPath.substr(nSep + 1);
    return EqualsIgnoreCase(strFile, kGameProgramName);
}

} // namespace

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
        // Either errno can come from the folder or from the file itself; whether the folder takes
        // writes decides which one is named.
        if (!MayWriteIn(NativePath(strFolder)))
        {
            return strFolderShown + " is read-only (no permission to write in it): cannot write " + strName;
        }
        return "no permission to write " + strName;
    case ETXTBSY:
    case EBUSY:
        if (IsGameProgram(strName))
        {
            return strName + " is in use: the game is running. Close the game, then start the update again";
        }
        return strName + " is in use by another program";
    case ENAMETOOLONG:
        return "the name is too long for the file system: " + strName;
    case ELOOP:
        return strName + " is a link, and the updater writes nothing through a link: remove it, then start again";
    default:
        break;
    }
    // Several errnos count as a full disk, so a function tells them, after the switch; what is
    // left gets the system's own text.
    if (IsDiskFullErrno(nErrno))
    {
        return "not enough disk space to write " + strName;
    }
    return "cannot write " + strName + ": " + std::strerror(nErrno);
}
