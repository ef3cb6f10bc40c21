/*
 * Checks a local file against a signed release entry by hashing it in 64 KiB pieces, so memory use
 * does not grow with the file.
 */
#include "update/release_match.h"

#include "update/files/native_file.h"
#include "update/files/win_path.h"
#include "update/sign/sha256.h"

#include <vector>

bool FileMatchesRelease(const std::string& strPath, const CReleaseFileEntry& entry, std::stop_token stop)
{
    CNativeFile fd;
    CFileInfo st;
    if (!fd.Open(ResolveWinPath(strPath), kOpenRead) || !fd.Stat(st) || st.eType != EFileType::Regular ||
        st.nSize != entry.nSize)
    {
        return false;
    }
    CSha256 sha256;
    std::vector<unsigned char> buffer(1u << 16);
    uint64_t nOffset = 0;
    while (nOffset < entry.nSize)
    {
        if (stop.stop_requested())
        {
            return false;
        }
        // A short read only advances the offset by what came; a file that shrank meanwhile ends in
        // a read of 0 and fails.
        const int64_t nRead = fd.ReadAt(buffer.data(), buffer.size(), nOffset);
        if (nRead <= 0)
        {
            return false;
        }
        sha256.Add(buffer.data(), static_cast<std::size_t>(nRead));
        nOffset += static_cast<uint64_t>(nRead);
    }
    const CSha256::Digest digest = sha256.Finish();
    // Reads are not cut to the listed size, so a file that grew can overshoot it: 70000 listed,
    // 80000 read, no match.
    return nOffset == entry.nSize && ToHex(digest.data(), digest.size()) == entry.strSha256;
}
