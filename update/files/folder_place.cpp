#include "update/files/folder_place.h"

#include <system_error>

namespace fs = std::filesystem;

namespace
{

// Linux allows 40 links on the way to a name; more means a loop.
constexpr int kMaxLinkHops = 40;

// The part of path below root, when path (canonical or resolved) is root or lies below it.
std::optional<fs::path> Below(const fs::path& path, const fs::path& root)
{
    auto itPath = path.begin();
    for (auto itRoot = root.begin(); itRoot != root.end(); ++itRoot, ++itPath)
    {
        if (itPath == path.end() || *itPath != *itRoot)
        {
            return std::nullopt;
        }
    }
    fs::path below;
    for (; itPath != path.end(); ++itPath)
    {
        below /= *itPath;
    }
    return below;
}

// Where a name stands on the disk: its folder resolved (every link in it followed, what is missing of it taken
// as written), the name itself not followed. Nothing when that cannot be told.
std::optional<fs::path> NameOnDisk(const fs::path& path)
{
    std::error_code ec;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
    {
        const fs::path folder = fs::weakly_canonical(path, ec);
        return ec ? std::nullopt : std::optional<fs::path>(folder);
    }
    const fs::path folder = fs::weakly_canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    if (ec)
    {
        return std::nullopt;
    }
    return folder / name;
}

} // namespace

std::optional<fs::path> CanonicalFolder(const fs::path& native)
{
    std::error_code ec;
    fs::path folder = fs::canonical(native, ec);
    return ec ? std::nullopt : std::optional<fs::path>(std::move(folder));
}

std::optional<CFolderPlace> PlaceInFolder(const fs::path& rootCanonical, const fs::path& native)
{
    std::optional<fs::path> onDisk = NameOnDisk(native);
    if (!onDisk)
    {
        return std::nullopt;
    }
    std::optional<fs::path> below = Below(*onDisk, rootCanonical);
    CFolderPlace result;
    if (below)
    {
        result.place = *below;
    }
    for (int nHop = 0; nHop <= kMaxLinkHops; ++nHop)
    {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(*onDisk, ec);
        if (!fs::is_symlink(status))
        {
            result.bExists = !ec && fs::exists(status);
            return below ? std::optional<CFolderPlace>(result) : std::nullopt;
        }
        const fs::path target = fs::read_symlink(*onDisk, ec);
        if (ec)
        {
            return std::nullopt;
        }
        const std::optional<fs::path> next = NameOnDisk(target.is_absolute() ? target : onDisk->parent_path() / target);
        const std::optional<fs::path> nextBelow = next ? Below(*next, rootCanonical) : std::nullopt;
        if (!nextBelow)
        {
            // The chain leaves the folder here: this name is the place (when it lies inside at all).
            result.bExists = fs::exists(*onDisk, ec) && !ec;
            return below ? std::optional<CFolderPlace>(result) : std::nullopt;
        }
        onDisk = next;
        below = nextBelow;
        result.place = *nextBelow;
        result.bFollowed = true;
    }
    return std::nullopt; // a loop of links
}
