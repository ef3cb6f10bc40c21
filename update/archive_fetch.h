#pragma once

#include "update/net/http_transfer.h"

#include <optional>
#include <string>

// A file's archive as fetched for its install: in memory when it is small and nothing of it was held locally,
// otherwise in its local archive file, where a transfer that ends early leaves what arrived for the next start.
struct CFetchedArchive
{
    int nResult = -1; // 0: the archive is whole
    CDownloadInfo info;
    std::optional<std::string> memory; // the archive's bytes, when it was fetched into memory
};

// Archives up to this long are fetched into memory: fetching one again costs less than writing and removing it.
constexpr uint64_t kInMemoryArchiveBytes = 1u << 20;

// Fetches strUrl, the archive whose local file is strArchive (".\\<name>"), as described above.
CFetchedArchive FetchArchive(const std::string& strUrl, const std::string& strArchive, const CTransferTarget& target);
