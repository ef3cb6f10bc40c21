#include "update/files/index_stat.h"

#include <sys/stat.h>
#include <time.h>

std::optional<CIndexStat> StatForIndex(const std::filesystem::path& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
    {
        return std::nullopt;
    }
    CIndexStat stat;
    stat.bFolder = S_ISDIR(st.st_mode);
    stat.nSize = stat.bFolder ? 0 : static_cast<uint64_t>(st.st_size);
    stat.nModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stat.nChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stat.nDevice = static_cast<uint64_t>(st.st_dev);
    stat.nInode = static_cast<uint64_t>(st.st_ino);
    return stat;
}

int64_t IndexClockNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
