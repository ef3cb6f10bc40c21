/*
 * Reduces what a stat tells of a regular file or folder to the stamp the install index keeps, and
 * refuses every other kind.
 */
#include "update/files/index_stat.h"

#include "update/files/native_file.h"
#include "update/files/native_fs.h"

#include <chrono>

std::optional<CIndexStat> StatForIndex(const std::filesystem::path& path)
{
    CFileInfo info;
    if (!StatPath(path, info))
    {
        return std::nullopt;
    }
    return IndexStatOf(info);
}

std::optional<CIndexStat> IndexStatOf(const CFileInfo& info)
{
    if (info.eType != EFileType::Regular && info.eType != EFileType::Folder)
    {
        return std::nullopt;
    }
    CIndexStat stat = FileStampOf(info);
    // Whatever count the stat gave would differ from the 0 in a stat read back from the index.
    stat.nLinks = 0;
    return stat;
}

int64_t IndexClockNs()
{
    // The system clock counts from 1970 as file times do, on every platform.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
