#include "update/files/program_files.h"

std::string MirrorFileUrl(const std::string& strHost, const std::string& strName)
{
    return "http://" + strHost + "/" + strName;
}

std::string ArchiveUrl(const std::string& strHost, const std::string& strPath)
{
    return MirrorFileUrl(strHost, strPath) + kArchiveSuffix;
}
