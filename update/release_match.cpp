/*
 * Compares one file on disk with its entry in a signed release. The size comes from the open
 * descriptor, so the file measured is the one then hashed, in reads of up to 64 KiB with the stop
 * token asked before each.
 */
#include "update/release_match.h"

#include "update/files/posix_io.h"
#include "update/files/win_path.h"
#include "update/sign/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

bool FileMatchesRelease(const std::string& strPath, const CReleaseFileEntry& entry, std::stop_token stop)
{
    const CUniqueFd fd(::open(ResolveWinPath(strPath).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st
    {
    };
    if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != entry.nSize)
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
        const ssize_t nRead = ReadAt(fd.Get(), buffer.data(), buffer.size(), nOffset);
        // A file cut short after fstat yields 0 here; without this exit nOffset would never reach
        // entry.nSize.
        if (nRead <= 0)
        {
            return false;
        }
        sha256.Add(buffer.data(), static_cast<std::size_t>(nRead));
        nOffset += static_cast<uint64_t>(nRead);
    }
    const CSha256::Digest digest = sha256.Finish();
    // Reads ask for a full buffer, so a file that grew meanwhile can carry nOffset past
    // entry.nSize.
    return nOffset == entry.nSize && ToHex(digest.data(), digest.size()) == entry.strSha256;
}
