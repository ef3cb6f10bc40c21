#pragma once

#include "update/net/http_transfer.h"

#include <string>

// Archives up to this long are fetched into memory: fetching one again costs less than writing and removing it.
constexpr uint64_t kInMemoryArchiveBytes = 1u << 20;

// Fetches strUrl, the archive whose local file is strArchive (".\\<name>"), for its install: into the result's
// body when it is small and nothing of it was held locally, otherwise into its local archive file, where a
// transfer that ends early leaves what arrived for the next start.
CDownload FetchArchive(const std::string& strUrl, const std::string& strArchive, const CTransferTarget& target);
