#pragma once

#include "publish/published_archive.h"
#include "update/files/file_list.h"

#include <optional>
#include <string>
#include <vector>

// One file the manifest of a pack run lists, in the order of the scan.
struct CPackItem
{
    int nIndex;              // in the scan's list
    std::string strRelative; // the manifest path
    // Set for a file published before whose source is gone: listed as its archive holds it, which stays.
    std::optional<CPublishedFile> published;
    // Set for a file whose source is gone and whose archive holds it under this other name, one that leads to the
    // same place through a link inside the folder (an earlier version packed every name of a linked file): the
    // source is restored from the archive and packed afresh under its own name.
    std::string strRestoreFrom{};
};

// Why the run cannot publish the folder, found before anything is written.
struct CPackRefusal
{
    std::string strPath; // as the manifest would name it, or the archive's name
    std::string strWhy;
};

// What a pack run lists, from the scan of its folder (paths starting with ".\\"): every client file, to be packed,
// and every archive already in the folder whose source is gone, to be listed as it holds its file; with strKeyFile
// (a signed run) the updater's program files at the top too (updater_publish.h). Never listed otherwise:
// the program's own files (IsProgramOwnPath: archives and patches as sources, the updater and its window library,
// the top folder's manifest, release file, patch index, updater.ini and ".zentorupdate." files, temporaries) and the
// running program. Refused: a secret release key anywhere (the key of strKeyFile or any other, told by its
// contents; an archive holding one too), a path a manifest line cannot hold, a name a Windows folder cannot hold
// (WhyWindowsCannotHold) or two it cannot hold side by side (FindWindowsClash), a file of 4 GiB or more, an archive
// that does not hold just its one file (but for one that holds it under another name of the same place, see
// strRestoreFrom). pNotes receives a line for each file passed over for another reason (a ".pack" that is no
// archive). linksInside are the scan's links that lead to places inside the folder: they are not files of the
// client, and an archive named after one (of an earlier version's pack run) is not listed. False with refusal set
// when the folder cannot be published.
bool PlanPack(const CFileList& list, const std::string& strKeyFile, std::vector<CPackItem>& items,
              CPackRefusal& refusal, std::vector<std::string>* pNotes,
              const std::vector<CFileList::CLinkInside>& linksInside = {});
