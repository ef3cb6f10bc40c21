#include "publish/manifest_file.h"

#include "update/files/atomic_file.h"
#include "update/files/win_path.h"

bool WriteManifestFile(const std::string& strPath, const std::string& strText)
{
    CAtomicFile file;
    // Mirrors serve the file to everyone, whatever the publisher's umask.
    return file.Create(ResolveWinPath(strPath)) && file.File().SetPermissions(0644) &&
           file.File().WriteAll(strText.data(), strText.size()) && file.Commit();
}
