/*
 * Cuts an executable path down to a bare name, falling back to a fixed default when the result is
 * unusable. The running program's own name is worked out once and kept.
 */
#include "update/files/program_name.h"

#include "update/files/native_fs.h"

#include <filesystem>

namespace
{

constexpr const char* kDefaultName = "ZentorUpdate";
constexpr const char* kDeletedSuffix = " (deleted)";

} // namespace

std::string ApplicationNameFromPath(const std::string& strExecutable)
{
    std::string strPath = strExecutable;
    // Done before stem(), which would read "/opt/tool (deleted)" as "tool (deleted)".
    if (strPath.ends_with(kDeletedSuffix))
    {
        strPath.resize(strPath.size() - std::char_traits<char>::length(kDeletedSuffix));
    }
    const std::string strName = Utf8Path(NativePath(strPath).stem());
    if (strName.empty() || strName == "." || strName == "..")
    {
        return kDefaultName;
    }
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count
    // as control characters.
    for (char c : strName)
    {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F)
        {
            return kDefaultName;
        }
    }
    return strName;
}

const std::string& ApplicationName()
{
    static const std::string strName = []
    {
        const std::filesystem::path self = OwnProgramPath();
        return ApplicationNameFromPath(self.empty() ? std::string() : Utf8Path(self));
    }();
    return strName;
}
