#include "update/files/program_files.h"

#include "update/files/atomic_file.h"
#include "update/files/text.h"

bool IsProgramTopFolderFile(std::string_view name)
{
    for (const char* pszOwn :
         {kManifestFileName, kReleaseFileName, kPatchIndexFileName, kPatchRecordFileName, kSettingsFileName,
          kFolderLockName, kAcceptedReleaseFileName, kInstallIndexFileName, kInstallJournalFileName})
    {
        if (EqualsIgnoreCase(name, pszOwn))
        {
            return true;
        }
    }
    return false;
}

bool IsResumeSideFileName(std::string_view name)
{
    const auto endsWith = [name](std::string_view suffix)
    { return name.size() > suffix.size() && EqualsIgnoreCase(name.substr(name.size() - suffix.size()), suffix); };
    return name.starts_with('.') && (endsWith(std::string(kArchiveSuffix) + kResumeSideSuffix) ||
                                     endsWith(std::string(kPatchSuffix) + kResumeSideSuffix));
}

bool IsProgramOwnPath(std::string_view strPath)
{
    const std::size_t nSlash = strPath.find_last_of("\\/");
    const std::string_view name = nSlash == std::string_view::npos ? strPath : strPath.substr(nSlash + 1);
    const auto endsWith = [name](std::string_view suffix)
    { return name.size() >= suffix.size() && EqualsIgnoreCase(name.substr(name.size() - suffix.size()), suffix); };
    return (nSlash == std::string_view::npos && IsProgramTopFolderFile(name)) ||
           EqualsIgnoreCase(name, "zentorupdate.exe") || IsAtomicTemporaryName(name) || endsWith(kArchiveSuffix) ||
           endsWith(kPatchSuffix) || IsResumeSideFileName(name);
}

std::string MirrorFileUrl(const std::string& strHost, const std::string& strName)
{
    return "http://" + strHost + "/" + strName;
}

std::string ArchiveUrl(const std::string& strHost, const std::string& strPath)
{
    return MirrorFileUrl(strHost, strPath) + kArchiveSuffix;
}
