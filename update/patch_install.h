#pragma once

#include "update/archive_fetch.h"
#include "update/files/atomic_file.h"
#include "update/lists/patch_index.h"
#include "update/sign/release_file.h"

#include <optional>
#include <string>
#include <vector>

class CFolderListingCache;

// The patches of one listed file that make the very version the manifest (and with a key the release) lists:
// those of other versions are of another release and are never fetched.
std::vector<CPatchSource> PatchesFor(const PatchIndex& index, const std::string& strPath, uint32_t dwChecksum,
                                     const CReleaseFileEntry* pSigned);

// The patch of sources whose earlier version the local file is, told by its checksum and size; with a key (bSigned)
// only one that gives the earlier SHA-256. The local file's bytes are read again before a patch is applied.
std::optional<CPatchSource> PatchForLocal(const std::vector<CPatchSource>& sources, uint32_t dwLocal,
                                          uint64_t nLocalSize, bool bSigned);

// The local file a patch is fetched into beside the local archive strArchive: the same name, ".zpatch" for ".pack".
std::string LocalPatchName(const std::string& strArchive);

// The address of a listed file's patch from dwOld on a mirror.
std::string PatchUrl(const std::string& strHost, const std::string& strPath, uint32_t dwOld);

// Installs strPath from a fetched patch (fetched.body, or the local file strLocalPatch): the local file, which
// must still be the patch's earlier version (its checksum and size, and with pSigned its SHA-256), is the
// reference; the new file goes to a temporary file beside it and joins batch only when it sums to dwChecksum and,
// with pSigned, has the release's size and SHA-256. False when anything is not so (nothing is shown: the caller
// takes the archive) or a stop request ends it; the temporary file is then removed. Run's thread.
bool InstallFromPatch(const CPatchSource& source, const CDownload& fetched, const std::string& strLocalPatch,
                      const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pSigned,
                      CReplaceBatch& batch, CFolderListingCache* pListings, std::stop_token stop);
