#include "publish/manifest_file.h"

#include "update/files/small_file.h"

bool WriteManifestFile(const std::string& strPath, const std::string& strText)
{
    // Mirrors serve the file to everyone, whatever the publisher's umask.
    return WriteSmallFileAtomically(strPath, strText, ESmallFileReaders::Everyone);
}
