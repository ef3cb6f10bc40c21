#include "update/local_archive.h"

#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/files/win_path.h"
#include "update/net/http_transfer.h"

#include <cstdio>
#include <filesystem>

namespace
{

// The file name and extension of a path, the folder part dropped (both separators count, as _splitpath).
std::string FileNameOf(const std::string& strPath)
{
    const std::size_t nSlash = strPath.find_last_of("\\/");
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

} // namespace

std::string ComparablePath(std::string_view strPath)
{
    std::string strResult(strPath);
    for (char& c : strResult)
    {
        if (c == '/')
        {
            c = '\\';
        }
        else if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    while (!strResult.empty() && strResult.back() == '\\')
    {
        strResult.pop_back();
    }
    return strResult;
}

std::string LocalArchiveName(const std::string& strPath)
{
    // FNV-1a, 32 bits: eight hex digits keep the name short; a clash needs two files of the same name.
    uint32_t dwHash = 2166136261u;
    for (const char c : ComparablePath(strPath))
    {
        dwHash = (dwHash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char szHash[9];
    std::snprintf(szHash, sizeof(szHash), "%08x", dwHash);
    // The name and its resume side file (".<name>.ifrange.tmp") must both fit a file name of 255 bytes: a long
    // file name is cut, at a character boundary; the hash of the whole path still tells such names apart.
    constexpr std::size_t kMaxArchiveName = 255 - 1 - 12;
    const std::size_t nKeep = kMaxArchiveName - 1 - 8 - std::string_view(kArchiveSuffix).size();
    std::string strName = FileNameOf(strPath);
    if (strName.size() > nKeep)
    {
        std::size_t nCut = nKeep;
        while (nCut > 0 && (static_cast<unsigned char>(strName[nCut]) & 0xC0) == 0x80)
        {
            --nCut;
        }
        strName.resize(nCut);
    }
    return ".\\" + strName + "." + szHash + kArchiveSuffix;
}

uint64_t CLocalArchive::HeldBytes() const
{
    return RegularFileSize(NativeWinPath(m_strName)).value_or(0);
}

bool CLocalArchive::KeptUntilInPlace() const
{
    const std::optional<uint64_t> nHeld = RegularFileSize(NativeWinPath(m_strName));
    return !nHeld || *nHeld >= kKeptBytes;
}

bool CLocalArchive::Discard(CFolderListingCache* pListings) const
{
    return DiscardDownload(m_strName, pListings);
}
