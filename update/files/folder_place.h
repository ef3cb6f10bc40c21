#pragma once

#include <filesystem>
#include <optional>

// Where a name inside a folder leads within it, its links followed while they stay inside: the place a file or
// folder that several names lead to is published under once (the pack run's view of links in its folder).
struct CFolderPlace
{
    std::filesystem::path place; // relative to the folder, as the file system spells it ("" is the folder itself)
    bool bFollowed = false;      // a link was followed to get there: the name itself is not the place
    bool bExists = false;        // something is there (a missing target of a link inside is still its place)
};

// The folder at native as the file system resolves it (every link followed); nothing when that cannot be told.
std::optional<std::filesystem::path> CanonicalFolder(const std::filesystem::path& native);

// The place inside rootCanonical (the folder, canonical) that native (a path below it, which may lead through
// links) stands for: every folder on the way as the file system resolves it, then the name itself followed, link
// by link, while each link leads to a place inside the folder. A link that leads out of the folder is where its
// chain leaves it: that name is the place. Nothing when the name's own folder lies outside the folder and no link
// leads back in, when a link cannot be read, or when links go round in a loop.
std::optional<CFolderPlace> PlaceInFolder(const std::filesystem::path& rootCanonical,
                                          const std::filesystem::path& native);
