#pragma once

#include "update/sign/release_file.h"

#include <cstdint>
#include <optional>
#include <string>

class CArchiveCallback;
class CExtractRoom;
class CFolderListingCache;
class CRoomMaker;
class CReplaceBatch;

// What installing one file from its archive did.
struct CArchiveInstall
{
    enum class EEnd
    {
        Installed,    // the file waits in the batch for its place
        BadArchive,   // the archive is not the file's: damaged, of other content, or holding anything else
        Unverified,   // the file matches the manifest but not the signed release
        LocalFailure, // the install folder refused the file
    };
    EEnd eEnd = EEnd::LocalFailure;
    uint64_t nDiskFullNeed = 0;   // on a full disk, the bytes the file needs
    std::string strLocalDetail{}; // on another local failure, what the install folder refused (may be empty)
    // For BadArchive and Unverified, what the mirror's archive is instead, in words for the error detail.
    std::string strArchiveDetail{};
    uint64_t nFileSize = 0; // with Installed, the size of the file unpacked
};

// The file an archive is to install, and where it goes.
struct CInstallFile
{
    const std::string& strPath;       // the manifest path
    uint32_t dwChecksum;              // its listed checksum
    const CReleaseFileEntry* pSigned; // with a release key, what the release lists for it
    CArchiveCallback& callback;       // the extraction's progress and stop
    CReplaceBatch& batch;             // where the unpacked file waits for its place
    CFolderListingCache* pListings;   // the run's folder listings
    CRoomMaker* pRoomMaker = nullptr; // asked about what stands in the file's way (null: nothing may go)
    CExtractRoom* pRoom = nullptr;    // whether the file fits its disk (null: the disk is asked)
};

// Installs file.strPath from the archive strArchive (in memory when memory holds its bytes): only its one entry,
// and only when the extracted bytes sum to the manifest's checksum and, with a signed entry, have the release's
// SHA-256 and size, checked before the file takes its place.
CArchiveInstall InstallArchive(const std::string& strArchive, std::optional<std::string> memory,
                               const CInstallFile& file);
