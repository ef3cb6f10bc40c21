#pragma once

#include "update/sign/release_file.h"

#include <stop_token>
#include <string>

// Whether an install file is the one a signed release lists: its size equals the release's and its SHA-256
// matches. The size is looked at first, so a file of another length is never read. strPath is a manifest path
// (relative to the current folder, Windows-style); a file that cannot be read does not match. A stop request on
// stop ends the reading and the answer is false. Any thread.
bool FileMatchesRelease(const std::string& strPath, const CReleaseFileEntry& entry, std::stop_token stop = {});
