#pragma once

#include "publish/patch_record.h"
#include "update/lists/patch_index.h"
#include "update/lists/patch_list.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

// An earlier published release the pack run makes patches from: a mirror folder with its archives and patch.dat.
struct CEarlierRelease
{
    std::filesystem::path folder;
    std::string strName; // as the command line gave it, for status lines
    PatchList list;      // what its patch.dat lists
};

// Reads the manifest of the earlier release in strFolder. False, with strWhy set, when it has none or it cannot be
// read: the pack run then ends before anything is written.
bool ReadEarlierRelease(const std::string& strFolder, CEarlierRelease& release, std::string& strWhy);

// A file this pack run packed, as the patches of it need it.
struct CPatchTarget
{
    std::string strRelative; // the manifest path
    std::string strSource;   // the scan's path (".\\" first)
    uint32_t dwChecksum = 0; // as the new manifest lists it
    uint64_t nSize = 0;
    std::string strSha256;     // of the bytes its archive holds
    uint64_t nArchiveSize = 0; // of its new archive: a patch is kept only when clearly smaller
};

// A patch is kept only when it is at most this share of the full archive: smaller ones save a player enough to be
// worth the mirror's room and the index line.
constexpr uint64_t kPatchKeepNumerator = 4;
constexpr uint64_t kPatchKeepDenominator = 5;

// The largest version the pack run makes a patch from or to: it holds the earlier version in memory while the
// patch is made (a pair too large for one patch frame is patched in segments, kSegmentBytes of the new file each,
// on up to nThreads threads together).
constexpr uint64_t kMaxPatchVersionBytes = 2ull << 30;

// Writes the patches of targets from every earlier release that lists the file with other content, each beside
// the file's archive (PatchFileName) and into index, on up to nThreads threads. A patch that would not be clearly
// smaller than the archive is not kept; an earlier version is read from its archive (or, where the earlier folder
// still holds the file, from the file) and used only when it sums to what its manifest lists. onSkip receives a
// line for each earlier version that could not be used ("Not patching from DIR: <path> (<reason>)"), and one for
// each file that gets no patch although an earlier release lists it with other content, or that no earlier release
// lists ("Not patching: <path> (<reasons>)"), in the order of targets whatever nThreads. With bSha256 the index
// gives each earlier version's SHA-256; record receives every patch kept, whatever bSha256. False, with strPath
// and strWhy set, when a patch cannot be written or put in place (the disk is full, ...), a file is no longer what
// its archive holds, or on a stop request; patches already in place stay, unlisted until the index is written.
bool WriteReleasePatches(const std::vector<CPatchTarget>& targets, const std::vector<CEarlierRelease>& earlier,
                         bool bSha256, unsigned nThreads, std::stop_token stop,
                         const std::function<void(const std::string&)>& onSkip, PatchIndex& index, PatchRecord& record,
                         std::string& strPath, std::string& strWhy);

// A file the new manifest lists, as a kept patch must make it.
struct CListedFile
{
    uint32_t dwChecksum = 0;
    uint64_t nSize = 0;
    std::string strSha256;
};

// The entries of the folder's patch index (from an earlier pack run) that still provably hold: the folder's patch
// record (kPatchRecordFileName) gives the patch's earlier version, the version it makes and its own bytes by
// SHA-256; the version it makes is the file listed now (checksum, size and SHA-256), the earlier version is the
// one the earlier index names (its SHA-256, where it gives one), and the patch beside the archive has the listed
// size and the recorded SHA-256. Without a record that proves it, no patch is kept. They join index (with bSha256
// the earlier SHA-256 from the record) and record where this run made no patch from the same version, up to
// kMaxPatchSources a file.
void KeepEarlierPatches(const std::map<std::string, CListedFile>& listed, bool bSha256, PatchIndex& index,
                        PatchRecord& record);
