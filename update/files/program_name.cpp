/*
 * Derives a display name from the path of the running executable, falling back to a fixed name
 * when the path gives nothing usable.
 */
#include "update/files/program_name.h"

#include <filesystem>
#include <system_error>

namespace
{

constexpr const char* kDefaultName = "ZentorUpdate";
constexpr const char* kDeletedSuffix = " (deleted)";

} // namespace

std::string ApplicationNameFromPath(const std::string& strExecutable)
{
    std::string strPath = strExecutable;
    // Removed before the stem is taken: "/opt/updater (deleted)" has no dot, so the marker would
    // otherwise stay in the name.
    if (strPath.ends_with(kDeletedSuffix))
    {
        strPath.resize(strPath.size() - std::char_traits<char>::length(kDeletedSuffix));
    }
    const std::string strName = std::filesystem::path(strPath).stem().string();
    if (strName.empty() || strName == "." || strName == "..")
    {
        return kDefaultName;
    }
    for (char c : strName)
    {
        // The cast keeps bytes of multibyte characters, negative in a signed char, from counting
        // as control characters.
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
        std::error_code ec;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ApplicationNameFromPath(ec ? std::string() : self.string());
    }();
    return strName;
}
