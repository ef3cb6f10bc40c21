#include "publish/manifest_file.h"

#include "update/win_path.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

bool WriteAll(int fd, const std::string& strText)
{
    std::size_t nDone = 0;
    while (nDone < strText.size())
    {
        const ssize_t n = ::write(fd, strText.data() + nDone, strText.size() - nDone);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool WriteManifestFile(const std::string& strPath, const std::string& strText)
{
    const fs::path target = ResolveWinPath(strPath);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string strTemp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(strTemp.data(), O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    // Mirrors serve the file to everyone.
    bool bOk = ::fchmod(fd, 0644) == 0 && WriteAll(fd, strText) && ::fsync(fd) == 0;
    bOk = (::close(fd) == 0) && bOk;
    if (bOk && std::rename(strTemp.c_str(), target.c_str()) == 0)
    {
        return true;
    }
    ::unlink(strTemp.c_str());
    return false;
}
