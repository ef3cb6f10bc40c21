#pragma once

#include "update/files/file_entry.h"
#include "update/lists/patch_index.h"
#include "update/sign/release_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class CFolderListingCache;
class CRunIndex;

// One file the manifest lists, as an update run takes it.
struct CListedFile
{
    std::string strPath;    // a manifest path
    uint32_t dwChecksum;    // its listed checksum
    std::string strArchive; // its local archive
    // With a release key, what the signed release lists for it (null: not listed, or no key). Such a file is
    // current only when it also has the release's size and SHA-256.
    const CReleaseFileEntry* pSigned = nullptr;
    // The patches that make the listed version (PatchesFor): one from the local version is fetched instead of the
    // archive.
    std::vector<CPatchSource> patches = {};
};

// What the scan found of a listed file.
enum class EScan
{
    Current, // the file exists and sums to the listed checksum (with a key: and is the signed one)
    Stale,   // it differs or is missing
    Unsafe,  // the path is not a safe relative path: nothing was read
};

struct CScanned
{
    EScan eScan = EScan::Unsafe;
    std::optional<CPatchSource> patch = {}; // the patch from the local version, when a stale file is one
};

// Tells whether each listed file is current, the way an update run does before its turn comes: through the install
// index (which spares reading a file it vouches for, and records the others), each file looked up once through the
// run's view of its folders and, when it must be read, read once through the one file check (CFileCheck). A stale
// file's checksum also says whether a patch starts from it; a current file's local archive, left by a start that
// ended before removing it, goes. Used by one thread (the scan's).
class CFileScan
{
public:
    // pIndex: the run's install index (null: every file is read); listings: the run's view of its folders; stop:
    // ends a read between pieces.
    CFileScan(CRunIndex* pIndex, CFolderListingCache& listings, std::stop_token stop);

    // beforeRead runs right before a file is read through (reading takes its time: the caller may hand on what it
    // holds first).
    CScanned Scan(const CListedFile& file, const std::function<void()>& beforeRead);

private:
    CRunIndex* m_pIndex;
    CFolderListingCache& m_listings;
    std::stop_token m_stop;
    bool m_bLocalFilesLeft; // the top folder holds local archives, patches or their side files of an earlier start
    // Every file the scan reads goes through this one buffer, which goes with the scan.
    CPieceBuffer m_pieces;
};
