#include "update/archive_fetch.h"

#include <sys/stat.h>

namespace
{

// Whether a local archive file of that name is there to be continued. The name is the run's own, so it is
// looked up as spelt.
bool HasLocalArchive(const std::string& strArchive)
{
    const std::string strNative = strArchive.starts_with(".\\") ? strArchive.substr(2) : strArchive;
    struct stat st
    {
    };
    return ::lstat(strNative.c_str(), &st) == 0;
}

} // namespace

CFetchedArchive FetchArchive(const std::string& strUrl, const std::string& strArchive, const CTransferTarget& target)
{
    CFetchedArchive fetched;
    if (!HasLocalArchive(strArchive))
    {
        std::string strBody;
        switch (DownloadSmallBody(strUrl, kInMemoryArchiveBytes, strBody, target, &fetched.info))
        {
        case EBodyFetch::Complete:
            fetched.nResult = 0;
            fetched.memory = std::move(strBody);
            return fetched;
        case EBodyFetch::Failed:
            return fetched;
        case EBodyFetch::TooLarge:
            break; // into the local file, where it can be continued
        }
    }
    fetched.nResult = DownloadToFile(strUrl, strArchive, target, &fetched.info);
    return fetched;
}
