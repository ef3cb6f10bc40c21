#include "publish/source_removal.h"

#include "update/files/native_fs.h"
#include "update/files/win_path.h"

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace
{

// Whether folder (canonical) is root or lies below it.
bool IsWithin(const fs::path& folder, const fs::path& root)
{
    auto itFolder = folder.begin();
    for (auto itRoot = root.begin(); itRoot != root.end(); ++itRoot, ++itFolder)
    {
        if (itFolder == folder.end() || *itFolder != *itRoot)
        {
            return false;
        }
    }
    return true;
}

} // namespace

ESourceRemoval RemovePackedSource(const fs::path& root, const std::string& strSource, const CFileStamp& stamp,
                                  std::string& strWhy)
{
    const fs::path native = NativeWinPath(strSource);
    CFileInfo info;
    if (!StatPath(native, info, false) && errno == ENOENT)
    {
        // Removed already through another linked folder that leads to the same one.
        return ESourceRemoval::Removed;
    }
    // The folder it lies in, every link on the way followed: a linked folder may lead out of the client folder.
    fs::path folder;
    if (!CanonicalPath(native.has_parent_path() ? native.parent_path() : fs::path("."), folder))
    {
        strWhy = std::string("cannot tell where it lies: ") + std::strerror(errno);
        return ESourceRemoval::Failed;
    }
    if (!IsWithin(folder, root))
    {
        return ESourceRemoval::Outside;
    }
    CFileStamp now;
    if (!ReadFileStamp(native, now) || !stamp.IsUnchangedIn(now))
    {
        strWhy = "the file changed after it was packed, so its archive does not hold it: it stays; pack again";
        return ESourceRemoval::Changed;
    }
    if (!RemoveFile(native))
    {
        const int nErrno = errno;
        strWhy = std::string("cannot remove it: ") +
                 (nErrno == EACCES || nErrno == EPERM ? "permission denied" : std::strerror(nErrno));
        return ESourceRemoval::Failed;
    }
    return ESourceRemoval::Removed;
}
