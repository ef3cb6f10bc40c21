#pragma once

#include "support/published_client.h"

#include <filesystem>
#include <string>

// The client files of an install: what the run leaves for itself (local archives and what belongs to them,
// temporaries, the folder lock, the accepted release) aside.
ClientFileMap InstalledFiles(const std::filesystem::path& install);

// The paths that one side lacks or holds with other bytes, one a line; empty when both are the same.
std::string DifferingPaths(const ClientFileMap& a, const ClientFileMap& b);
