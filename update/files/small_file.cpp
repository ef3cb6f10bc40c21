#include "update/files/small_file.h"

#include "update/files/atomic_file.h"
#include "update/files/native_fs.h"
#include "update/files/win_path.h"

#include <cerrno>
#include <filesystem>

bool WriteSmallFileAtomically(const std::string& strPath, std::string_view strText, ESmallFileReaders readers)
{
    const std::filesystem::path target = ResolveWinPath(strPath);
    // The rename would only replace a link, but one standing there is no file of the program's: it is refused,
    // and the reason says so.
    CFileInfo info;
    if (StatPath(target, info, false) && info.eType == EFileType::Link)
    {
        errno = ELOOP;
        return false;
    }
    CAtomicFile file;
    return file.Create(target) && (readers != ESmallFileReaders::Everyone || file.File().SetPermissions(0644)) &&
           file.File().WriteAll(strText.data(), strText.size()) && file.Commit();
}

std::optional<std::string> ReadSmallFile(const std::string& strPath)
{
    // Not through a link: what stands at the name is the program's own file or nothing.
    CNativeFile file;
    CFileInfo info;
    if (!file.Open(ResolveWinPath(strPath), kOpenRead | kOpenNoFollow | kOpenNonBlocking) || !file.Stat(info) ||
        info.eType != EFileType::Regular)
    {
        return std::nullopt;
    }
    std::string strText;
    strText.reserve(static_cast<std::size_t>(info.nSize));
    char buffer[65536];
    for (;;)
    {
        const int64_t nRead = file.ReadSome(buffer, sizeof(buffer));
        if (nRead < 0)
        {
            return std::nullopt;
        }
        if (nRead == 0)
        {
            return strText;
        }
        strText.append(buffer, static_cast<std::size_t>(nRead));
    }
}
