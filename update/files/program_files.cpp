#include "update/files/program_files.h"

#include "update/files/atomic_file.h"
#include "update/files/name_fold.h"
#include "update/files/native_fs.h"
#include "update/files/text.h"
#include "update/files/updater_files.h"

#include <algorithm>
#include <vector>

namespace
{

// The keys of the program's file names in any folder: kProgramFileNames, and the running program's own name with
// and without ".exe" (a copy shipped as "Varnholt Patcher.exe" is the program too).
const std::vector<std::string>& ProgramNameKeys()
{
    static const std::vector<std::string> keys = []
    {
        std::vector<std::string> result;
        for (const char* pszName : kProgramFileNames)
        {
            result.push_back(WindowsNameKey(pszName));
        }
        const std::filesystem::path self = OwnProgramPath();
        if (!self.empty())
        {
            std::string strKey = WindowsNameKey(Utf8FileName(self));
            if (!strKey.empty())
            {
                result.push_back(strKey.ends_with(".exe") ? strKey.substr(0, strKey.size() - 4) : strKey + ".exe");
                result.push_back(std::move(strKey));
            }
        }
        return result;
    }();
    return keys;
}

// Whether the key of a name in the top folder is one of the program's files there.
bool IsTopFolderKey(std::string_view key)
{
    // These names are their own keys: lower-case ASCII, no trailing dot.
    for (const char* pszOwn : {kManifestFileName, kReleaseFileName, kPatchIndexFileName, kSettingsFileName})
    {
        if (key == pszOwn)
        {
            return true;
        }
    }
    return key.starts_with(kOwnTopFolderPrefix);
}

} // namespace

bool IsProgramTopFolderFile(std::string_view name)
{
    return IsTopFolderKey(WindowsNameKey(name));
}

bool IsResumeSideFileName(std::string_view name)
{
    // Asked of every listed path: the two endings are spelt out rather than put together each time.
    static_assert(std::string_view(kResumeSideSuffix) == ".ifrange.tmp");
    const auto endsWith = [name](std::string_view suffix)
    { return name.size() > suffix.size() && EqualsIgnoreCase(name.substr(name.size() - suffix.size()), suffix); };
    return name.starts_with('.') && (endsWith(".pack.ifrange.tmp") || endsWith(".zpatch.ifrange.tmp"));
}

bool IsProgramOwnPath(std::string_view strPath)
{
    return IsProgramOwnKey(WindowsPathKey(strPath));
}

bool IsProgramOwnKey(std::string_view key)
{
    const std::size_t nSlash = key.rfind('\\');
    const std::string_view name = nSlash == std::string_view::npos ? key : key.substr(nSlash + 1);
    if (nSlash == std::string_view::npos && IsTopFolderKey(name))
    {
        return true;
    }
    const std::vector<std::string>& programs = ProgramNameKeys();
    return std::find(programs.begin(), programs.end(), name) != programs.end() || name.ends_with(kArchiveSuffix) ||
           name.ends_with(kPatchSuffix) || IsResumeSideFileName(name) || IsAtomicTemporaryName(name);
}

std::string MirrorFileUrl(const std::string& strHost, const std::string& strName)
{
    return "http://" + strHost + "/" + strName;
}

std::string ArchiveUrl(const std::string& strHost, const std::string& strPath)
{
    return MirrorFileUrl(strHost, strPath) + kArchiveSuffix;
}
