#include "publish/manifest_file.h"

#include "update/files/atomic_file.h"
#include "update/files/win_path.h"

#include <sys/stat.h>

bool WriteManifestFile(const std::string& strPath, const std::string& strText)
{
    CAtomicFile file;
    // Mirrors serve the file to everyone, whatever the publisher's umask.
    return file.Create(ResolveWinPath(strPath)) && ::fchmod(file.Fd(), 0644) == 0 &&
           WriteAll(file.Fd(), strText.data(), strText.size()) && file.Commit();
}
