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

namespace
{

// The whole of an open file when it is a regular file of at most nMaxBytes; nothing otherwise.
std::optional<std::string> ReadWhole(CNativeFile& file, uint64_t nMaxBytes)
{
    CFileInfo info;
    if (!file.Stat(info) || info.eType != EFileType::Regular || info.nSize > nMaxBytes)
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
        if (strText.size() > nMaxBytes)
        {
            return std::nullopt; // it grew while it was read
        }
    }
}

} // namespace

std::optional<std::string> ReadSmallFile(const std::string& strPath)
{
    // Not through a link: what stands at the name is the program's own file or nothing.
    CNativeFile file;
    if (!file.Open(ResolveWinPath(strPath), kOpenRead | kOpenNoFollow | kOpenNonBlocking))
    {
        return std::nullopt;
    }
    return ReadWhole(file, UINT64_MAX);
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, uint64_t nMaxBytes)
{
    CNativeFile file;
    if (!file.Open(path, kOpenRead | kOpenNonBlocking))
    {
        return std::nullopt;
    }
    return ReadWhole(file, nMaxBytes);
}
