#include "update/files/small_file.h"

#include "update/files/atomic_file.h"
#include "update/files/win_path.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

bool WriteSmallFileAtomically(const std::string& strPath, std::string_view strText, ESmallFileReaders readers)
{
    CAtomicFile file;
    return file.Create(ResolveWinPath(strPath)) &&
           (readers != ESmallFileReaders::Everyone || file.File().SetPermissions(0644)) &&
           file.File().WriteAll(strText.data(), strText.size()) && file.Commit();
}

std::optional<std::string> ReadSmallFile(const std::string& strPath)
{
    const std::filesystem::path path = ResolveWinPath(strPath);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
    {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
    {
        return std::nullopt;
    }
    std::string strText;
    try
    {
        strText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
    if (in.bad())
    {
        return std::nullopt;
    }
    return strText;
}
