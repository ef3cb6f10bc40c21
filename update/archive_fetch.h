#pragma once

#include "update/net/http_transfer.h"
#include "update/sign/release_file.h"

#include <string>

class CFolderListingCache;

// Archives up to this long are fetched into memory: fetching one again costs less than writing and removing it.
constexpr uint64_t kInMemoryArchiveBytes = 1u << 20;

// The longest the archive of strPath may be when the signed release lists it (pSigned): what a .pack of a file of
// the signed size can hold (ZipOneFileArchiveBound). 0 without a signed entry: the size is not known.
uint64_t SignedArchiveCap(const std::string& strPath, const CReleaseFileEntry* pSigned);

// Fetches strUrl, the archive whose local file is strArchive (".\\<name>"), for its install: into the result's
// body when it is small and nothing of it was held locally, otherwise into its local archive file, where a
// transfer that ends early leaves what arrived for the next start. A body announced longer than nMaxLength (0: no
// limit) is not read, and none is written past it. pListings, when given, is the run's view of its folders: it
// tells whether a local file of that name is there (the run's first fetch of the archive, which the run made
// nothing of yet), and learns the local file the transfer leaves.
CDownload FetchArchive(const std::string& strUrl, const std::string& strArchive, const CTransferTarget& target,
                       uint64_t nMaxLength = 0, CFolderListingCache* pListings = nullptr);
