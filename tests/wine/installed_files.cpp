/*
 * Reduces an install folder to the client's own files and lists the paths on which two such maps
 * differ, so that a test can compare installs and print the difference.
 */
#include "wine/installed_files.h"

#include "support/temp_dir.h"

namespace fs = std::filesystem;

ClientFileMap InstalledFiles(const fs::path& install)
{
    ClientFileMap files;
    for (auto& [strPath, strBytes] : TreeContents(install))
    {
        const std::string strName = fs::path(strPath).filename().string();
        // Only the last path component is tested, so files under a folder named old.pack stay.
        if (!strName.ends_with(".pack") && !strName.ends_with(".tmp") && !strName.starts_with(".zentorupdate") &&
            strName.find(".pack.") == std::string::npos)
        {
            files.emplace(strPath, std::move(strBytes));
        }
    }
    return files;
}

std::string DifferingPaths(const ClientFileMap& a, const ClientFileMap& b)
{
    std::string strPaths;
    for (const auto& [strPath, strBytes] : a)
    {
        const auto it = b.find(strPath);
        // Paths in both maps are compared only here; the second loop adds just what a lacks.
        strPaths += it == b.end() ? strPath + " (only on one side)\n" : it->second != strBytes ? strPath + "\n" : "";
    }
    for (const auto& [strPath, strBytes] : b)
    {
        strPaths += a.count(strPath) == 0 ? strPath + " (only on the other side)\n" : "";
    }
    return strPaths;
}
