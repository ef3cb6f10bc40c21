#pragma once

#include <string>

// Writes text as the file strPath (Windows-style, relative to the current folder): into a new temporary file
// beside it, flushed to disk, then renamed over it, so an earlier file is either kept whole or replaced whole.
// False, nothing left behind, on any failure.
bool WriteManifestFile(const std::string& strPath, const std::string& strText);
