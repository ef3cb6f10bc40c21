#pragma once

#include "update/files/index_stat.h"
#include "update/sign/release_file.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The install index: what a successful update run knew of every listed file, so that a later run can take a
// file that has not changed since as current without reading it. One text file of the program's own in the
// install folder (kInstallIndexFileName), lines ending in LF:
//
//   ZentorUpdate index 1
//   folder <device> <inode>
//   file <size> <mtime ns> <ctime ns> <device> <inode> <recorded ns> <checksum, 8 hex> <SHA-256 or -> <i or -> <path>
//   made <device> <inode> <path>
//   sum <SHA-256 of every byte above this line>
//
// "folder" is the install folder's identity: an index copied or moved beside other files is no index of theirs.
// "i" marks a file this program put in place and which has not changed since; "made" a folder it created.
// Paths are manifest paths (backslashes), the rest of their line.

// One listed file as it was when its entry was recorded.
struct CIndexEntry
{
    std::string strPath;     // the manifest path
    CIndexStat stat;         // taken when the entry was recorded
    int64_t nRecordedNs = 0; // the moment just before that stat
    uint32_t dwChecksum = 0; // what the file summed to
    std::string strSha256;   // its SHA-256 with a release key (64 hex digits), empty without one
    bool bInstalled = false; // this program put it in place, and it has not changed since

    bool operator==(const CIndexEntry&) const = default;
};

// A folder this program created for a file it installed.
struct CIndexFolder
{
    std::string strPath;
    uint64_t nDevice = 0;
    uint64_t nInode = 0;

    bool operator==(const CIndexFolder&) const = default;
};

// The index file's own time stamp as the file system gave it: the modification time of its last write, on the file
// system of its device. No stamp (0) when it was not read from a file.
struct CIndexStamp
{
    int64_t nModifiedNs = 0;
    uint64_t nDevice = 0;
};

struct CIndexContent
{
    uint64_t nFolderDevice = 0;
    uint64_t nFolderInode = 0;
    std::vector<CIndexEntry> entries;
    std::vector<CIndexFolder> folders;
    CIndexStamp stamp; // not in the text: what LoadIndexFile found on the file
};

enum class EIndexLoad
{
    Loaded,
    Missing,      // there is none
    Damaged,      // it does not read as an index, or its sum does not match: refused whole
    OtherVersion, // written by a program of another index format
    OtherFolder,  // recorded for another folder
};

constexpr int kInstallIndexVersion = 1;
// A file whose modification time is not at least this much older than the moment its entry was recorded is racy: a
// write in the same clock tick (or, on a file system that keeps times in whole seconds or two, in the same second or
// two) would leave its times as they were. Without the index's own stamp to compare with (IsRacy), the change time
// is held to the same margin.
constexpr int64_t kRacyMarginNs = 3'000'000'000;
// The largest index a run reads: an entry of the longest form for every file a manifest may list.
constexpr uint64_t kMaxIndexBytes = 131072ull * 512 + 4096;

// The text of an index of content, entries and folders in the order given.
std::string FormatIndex(const CIndexContent& content);
// The same without its closing sum line.
std::string FormatIndexBody(const CIndexContent& content);
// The length of an index's closing sum line.
constexpr std::size_t kIndexSumLineSize = 4 + 64 + 1;
// Reads an index text for the folder of identity folder. Anything but Loaded leaves content empty.
EIndexLoad ParseIndex(std::string_view text, const CIndexStat& folder, CIndexContent& content);
// Reads the index file at path (ParseIndex), and its stamp; Missing when there is none, Damaged when it cannot be
// read or is a link.
EIndexLoad LoadIndexFile(const std::filesystem::path& path, const CIndexStat& folder, CIndexContent& content,
                         std::string* pText = nullptr);
// Writes text to path whole or not at all (a temporary file renamed into place); false, errno set, on failure (ELOOP
// when a link stands at path: it is left as it is). The entries the text records: the file's stamp is made later
// than each of their times on its file system (waiting a clock tick or two when needed), so that the files a run
// has just put in place are not racy at the next start.
bool WriteIndexFile(const std::filesystem::path& path, const std::string& text,
                    const std::vector<CIndexEntry>& entries = {});

// Whether an entry cannot vouch for its file because a change right after it was recorded could have left the
// file's times as they were. Its modification time must be clearly older than the moment the entry was recorded
// (kRacyMarginNs); its change time must be older than the stamp of the index that holds it, when the file is on the
// index's file system (both times then come from one clock, at one resolution), and clearly older than the moment
// of the entry otherwise, or without a stamp. Why that is enough: README, "The install index".
bool IsRacy(const CIndexEntry& entry, const CIndexStamp& stamp = {});
// Whether the file, of stat now, is still the one entry recorded and entry, read from an index of stamp, may be
// trusted: size, both times and identity the same, times and identity usable, and the entry not racy.
bool IsTrusted(const CIndexEntry& entry, const CIndexStat& now, const CIndexStamp& stamp = {});
// Whether entry records a file that sums to dwChecksum and, with pSigned, has the release's size and SHA-256.
bool RecordsContent(const CIndexEntry& entry, uint32_t dwChecksum, const CReleaseFileEntry* pSigned);
