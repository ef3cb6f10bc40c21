#pragma once

#include "update/files/file_stamp.h"

#include <filesystem>
#include <string>

// What -delete did with one packed source.
enum class ESourceRemoval
{
    Removed, // gone (or already gone through another path to the same file)
    Outside, // it lies outside the folder being packed (reached through a linked folder): left whole
    Changed, // it is not the file the archive was written from any more: it stays
    Failed,  // it could not be removed; strWhy says why
};

// Removes the packed source strSource (a path as the scan made it, relative to the current folder) when it lies
// inside root (the current folder, canonical) and is still as it was when its archive read it (stamp). Only the
// name itself is removed: a symbolic link, not what it leads to. strWhy says why when it is not removed.
ESourceRemoval RemovePackedSource(const std::filesystem::path& root, const std::string& strSource,
                                  const CFileStamp& stamp, std::string& strWhy);
